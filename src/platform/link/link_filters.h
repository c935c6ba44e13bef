// Byte filters between the door and a caller's line: telnet (commands and
// option negotiation taken out of the input and answered, byte 255 escaped
// on output) and UTF-8 (code page 437 glyphs out as UTF-8 and back).
// Plain state machines over bounded buffers, fed a chunk at a time; a
// sequence split across reads is carried over to the next chunk.
#pragma once

#include <cstdint>

namespace tarnix {

namespace telnet {
constexpr uint8_t kSe = 240;
constexpr uint8_t kNop = 241;
constexpr uint8_t kGa = 249;
constexpr uint8_t kSb = 250;
constexpr uint8_t kWill = 251;
constexpr uint8_t kWont = 252;
constexpr uint8_t kDo = 253;
constexpr uint8_t kDont = 254;
constexpr uint8_t kIac = 255;
constexpr uint8_t kOptEcho = 1;
constexpr uint8_t kOptSga = 3;
}  // namespace telnet

// The caller's side of a telnet connection. We offer ECHO and
// SUPPRESS-GO-AHEAD, accept DO SGA / DO ECHO, refuse everything else, and
// never answer a request that only confirms the state already agreed, so
// two ends cannot answer each other's answers for ever.
class TelnetInput {
public:
    TelnetInput();

    // The offer made when the line opens (IAC WILL ECHO, IAC WILL SGA);
    // writes 6 bytes to out and returns 6.
    int Announce(uint8_t* out);

    // Filters n raw bytes from the caller into out (room for n); returns
    // the number of data bytes. Answers go to the reply queue.
    int Filter(const uint8_t* in, int n, uint8_t* out);

    // Answers waiting to be sent, oldest first; Consume drops the first n.
    const uint8_t* Replies() const { return replies_; }
    int ReplyCount() const { return replyCount_; }
    void ConsumeReplies(int n);

    static constexpr int kReplyRoom = 96;
    // Answers given per option over a session; a peer that keeps turning
    // an option on and off is ignored after that.
    static constexpr int kMaxAnswers = 4;
    // Longest subnegotiation skipped; past it the rest is taken as data, so
    // a missing IAC SE cannot swallow the whole session.
    static constexpr int kMaxSubnegotiation = 1024;

private:
    enum class State : uint8_t { Data, Iac, Will, Wont, Do, Dont, Sb, SbIac };
    // Per option on our side: No, Yes, or WantYes (offered, no answer yet).
    // The caller's side is always No: we ask it to perform nothing.
    enum Q : uint8_t { kNo = 0, kYes = 1, kWantYes = 2 };

    void Command(uint8_t verb, uint8_t option);
    // Queues an answer; false (and nothing sent) when the option's answers
    // are used up or the queue is full.
    bool Reply(uint8_t verb, uint8_t option);

    State state_ = State::Data;
    bool afterCr_ = false;
    int sbLength_ = 0;
    uint8_t us_[256];       // options we perform, as agreed so far
    bool refusedDo_[256];   // a DO for it already refused once
    bool refusedWill_[256]; // a WILL for it already refused once
    uint8_t answers_[256];  // answers given for it
    uint8_t replies_[kReplyRoom];
    int replyCount_ = 0;
};

// The telnet form of one output byte: 255 doubled. Returns 1 or 2.
int TelnetEscape(uint8_t byte, uint8_t* out);

// UTF-8 from the caller back to code page 437: a character whose glyph the
// code page has becomes that byte, ASCII passes as it is, anything else and
// every malformed sequence (stray continuation, overlong form, surrogate,
// beyond U+10FFFF, cut short by a new lead byte) is dropped.
class Utf8Input {
public:
    // Filters n bytes into out (room for n); returns the bytes produced.
    // out may be in.
    int Filter(const uint8_t* in, int n, uint8_t* out);

private:
    int Feed(uint8_t byte);  // the cp437 byte completed, or -1
    uint8_t seq_[4] = {};    // the open sequence (DecodeUtf8's rules)
    int len_ = 0;
};

// The UTF-8 form of one code page 437 byte: bytes below 0x80 unchanged,
// others the encoding of their glyph. Returns 1 to 3.
int Utf8Encode437(uint8_t byte, uint8_t* out);

}  // namespace tarnix
