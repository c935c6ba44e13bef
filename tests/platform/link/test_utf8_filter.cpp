// A UTF-8 caller: code page 437 glyphs out as UTF-8 and back to their byte;
// characters the code page lacks and malformed input are dropped.
#include <gtest/gtest.h>

#include <vector>

#include "host/cp437.h"
#include "platform/link/link_filters.h"
#include "platform/terminal/key_decoder.h"

namespace tarnix {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Decode(const Bytes& input, size_t chunk) {
    Utf8Input u;
    Bytes result;
    for (size_t at = 0; at < input.size();) {
        const size_t n = chunk == 0 ? input.size() - at : std::min(chunk, input.size() - at);
        uint8_t out[256];
        const int k = u.Filter(input.data() + at, static_cast<int>(n), out);
        result.insert(result.end(), out, out + k);
        at += n;
    }
    return result;
}

TEST(Utf8Filter, InputTable) {
    struct Case {
        const char* name;
        Bytes input;
        Bytes expected;
    } cases[] = {
        {"ASCII and controls pass", {'a', '\r', '\n', 0x1B, 0x7F}, {'a', '\r', '\n', 0x1B, 0x7F}},
        {"black square", {0xE2, 0x96, 0xA0}, {0xFE}},
        {"e acute", {0xC3, 0xA9}, {0x82}},
        {"no-break space", {0xC2, 0xA0}, {0xFF}},
        {"box drawing", {0xE2, 0x95, 0x94, 0xE2, 0x95, 0x97}, {0xC9, 0xBB}},
        {"euro sign not in the code page", {'a', 0xE2, 0x82, 0xAC, 'b'}, {'a', 'b'}},
        {"emoji not in the code page", {0xF0, 0x9F, 0x98, 0x80, 'x'}, {'x'}},
        {"smiley glyph is not Ctrl-A", {0xE2, 0x98, 0xBA}, {}},
        {"stray continuation", {'a', 0x80, 0xBF, 'b'}, {'a', 'b'}},
        {"cut short by ASCII", {0xE2, 0x96, 'x'}, {'x'}},
        {"cut short by a lead byte", {0xC3, 0xE2, 0x96, 0xA0}, {0xFE}},
        {"overlong two-byte", {0xC0, 0x80, 0xC1, 0xBF, 'z'}, {'z'}},
        {"overlong three-byte", {0xE0, 0x80, 0xA0}, {}},
        {"overlong four-byte", {0xF0, 0x80, 0x80, 0xA0}, {}},
        {"surrogate", {0xED, 0xA0, 0x80, 'k'}, {'k'}},
        {"beyond U+10FFFF", {0xF4, 0x90, 0x80, 0x80, 0xF5, 0x80}, {}},
        {"bytes UTF-8 never uses", {0xFE, 0xFF, 'q'}, {'q'}},
        {"C1 control", {0xC2, 0x85}, {}},
        {"truncated at the end", {'a', 0xE2, 0x96}, {'a'}},
    };
    for (const Case& c : cases)
        for (size_t chunk : {size_t{0}, size_t{1}, size_t{2}})
            EXPECT_EQ(Decode(c.input, chunk), c.expected) << c.name << ", chunk " << chunk;
}

TEST(Utf8Filter, OutputIsTheGlyphAndComesBack) {
    uint8_t out[4];
    ASSERT_EQ(Utf8Encode437(0xFE, out), 3);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{0xE2, 0x96, 0xA0}));
    for (int b = 0; b < 0x80; ++b) {
        ASSERT_EQ(Utf8Encode437(static_cast<uint8_t>(b), out), 1);
        EXPECT_EQ(out[0], b);
    }
    // Every high byte travels as its glyph and is taken back as itself,
    // one after the other in a single stream.
    Bytes stream;
    Bytes expected;
    for (int b = 0x80; b < 0x100; ++b) {
        const int n = Utf8Encode437(static_cast<uint8_t>(b), out);
        ASSERT_GE(n, 2) << b;
        EXPECT_NE(out[0], 0xFF);  // never needs telnet escaping
        stream.insert(stream.end(), out, out + n);
        expected.push_back(static_cast<uint8_t>(b));
    }
    EXPECT_EQ(Decode(stream, 0), expected);
    EXPECT_EQ(Decode(stream, 1), expected);
}

TEST(Utf8Filter, FiltersInPlace) {
    uint8_t buf[] = {'a', 0xE2, 0x96, 0xA0, 0xC3, 0xA9, 'b'};
    Utf8Input u;
    const int n = u.Filter(buf, sizeof buf, buf);
    EXPECT_EQ(Bytes(buf, buf + n), (Bytes{'a', 0xFE, 0x82, 'b'}));
}

// The caller's line and the sysop's keyboard read UTF-8 by one rule: for
// any run of high bytes, the code page 437 characters from 0x80 up that the
// key decoder yields are exactly those the line's filter yields.
TEST(Utf8Filter, AgreesWithTheKeyDecoder) {
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0xFF; };
    const uint8_t interesting[] = {0x80, 0x96, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xC3, 0xDF, 0xE0,
                                   0xE2, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0x95, 0x94, 0x82};
    for (int run = 0; run < 3000; ++run) {
        Bytes input;
        const int len = 1 + static_cast<int>(next() % 12);
        for (int i = 0; i < len; ++i) {
            const uint32_t r = next();
            // Mostly bytes that make or break sequences, now and then a letter.
            input.push_back(r % 9 == 0 ? 'a' : interesting[r % sizeof interesting]);
        }
        const Bytes fromLine = Decode(input, 1);
        KeyDecoder keys(true);
        keys.Feed(input.data(), input.size(), 1000);
        Bytes fromKeys;
        KeyEvent k;
        while (keys.Next(k, 1000 + KeyDecoder::kEscTimeoutMs))
            if (k.kind == KeyEvent::Char && (k.code >= 0x80 || k.code == 'a')) fromKeys.push_back(k.code);
        ASSERT_EQ(fromKeys, fromLine) << "run " << run;
    }
}

}  // namespace
}  // namespace tarnix
