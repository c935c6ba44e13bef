// Telnet on the caller's line: commands out of the input, minimal answers,
// byte 255 escaped, CR NUL folded; the same result however reads split it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/link/link_filters.h"

namespace tarnix {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace telnet;

constexpr uint8_t kTtype = 24;
constexpr uint8_t kNaws = 31;
constexpr uint8_t kAyt = 246;

struct Filtered {
    Bytes data;
    Bytes replies;
};

// Feeds input to a filter that has made its opening offer, in chunks of
// chunk bytes (0: all at once).
Filtered Feed(const Bytes& input, size_t chunk) {
    TelnetInput t;
    uint8_t offer[6];
    t.Announce(offer);
    Filtered run;
    size_t at = 0;
    while (at < input.size()) {
        const size_t n = chunk == 0 ? input.size() - at : std::min(chunk, input.size() - at);
        uint8_t out[4096];
        const int k = t.Filter(input.data() + at, static_cast<int>(n), out);
        run.data.insert(run.data.end(), out, out + k);
        run.replies.insert(run.replies.end(), t.Replies(), t.Replies() + t.ReplyCount());
        t.ConsumeReplies(t.ReplyCount());
        at += n;
    }
    return run;
}

struct Case {
    const char* name;
    Bytes input;
    Bytes data;
    Bytes replies;
};

TEST(TelnetFilter, InputTable) {
    const Case cases[] = {
        {"plain text", {'a', 'b', 'c'}, {'a', 'b', 'c'}, {}},
        {"IAC IAC is byte 255", {'a', kIac, kIac, 'b'}, {'a', 255, 'b'}, {}},
        {"CR NUL is CR", {'a', '\r', 0, 'b'}, {'a', '\r', 'b'}, {}},
        {"CR LF stays", {'\r', '\n'}, {'\r', '\n'}, {}},
        {"CR CR NUL", {'\r', '\r', 0}, {'\r', '\r'}, {}},
        {"NUL not after CR stays", {'a', 0}, {'a', 0}, {}},
        {"NUL after CR NUL stays", {'\r', 0, 0}, {'\r', 0}, {}},
        {"CR, command, NUL", {'\r', kIac, kNop, 0}, {'\r'}, {}},
        {"DO ECHO answers our offer", {kIac, kDo, kOptEcho, 'x'}, {'x'}, {}},
        {"DO SGA answers our offer", {kIac, kDo, kOptSga}, {}, {}},
        {"DONT ECHO declines our offer", {kIac, kDont, kOptEcho}, {}, {}},
        {"DONT then DO ECHO: agreed again",
         {kIac, kDont, kOptEcho, kIac, kDo, kOptEcho},
         {},
         {kIac, kWill, kOptEcho}},
        {"DO then DONT ECHO: we stop", {kIac, kDo, kOptEcho, kIac, kDont, kOptEcho}, {}, {kIac, kWont, kOptEcho}},
        {"DO ECHO twice: one agreement", {kIac, kDo, kOptEcho, kIac, kDo, kOptEcho}, {}, {}},
        {"DO TTYPE refused once", {kIac, kDo, kTtype, kIac, kDo, kTtype}, {}, {kIac, kWont, kTtype}},
        {"WILL NAWS refused once", {kIac, kWill, kNaws, kIac, kWill, kNaws}, {}, {kIac, kDont, kNaws}},
        {"WILL SGA from the caller refused", {kIac, kWill, kOptSga}, {}, {kIac, kDont, kOptSga}},
        {"WONT and DONT of what is off: silence", {kIac, kWont, kTtype, kIac, kDont, kTtype}, {}, {}},
        {"DO of option 255", {kIac, kDo, 255, 'z'}, {'z'}, {kIac, kWont, 255}},
        {"subnegotiation skipped",
         {'x', kIac, kSb, kTtype, 1, kIac, kSe, 'y'},
         {'x', 'y'},
         {}},
        {"IAC IAC inside subnegotiation",
         {kIac, kSb, kNaws, 0, kIac, kIac, 'z', kIac, kSe, 'q'},
         {'q'},
         {}},
        {"subnegotiation cut short by a command",
         {kIac, kSb, kTtype, 'a', kIac, kWill, kNaws, 'b'},
         {'b'},
         {kIac, kDont, kNaws}},
        {"NOP, GA, AYT removed", {'a', kIac, kNop, kIac, kGa, kIac, kAyt, 'b'}, {'a', 'b'}, {}},
        {"stray SE removed", {kIac, kSe, 'a'}, {'a'}, {}},
        {"PuTTY-like opening",
         {kIac, kWill, kNaws, kIac, kWill, 32, kIac, kWill, kTtype, kIac, kDo, kOptEcho, kIac, kWill,
          kOptSga, kIac, kDo, kOptSga, 'h', 'i'},
         {'h', 'i'},
         {kIac, kDont, kNaws, kIac, kDont, 32, kIac, kDont, kTtype, kIac, kDont, kOptSga}},
    };
    for (const Case& c : cases) {
        // Whole, byte by byte and in pairs: a command split across reads is
        // taken the same as one read in one piece.
        for (size_t chunk : {size_t{0}, size_t{1}, size_t{2}, size_t{3}}) {
            const Filtered run = Feed(c.input, chunk);
            EXPECT_EQ(run.data, c.data) << c.name << ", chunk " << chunk;
            EXPECT_EQ(run.replies, c.replies) << c.name << ", chunk " << chunk;
        }
    }
}

TEST(TelnetFilter, UnterminatedSubnegotiationEndsAtItsBound) {
    Bytes input = {kIac, kSb, kTtype};
    input.insert(input.end(), TelnetInput::kMaxSubnegotiation + 10, 'x');
    input.push_back('!');
    const Filtered run = Feed(input, 100);
    ASSERT_FALSE(run.data.empty());
    EXPECT_LE(run.data.size(), 11u);
    EXPECT_EQ(run.data.back(), '!');
}

TEST(TelnetFilter, ReplyQueueStaysBounded) {
    TelnetInput t;
    Bytes input;
    for (int opt = 0; opt < 256; ++opt) input.insert(input.end(), {kIac, kWill, static_cast<uint8_t>(opt)});
    std::vector<uint8_t> out(input.size());
    EXPECT_EQ(t.Filter(input.data(), static_cast<int>(input.size()), out.data()), 0);
    EXPECT_LE(t.ReplyCount(), TelnetInput::kReplyRoom);
    EXPECT_EQ(t.ReplyCount() % 3, 0);
    t.ConsumeReplies(3);
    EXPECT_EQ(t.Replies()[0], kIac);
    EXPECT_EQ(t.Replies()[1], kDont);
    EXPECT_EQ(t.Replies()[2], 1);  // the second refusal moved to the front
}

// Two ends that answer whatever they are sent: a client that turns every
// refusal back into a request. The exchange has to die out.
TEST(TelnetFilter, AnswersDoNotLoopWithAStubbornPeer) {
    TelnetInput t;
    uint8_t offer[6];
    t.Announce(offer);
    Bytes toUs = {kIac, kDo, kTtype, kIac, kWill, kNaws, kIac, kDont, kOptEcho, kIac, kDo, kOptEcho};
    int rounds = 0;
    while (!toUs.empty() && rounds < 50) {
        ++rounds;
        std::vector<uint8_t> out(toUs.size());
        t.Filter(toUs.data(), static_cast<int>(toUs.size()), out.data());
        Bytes replies(t.Replies(), t.Replies() + t.ReplyCount());
        t.ConsumeReplies(t.ReplyCount());
        toUs.clear();
        for (size_t i = 0; i + 3 <= replies.size(); i += 3) {
            const uint8_t verb = replies[i + 1], opt = replies[i + 2];
            const uint8_t back = verb == kWont ? kDo : verb == kDont ? kWill : verb == kWill ? kDont : kWont;
            toUs.insert(toUs.end(), {kIac, back, opt});
        }
    }
    EXPECT_LE(rounds, TelnetInput::kMaxAnswers + 2);
}

TEST(TelnetFilter, OutputEscapesOnly255) {
    for (int b = 0; b < 256; ++b) {
        uint8_t out[2] = {};
        const int n = TelnetEscape(static_cast<uint8_t>(b), out);
        if (b == 255) {
            ASSERT_EQ(n, 2);
            EXPECT_EQ(out[1], 255);
        } else {
            ASSERT_EQ(n, 1);
        }
        EXPECT_EQ(out[0], b);
    }
}

TEST(TelnetFilter, AnnounceOffersEchoAndSuppressGoAhead) {
    TelnetInput t;
    uint8_t offer[6];
    ASSERT_EQ(t.Announce(offer), 6);
    EXPECT_EQ(Bytes(offer, offer + 6), (Bytes{kIac, kWill, kOptEcho, kIac, kWill, kOptSga}));
}

}  // namespace
}  // namespace tarnix
