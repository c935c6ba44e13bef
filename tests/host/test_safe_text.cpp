// Text from outside made safe for a log line, and code page 437 as UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "host/cp437.h"
#include "host/safe_text.h"

namespace tarnix {
namespace {

std::string Escaped(const std::string& s, bool quoted, size_t room = 0) {
    std::string out(room ? room : 4 * s.size() + 1, '#');
    const size_t n = EscapeForLog(s.data(), s.size(), out.data(), out.size(), quoted);
    EXPECT_EQ(out[n], '\0');
    return out.substr(0, n);
}

TEST(EscapeForLog, EveryControlCharacterRawOrInUtf8IsShownAsItsBytes) {
    struct Case {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"plain ASCII", "node 3: caller Bob", "node 3: caller Bob"},
        {"ESC, BEL, DEL, NUL", std::string("a\x1b]2;x\x07\x7f\0z", 10), "a\\x1B]2;x\\x07\\x7F\\x00z"},
        {"raw C1 bytes", "x\x85y\x9b" "1m\x80\x9f", "x\\x85y\\x9B1m\\x80\\x9F"},
        {"C1 in UTF-8", "x\xC2\x85y\xC2\x9B" "1m", "x\\xC2\\x85y\\xC2\\x9B1m"},
        {"letters, box drawing, emoji", "M\xC3\xBCller \xE2\x95\x94 \xF0\x9F\x98\x80",
         "M\xC3\xBCller \xE2\x95\x94 \xF0\x9F\x98\x80"},
        {"U+00A0 is no control", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
        {"Latin-1 bytes are not UTF-8", "caf\xE9", "caf\\xE9"},
        {"an overlong ESC", "\xC0\x9B", "\\xC0\\x9B"},
        {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"a character cut short", "ok\xE2\x95", "ok\\xE2\\x95"},
    };
    for (const Case& c : cases) EXPECT_EQ(Escaped(c.in, false), c.out) << c.name;
    EXPECT_EQ(Escaped("say \"hi\" \\ \x1b", true), "say \\x22hi\\x22 \\x5C \\x1B");
    EXPECT_EQ(Escaped("say \"hi\" \\", false), "say \"hi\" \\");
}

TEST(EscapeForLog, ATightBufferNeverHoldsHalfAnEscapeOrHalfACharacter) {
    EXPECT_EQ(Escaped("ab\x1b" "cd", false, 6), "ab");
    EXPECT_EQ(Escaped("ab\x1b" "cd", false, 7), "ab\\x1B");
    EXPECT_EQ(Escaped("a\xC3\xBC", false, 3), "a");
    EXPECT_EQ(Escaped("a\xC3\xBC", false, 4), "a\xC3\xBC");
    EXPECT_EQ(Escaped("abc", false, 1), "");
}

TEST(Cp437ToUtf8, HighBytesAsTheirGlyphsAsciiAsItIs) {
    struct Case {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"ASCII", "Bob", "Bob"},
        {"letters", "M\x81ller \x80\x82\x9B", "M\xC3\xBCller \xC3\x87\xC3\xA9\xC2\xA2"},
        {"box drawing, Greek, block", "\xC9\xCD\xBB\xE0\xDB", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\xCE\xB1\xE2\x96\x88"},
        {"no-break space", "\xFF", "\xC2\xA0"},
        {"controls stay controls", "a\x1b\x7f", "a\x1b\x7f"},
    };
    for (const Case& c : cases) {
        char out[64];
        const size_t n = Cp437ToUtf8(c.in.data(), c.in.size(), out, sizeof out);
        EXPECT_EQ(std::string(out, n), c.out) << c.name;
    }
    // Cut at a whole character: room for "M", not for the two bytes of ü.
    char small[3];
    EXPECT_EQ(Cp437ToUtf8("M\x81", 2, small, sizeof small), 1u);
    EXPECT_STREQ(small, "M");
}

}  // namespace
}  // namespace tarnix
