// Our HSC player on images it must survive (every read stays inside the
// image: run under AddressSanitizer this shows), and the song layout rules
// that no real module exercises.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "platform/sound/hsc_player.h"

namespace tarnix {
namespace {

using Image = std::vector<uint8_t>;
constexpr uint32_t kHeader = HscPlayer::kPatternOffset;
constexpr uint32_t kPattern = HscPlayer::kPatternBytes;

// A small well-formed module: audible instruments, a note on every row of
// channel 0 and order list 0..patterns-1 then the end marker.
Image Module(int patterns, uint32_t extra = 0) {
    Image m(kHeader + static_cast<uint32_t>(patterns) * kPattern + extra, 0);
    for (int i = 0; i < 128; ++i) {
        uint8_t* ins = &m[static_cast<size_t>(i) * 12];
        const uint8_t bytes[12] = {0x01, 0x01, 0x00, 0x10, 0xF2, 0xF2, 0x44, 0x44, 0x06, 0, 0, 0};
        std::memcpy(ins, bytes, 12);
    }
    for (int i = 0; i < 51; ++i) m[1536 + i] = i < patterns ? static_cast<uint8_t>(i) : 0xFF;
    for (int p = 0; p < patterns; ++p)
        for (int row = 0; row < 64; ++row) m[kHeader + p * kPattern + row * 18] = static_cast<uint8_t>(40 + row % 12);
    return m;
}

void SetOrder(Image& m, std::initializer_list<uint8_t> order) {
    int i = 0;
    for (uint8_t o : order) m[1536 + i++] = o;
}

void SetCell(Image& m, int pattern, int row, int ch, uint8_t note, uint8_t effect) {
    size_t at = kHeader + static_cast<size_t>(pattern) * kPattern + static_cast<size_t>(row * 9 + ch) * 2;
    m[at] = note;
    m[at + 1] = effect;
}

struct Stats {
    int writesAfterStart = 0;
    int keyOns = 0;
    int maxWritesPerTick = 0;
    bool badRegister = false;
};

class Counter : public OplWriter {
public:
    void Reset() override {}
    void Write(uint8_t reg, uint8_t value) override {
        ++writes;
        if (reg >= 0xB0 && reg <= 0xB8 && (value & 0x20)) ++keyOns;
        // The player only ever addresses OPL2 registers that exist.
        bool known = reg == 0x01 || reg == 0x08 || reg == 0xBD || (reg >= 0x20 && reg <= 0x95) ||
                     (reg >= 0xA0 && reg <= 0xA8) || (reg >= 0xB0 && reg <= 0xB8) ||
                     (reg >= 0xC0 && reg <= 0xC8) || (reg >= 0xE0 && reg <= 0xF5);
        if (!known) bad = true;
    }
    int writes = 0;
    int keyOns = 0;
    bool bad = false;
};

// Plays a copy of exactly `size` bytes (so that a read past the end is an
// out-of-bounds read for the sanitizer), or no image at all.
Stats Play(const uint8_t* data, uint32_t size, int ticks, bool nullImage = false) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
    if (size) std::memcpy(copy.get(), data, size);
    Counter out;
    HscPlayer player(out);
    player.Start(nullImage ? nullptr : copy.get(), size);
    Stats s;
    int before = out.writes;
    out.keyOns = 0;
    for (int t = 0; t < ticks; ++t) {
        int w = out.writes;
        player.Tick();
        s.maxWritesPerTick = std::max(s.maxWritesPerTick, out.writes - w);
    }
    s.writesAfterStart = out.writes - before;
    s.keyOns = out.keyOns;
    s.badRegister = out.bad;
    return s;
}

enum class Expect { Silent, Sounds };

TEST(HscPlayerHostile, NamedImagesPlayWhatTheyHoldOrNothing) {
    struct Case {
        const char* name;
        Image image;
        Expect expect;
        bool nullImage = false;
    };
    std::vector<Case> cases;
    const Image one = Module(1);
    cases.push_back({"empty", {}, Expect::Silent});
    cases.push_back({"no image at all", Image(100, 0), Expect::Silent, true});
    cases.push_back({"one byte", {0x01}, Expect::Silent});
    cases.push_back({"instruments only", Image(one.begin(), one.begin() + 1536), Expect::Silent});
    cases.push_back({"header, no pattern", Image(one.begin(), one.begin() + kHeader), Expect::Silent});
    cases.push_back({"pattern cut short",
                     Image(one.begin(), one.begin() + kHeader + kPattern - 1), Expect::Silent});
    cases.push_back({"one pattern and a trailing byte", Module(1, 1), Expect::Sounds});
    {
        Image m = Module(3);
        SetOrder(m, {0xFF});
        cases.push_back({"end marker at position 0", m, Expect::Silent});
    }
    {
        Image m = Module(3);
        SetOrder(m, {0x81, 0xFF});
        cases.push_back({"jump onto an end marker", m, Expect::Silent});
    }
    {
        Image m = Module(3);
        SetOrder(m, {0x80});
        cases.push_back({"jump to itself", m, Expect::Silent});
    }
    {
        Image m = Module(3);
        SetOrder(m, {0x81, 0x80});
        cases.push_back({"two jumps in a loop", m, Expect::Silent});
    }
    {
        Image m = Module(3);
        SetOrder(m, {0x81, 0x82, 0x02, 0xFF});
        cases.push_back({"jump onto a jump onto a pattern", m, Expect::Sounds});
    }
    {
        Image m = Module(1);
        SetOrder(m, {0x05, 0x00});
        cases.push_back({"order names a pattern the file lacks", m, Expect::Silent});
    }
    {
        Image m = Module(1);
        SetOrder(m, {0x31, 0x7F, 0xB2, 0xFE});
        cases.push_back({"order values beyond the patterns", m, Expect::Silent});
    }
    {
        Image m = Module(2);
        SetOrder(m, {0x00, 0x09, 0x01});
        cases.push_back({"missing pattern ends the song there", m, Expect::Sounds});
    }
    {
        Image m = Module(1);
        for (int ch = 0; ch < 9; ++ch) SetCell(m, 0, 0, ch, 0x80, static_cast<uint8_t>(0x80 + ch * 15));
        SetCell(m, 0, 1, 0, 0xFF, 0xFF);
        cases.push_back({"instrument numbers above 127", m, Expect::Sounds});
    }
    {
        Image m = Module(2);
        SetCell(m, 0, 3, 4, 40, 0xDF);  // position 15: an end marker
        SetCell(m, 1, 0, 2, 40, 0xD0);
        cases.push_back({"position jumps past the order list", m, Expect::Sounds});
    }
    {
        Image m = Module(1);
        for (int row = 0; row < 64; ++row) SetCell(m, 0, row, 0, 0x7F, static_cast<uint8_t>(0x10 | (row & 15)));
        // One low note, then slides down on every row: the F-number wraps
        // below zero and its high byte spills into the octave bits.
        for (int row = 0; row < 64; ++row) SetCell(m, 0, row, 1, row == 0 ? 0x01 : 0x00, 0x2F);
        for (int row = 0; row < 64; ++row) SetCell(m, 0, row, 2, 0x30, 0);
        cases.push_back({"key-offs and slides past the F-number range", m, Expect::Sounds});
    }
    {
        Image m = Module(50, 70000 - kHeader - 50 * kPattern);
        SetOrder(m, {0x31, 0xB1});
        cases.push_back({"larger than any module", m, Expect::Sounds});
    }
    {
        Image m(65535, 0);
        SetOrder(m, {0x2F});
        for (int row = 0; row < 64; ++row) SetCell(m, 0x2F, row, 0, 40, 0);
        cases.push_back({"64 KB less one, pattern 47", m, Expect::Sounds});
    }
    cases.push_back({"every byte 0xFF", Image(kHeader + 3 * kPattern, 0xFF), Expect::Silent});
    cases.push_back({"every byte 0x00", Image(kHeader + 3 * kPattern, 0x00), Expect::Silent});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stats s = Play(c.image.data(), static_cast<uint32_t>(c.image.size()), 3000, c.nullImage);
        EXPECT_FALSE(s.badRegister);
        EXPECT_LE(s.maxWritesPerTick, 9 * 20);
        if (c.expect == Expect::Silent) {
            EXPECT_EQ(s.writesAfterStart, 0);
        } else {
            EXPECT_GT(s.keyOns, 10);
        }
    }
}

TEST(HscPlayerHostile, GeneratedCorpusNeverReadsOutsideTheImage) {
    std::mt19937 rng(20240611u);
    const Image base = Module(4);
    int sounding = 0;
    for (int i = 0; i < 300; ++i) {
        Image m;
        switch (i % 3) {
        case 0: {  // random bytes of a random length
            m.resize(rng() % 70000);
            for (uint8_t& b : m) b = static_cast<uint8_t>(rng());
            break;
        }
        case 1: {  // a real layout with its order list and cells mangled
            m = base;
            for (int k = 0; k < 60; ++k) {
                size_t at = 1536 + rng() % (m.size() - 1536);
                m[at] = static_cast<uint8_t>(rng());
            }
            for (int k = 0; k < 6; ++k) m[1536 + rng() % 51] = static_cast<uint8_t>(0x80 + rng() % 0x40);
            break;
        }
        default: {  // the same, cut anywhere
            m = base;
            for (int k = 0; k < 20; ++k) m[1536 + rng() % (m.size() - 1536)] = static_cast<uint8_t>(rng());
            m.resize(rng() % (m.size() + 1));
            break;
        }
        }
        SCOPED_TRACE(i);
        Stats s = Play(m.data(), static_cast<uint32_t>(m.size()), 2000);
        ASSERT_FALSE(s.badRegister);
        ASSERT_LE(s.maxWritesPerTick, 9 * 20);
        if (s.keyOns) ++sounding;
    }
    EXPECT_GT(sounding, 50) << "the corpus should mostly still play";
}

// ----------------------------------------------------------- song layout

TEST(HscPlayerSong, RowTimingAndSpeed) {
    Image m = Module(1);
    SetCell(m, 0, 4, 8, 0, 0xF4);  // from row 4: 5 ticks a row
    Counter out;
    HscPlayer player(out);
    player.Start(m.data(), static_cast<uint32_t>(m.size()));
    player.Tick();  // the first row plays on the first tick
    EXPECT_EQ(player.Row(), 1);
    player.Tick();
    EXPECT_EQ(player.Row(), 1) << "speed 2 at start";
    player.Tick();
    EXPECT_EQ(player.Row(), 2);
    for (int t = 0; t < 6; ++t) player.Tick();  // rows 2, 3, 4 (sets speed)
    EXPECT_EQ(player.Row(), 5);
    for (int t = 0; t < 4; ++t) player.Tick();
    EXPECT_EQ(player.Row(), 5);
    player.Tick();
    EXPECT_EQ(player.Row(), 6);
}

// Advance row by row (speed 1) and report where the player stands.
struct Position {
    int order;
    int row;
};
Position AfterRows(const Image& m, int rows) {
    Counter out;
    HscPlayer player(out);
    player.Start(m.data(), static_cast<uint32_t>(m.size()));
    player.Tick();  // row 0, which sets speed 1
    for (int r = 1; r < rows; ++r) player.Tick();
    return {player.OrderPosition(), player.Row()};
}

TEST(HscPlayerSong, BreaksJumpsAndTheEndOfTheOrderList) {
    struct Case {
        const char* name;
        void (*edit)(Image&);
        int rows;
        Position expect;
    } cases[] = {
        {"pattern break goes to the next position",
         [](Image& m) { SetCell(m, 0, 2, 3, 0, 0x01); }, 3, {1, 0}},
        {"position jump goes to that position",
         [](Image& m) { SetCell(m, 0, 2, 3, 0, 0xD2); }, 3, {2, 0}},
        {"order-list jump plays its target's first row",
         [](Image& m) { SetOrder(m, {0, 0x82, 0x03, 0x01}); }, 65, {2, 1}},
        {"end marker starts over at position 0",
         [](Image& m) { SetOrder(m, {1, 2, 0xFF}); }, 129, {0, 1}},
        {"after position 49 comes position 0",
         [](Image& m) {
             for (int i = 0; i < 51; ++i) m[1536 + i] = 3;
             m[1536 + 0] = 0;
             SetCell(m, 3, 0, 3, 0, 0x01);
         },
         64 + 49, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image m = Module(4);
        for (int p = 0; p < 4; ++p) SetCell(m, p, 0, 8, 0, 0xF0);  // speed 1: a row a tick
        c.edit(m);
        Position p = AfterRows(m, c.rows);
        EXPECT_EQ(p.order, c.expect.order);
        EXPECT_EQ(p.row, c.expect.row);
    }
}

TEST(HscPlayerSong, SilenceKeysOffAndTurnsEverythingDown) {
    Image m = Module(1);
    for (int ch = 0; ch < 9; ++ch) SetCell(m, 0, 0, ch, 50, 0);
    OplChip chip;
    HscPlayer player(chip);
    player.Start(m.data(), static_cast<uint32_t>(m.size()));
    player.Tick();
    for (int ch = 0; ch < 9; ++ch) ASSERT_TRUE(chip.Register(static_cast<uint8_t>(0xB0 + ch)) & 0x20);
    player.Silence();
    const uint8_t ops[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};
    for (int ch = 0; ch < 9; ++ch) {
        EXPECT_FALSE(chip.Register(static_cast<uint8_t>(0xB0 + ch)) & 0x20);
        EXPECT_EQ(chip.Register(static_cast<uint8_t>(0x40 + ops[ch])) & 0x3F, 0x3F);
        EXPECT_EQ(chip.Register(static_cast<uint8_t>(0x43 + ops[ch])) & 0x3F, 0x3F);
    }
    Counter after;
    chip.SetSink(&after);
    for (int t = 0; t < 100; ++t) player.Tick();
    player.Silence();
    EXPECT_EQ(after.writes, 0) << "a stopped player writes nothing, a second Silence neither";
}

}  // namespace
}  // namespace tarnix
