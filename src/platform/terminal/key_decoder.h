// Turns the bytes a terminal sends for keys into PC keyboard events: ESC
// plus a letter is Alt+letter, the function and cursor keys' escape
// sequences become their scan codes, Ctrl-C is the break key, UTF-8 text is
// taken back to code page 437. Pure: bytes and the time in, events out, so
// it can be tested and fuzzed without a terminal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host.h"

namespace tarnix {

// PC scan codes of the extended keys the decoder produces.
namespace scan {
constexpr uint8_t kF1 = 0x3B;   // F1-F10: 0x3B-0x44
constexpr uint8_t kF11 = 0x85;
constexpr uint8_t kF12 = 0x86;
constexpr uint8_t kUp = 0x48;
constexpr uint8_t kDown = 0x50;
constexpr uint8_t kLeft = 0x4B;
constexpr uint8_t kRight = 0x4D;
constexpr uint8_t kHome = 0x47;
constexpr uint8_t kEnd = 0x4F;
constexpr uint8_t kPgUp = 0x49;
constexpr uint8_t kPgDn = 0x51;
constexpr uint8_t kIns = 0x52;
constexpr uint8_t kDel = 0x53;
constexpr uint8_t kShiftTab = 0x0F;
// Alt+letter, upper or lower case; 0 for a byte that is no letter.
uint8_t AltLetter(uint8_t letter);
}  // namespace scan

class KeyDecoder {
public:
    // An ESC with nothing after it for this long is the Esc key itself.
    static constexpr uint64_t kEscTimeoutMs = 30;

    explicit KeyDecoder(bool utf8 = true) : utf8_(utf8) {}

    // Bytes read from the terminal at time nowMs (any clock in ms).
    void Feed(const uint8_t* bytes, size_t len, uint64_t nowMs);
    // The next key, if one is decoded; a sequence left incomplete for
    // kEscTimeoutMs is decoded as far as it goes.
    bool Next(KeyEvent& key, uint64_t nowMs);
    // When Next must be asked again to settle an incomplete sequence: ms
    // from nowMs, 0 if now, -1 if nothing is pending.
    int PendingTimeoutMs(uint64_t nowMs) const;
    // Forget pending bytes and undelivered keys.
    void Reset();

private:
    // Decodes one token at the head of the pending bytes; 0 when more
    // bytes are needed (never when flush).
    int Token(bool flush);
    void Decode(bool flush);
    void Emit(KeyEvent::Kind kind, uint8_t code);

    static constexpr int kPendingMax = 64;
    static constexpr int kQueueMax = 128;
    bool utf8_;
    uint8_t pending_[kPendingMax] = {};
    int pendingLen_ = 0;
    uint64_t lastByteMs_ = 0;
    KeyEvent queue_[kQueueMax] = {};
    int head_ = 0;
    int count_ = 0;
};

}  // namespace tarnix
