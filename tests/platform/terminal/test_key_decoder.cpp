// The terminal key decoder: byte sequences in, PC key events out.
#include "platform/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnix {
namespace {

std::string Describe(const std::vector<KeyEvent>& keys) {
    std::string out;
    for (const KeyEvent& k : keys) {
        char buf[16];
        const char* kind = k.kind == KeyEvent::Char ? "C" : k.kind == KeyEvent::Extended ? "X" : "B";
        std::snprintf(buf, sizeof buf, "%s%02X ", kind, k.code);
        out += buf;
    }
    return out;
}

KeyEvent C(uint8_t code) { return KeyEvent{KeyEvent::Char, code}; }
KeyEvent X(uint8_t code) { return KeyEvent{KeyEvent::Extended, code}; }
KeyEvent Brk() { return KeyEvent{KeyEvent::Break, 0}; }

// Everything the decoder yields for the given reads (one Feed each, the
// given ms apart), then after the terminal has been quiet long enough for a
// pending ESC to count as the Esc key.
std::vector<KeyEvent> Decode(const std::vector<std::string>& reads, bool utf8 = true,
                             uint64_t gapMs = 1) {
    KeyDecoder d(utf8);
    std::vector<KeyEvent> out;
    uint64_t now = 1000;
    KeyEvent k;
    for (const std::string& r : reads) {
        d.Feed(reinterpret_cast<const uint8_t*>(r.data()), r.size(), now);
        while (d.Next(k, now)) out.push_back(k);
        now += gapMs;
    }
    now += KeyDecoder::kEscTimeoutMs;
    while (d.Next(k, now)) out.push_back(k);
    return out;
}

struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<KeyEvent> want;
};

void Check(const std::vector<Case>& cases, bool utf8 = true) {
    for (const Case& c : cases) {
        std::vector<KeyEvent> got = Decode(c.reads, utf8);
        EXPECT_EQ(Describe(got), Describe(c.want)) << c.name;
    }
}

TEST(KeyDecoder, PlainAndControlBytes) {
    Check({
        {"letters", {"aZ9 "}, {C('a'), C('Z'), C('9'), C(' ')}},
        {"CR is Enter", {"\r"}, {C(13)}},
        {"LF is Enter too", {"\n"}, {C(13)}},
        {"DEL is Backspace", {"\x7f"}, {C(8)}},
        {"BS is Backspace", {"\b"}, {C(8)}},
        {"Ctrl-C is the break key", {"\x03"}, {Brk()}},
        {"other controls pass", {"\x01\x1a\t"}, {C(1), C(0x1A), C(9)}},
        {"NUL passes", {std::string(1, '\0')}, {C(0)}},
    });
}

TEST(KeyDecoder, AltLetters) {
    Check({
        {"Alt-C", {"\x1b" "c"}, {X(0x2E)}},
        {"Alt-H", {"\x1b" "h"}, {X(0x23)}},
        {"Alt-J", {"\x1b" "j"}, {X(0x24)}},
        {"upper case alike", {"\x1b" "C\x1b" "H\x1b" "J"}, {X(0x2E), X(0x23), X(0x24)}},
        {"Alt-A and Alt-Z", {"\x1b" "a\x1b" "z"}, {X(0x1E), X(0x2C)}},
        {"Alt-O alone", {"\x1bO"}, {X(0x18)}},
        {"Alt-1 and Alt-0", {"\x1b" "1\x1b" "0"}, {X(0x78), X(0x81)}},
    });
    // Every letter, both cases.
    const char* scans = "\x1E\x30\x2E\x20\x12\x21\x22\x23\x17\x24\x25\x26\x32\x31\x18\x19\x10\x13"
                        "\x1F\x14\x16\x2F\x11\x2D\x15\x2C";
    for (int i = 0; i < 26; ++i) {
        EXPECT_EQ(scan::AltLetter(static_cast<uint8_t>('a' + i)), static_cast<uint8_t>(scans[i]));
        EXPECT_EQ(scan::AltLetter(static_cast<uint8_t>('A' + i)), static_cast<uint8_t>(scans[i]));
    }
    EXPECT_EQ(scan::AltLetter('@'), 0);
}

TEST(KeyDecoder, Escape) {
    Check({
        {"lone ESC after the timeout", {"\x1b"}, {C(27)}},
        {"ESC ESC", {"\x1b\x1b"}, {C(27), C(27)}},
        {"ESC ESC then a letter", {"\x1b\x1b" "c"}, {C(27), X(0x2E)}},
        {"ESC then Enter", {"\x1b\r"}, {C(27), C(13)}},
        {"ESC then Up in one read", {"\x1b\x1b[A"}, {C(27), X(0x48)}},
        {"ESC and [ typed by hand", {"\x1b["}, {C(27), C('[')}},
    });
    // A lone ESC is held until the terminal has been quiet for the timeout.
    KeyDecoder d;
    KeyEvent k;
    d.Feed(reinterpret_cast<const uint8_t*>("\x1b"), 1, 100);
    EXPECT_FALSE(d.Next(k, 100));
    EXPECT_EQ(d.PendingTimeoutMs(100), static_cast<int>(KeyDecoder::kEscTimeoutMs));
    EXPECT_FALSE(d.Next(k, 100 + KeyDecoder::kEscTimeoutMs - 1));
    ASSERT_TRUE(d.Next(k, 100 + KeyDecoder::kEscTimeoutMs));
    EXPECT_EQ(Describe({k}), Describe({C(27)}));
    EXPECT_EQ(d.PendingTimeoutMs(200), -1);
}

TEST(KeyDecoder, FunctionKeys) {
    Check({
        {"F1 xterm", {"\x1bOP"}, {X(0x3B)}},
        {"F2-F4 xterm", {"\x1bOQ\x1bOR\x1bOS"}, {X(0x3C), X(0x3D), X(0x3E)}},
        {"F1 vt", {"\x1b[11~"}, {X(0x3B)}},
        {"F5 F6 F10", {"\x1b[15~\x1b[17~\x1b[21~"}, {X(0x3F), X(0x40), X(0x44)}},
        {"F1 linux console", {"\x1b[[A"}, {X(0x3B)}},
        {"F5 linux console", {"\x1b[[E"}, {X(0x3F)}},
        {"F1 with modifiers", {"\x1b[1;2P\x1bO2P"}, {X(0x3B), X(0x3B)}},
        {"F11 F12", {"\x1b[23~\x1b[24~"}, {X(0x85), X(0x86)}},
    });
}

TEST(KeyDecoder, CursorAndEditingKeys) {
    Check({
        {"arrows CSI", {"\x1b[A\x1b[B\x1b[D\x1b[C"}, {X(0x48), X(0x50), X(0x4B), X(0x4D)}},
        {"arrows SS3", {"\x1bOA\x1bOB\x1bOD\x1bOC"}, {X(0x48), X(0x50), X(0x4B), X(0x4D)}},
        {"Ctrl-Up still Up", {"\x1b[1;5A"}, {X(0x48)}},
        {"Home End CSI", {"\x1b[H\x1b[F"}, {X(0x47), X(0x4F)}},
        {"Home End SS3", {"\x1bOH\x1bOF"}, {X(0x47), X(0x4F)}},
        {"Home End tilde", {"\x1b[1~\x1b[4~\x1b[7~\x1b[8~"}, {X(0x47), X(0x4F), X(0x47), X(0x4F)}},
        {"Ins Del PgUp PgDn", {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~"}, {X(0x52), X(0x53), X(0x49), X(0x51)}},
        {"keypad Enter and digits", {"\x1bOM\x1bOp\x1bOy"}, {C(13), C('0'), C('9')}},
    });
}

TEST(KeyDecoder, SequencesSplitAcrossReads) {
    Check({
        {"F1 split after ESC", {"\x1b", "OP"}, {X(0x3B)}},
        {"F1 split after O", {"\x1bO", "P"}, {X(0x3B)}},
        {"Up split after [", {"\x1b[", "A"}, {X(0x48)}},
        {"PgDn in three reads", {"\x1b[", "6", "~"}, {X(0x51)}},
        {"Alt-C split", {"\x1b", "c"}, {X(0x2E)}},
        {"UTF-8 split", {"\xe2\x96", "\xa0"}, {C(0xFE)}},
        {"linux F2 split", {"\x1b[", "[", "B"}, {X(0x3C)}},
    });
    // A gap longer than the timeout between ESC and the letter: two keys.
    std::vector<KeyEvent> got = Decode({"\x1b", "c"}, true, KeyDecoder::kEscTimeoutMs + 5);
    EXPECT_EQ(Describe(got), Describe({C(27), C('c')}));
}

TEST(KeyDecoder, Utf8BackToCodePage437) {
    Check({
        {"box and block glyphs", {"\xe2\x94\x80\xe2\x96\xa0\xc3\x9f"}, {C(0xC4), C(0xFE), C(0xE1)}},
        {"accented letters", {"\xc3\xa9\xc3\x87"}, {C(0x82), C(0x80)}},
        {"smiley is byte 1", {"\xe2\x98\xba"}, {C(0x01)}},
        {"no such glyph: dropped", {"\xe4\xb8\xad" "a"}, {C('a')}},
        {"emoji dropped", {"\xf0\x9f\x98\x80" "b"}, {C('b')}},
        {"overlong form dropped", {"\xc0\xa0" "c"}, {C('c')}},
        {"stray continuation dropped", {"\x80" "d"}, {C('d')}},
        {"cut short by ASCII", {"\xe2\x96" "e"}, {C('e')}},
        {"cut short at the end", {"\xe2\x96"}, {}},
    });
    // Without UTF-8 every 8-bit byte is a character as it is.
    Check({{"8-bit bytes", {"\xe2\x96\xa0"}, {C(0xE2), C(0x96), C(0xA0)}}}, false);
}

TEST(KeyDecoder, UnknownAndBrokenSequencesAreSwallowed) {
    Check({
        {"unknown CSI final", {"\x1b[99z" "a"}, {C('a')}},
        {"unknown tilde number", {"\x1b[99~" "a"}, {C('a')}},
        {"private CSI", {"\x1b[?1;2c" "a"}, {C('a')}},
        {"bracketed paste markers", {"\x1b[200~hi\x1b[201~"}, {C('h'), C('i')}},
        {"control byte breaks CSI", {"\x1b[1\x03" "a"}, {Brk(), C('a')}},
        {"unfinished CSI at the end", {"\x1b[12"}, {}},
        {"keypad 5", {"\x1b[E\x1bOE"}, {}},
    });
    // A sequence that never ends is cut off after a bounded length; what
    // follows is read as keys again, and never as a cursor key.
    std::vector<KeyEvent> got = Decode({"\x1b[" + std::string(100, '1') + "Ax"});
    ASSERT_GE(got.size(), 2u);
    EXPECT_LT(got.size(), 100u);
    EXPECT_EQ(Describe({got[got.size() - 2], got.back()}), Describe({C('A'), C('x')}));
    for (const KeyEvent& k : got) EXPECT_EQ(k.kind, KeyEvent::Char);
}

TEST(KeyDecoder, QueueIsBoundedAndNothingIsLostBelowIt) {
    KeyDecoder d;
    std::string many(100, 'x');
    d.Feed(reinterpret_cast<const uint8_t*>(many.data()), many.size(), 0);
    KeyEvent k;
    int n = 0;
    while (d.Next(k, 0)) ++n;
    EXPECT_EQ(n, 100);
    std::string flood(1000, 'y');
    d.Feed(reinterpret_cast<const uint8_t*>(flood.data()), flood.size(), 0);
    n = 0;
    while (d.Next(k, 0)) ++n;
    EXPECT_GT(n, 0);
    EXPECT_LE(n, 1000);
    d.Feed(reinterpret_cast<const uint8_t*>("z"), 1, 0);
    ASSERT_TRUE(d.Next(k, 0));
    EXPECT_EQ(k.code, 'z');
}

}  // namespace
}  // namespace tarnix
