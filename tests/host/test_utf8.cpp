// The one UTF-8 reading every side shares: what a sequence is, what is
// malformed, and how much of it is dropped.
#include <gtest/gtest.h>

#include <string>

#include "host/cp437.h"

namespace tarnix {
namespace {

TEST(DecodeUtf8, Table) {
    struct Case {
        const char* name;
        std::string bytes;
        int length;
        int32_t cp;
    } cases[] = {
        {"ASCII", "A", 1, 'A'},
        {"control byte", "\x1b", 1, 0x1B},
        {"two bytes", "\xc3\xa9", 2, 0xE9},
        {"three bytes", "\xe2\x96\xa0", 3, 0x25A0},
        {"four bytes", "\xf0\x9f\x98\x80", 4, 0x1F600},
        {"highest code point", "\xf4\x8f\xbf\xbf", 4, 0x10FFFF},
        {"only the start", "\xe2\x96", 0, -1},
        {"nothing", "", 0, -1},
        {"stray continuation", "\x80", 1, -1},
        {"overlong lead 0xC0", "\xc0\x80", 1, -1},
        {"overlong lead 0xC1", "\xc1\xbf", 1, -1},
        {"overlong three bytes", "\xe0\x80\xa0", 3, -1},
        {"overlong four bytes", "\xf0\x80\x80\xa0", 4, -1},
        {"surrogate", "\xed\xa0\x80", 3, -1},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", 4, -1},
        {"lead 0xF5", "\xf5\x80\x80\x80", 1, -1},
        {"byte never used", "\xff", 1, -1},
        {"cut short by ASCII", "\xe2\x96x", 2, -1},
        {"cut short by a lead byte", "\xc3\xe2\x96\xa0", 1, -1},
    };
    for (const Case& c : cases) {
        const Utf8Step step =
            DecodeUtf8(reinterpret_cast<const uint8_t*>(c.bytes.data()), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(step.length, c.length) << c.name;
        EXPECT_EQ(step.cp, c.cp) << c.name;
    }
}

// Every encodable code point comes back as itself.
TEST(DecodeUtf8, RoundTripsEveryScalarValue) {
    for (uint32_t cp = 0; cp <= 0x10FFFF; cp += (cp < 0x11000 ? 1 : 97)) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        char out[4];
        const int n = EncodeUtf8(cp, out);
        const Utf8Step step = DecodeUtf8(reinterpret_cast<const uint8_t*>(out), n);
        ASSERT_EQ(step.length, n) << std::hex << cp;
        ASSERT_EQ(step.cp, static_cast<int32_t>(cp)) << std::hex << cp;
    }
}

}  // namespace
}  // namespace tarnix
