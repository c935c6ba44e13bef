// Our HSC player against AdPlug's ChscPlayer on the real modules, the
// bundled ones and a small module built here: the same register writes, in
// the same order, tick by tick, over the song's first full pass and well
// past it. Where the two players are known to differ (the Dx jump), the
// test says so by name.
#include <adplug/fprovide.h>
#include <adplug/hsc.h>
#include <adplug/opl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/sound/hsc_player.h"

namespace tarnix {
namespace {

// One register write, or a chip reset (reg -1).
struct Event {
    int reg;
    int value;
    bool operator==(const Event&) const = default;
};
using TickLog = std::vector<Event>;

class OurRecorder : public OplWriter {
public:
    void Reset() override { log.push_back({-1, 0}); }
    void Write(uint8_t reg, uint8_t value) override { log.push_back({reg, value}); }
    TickLog log;
};

class AdplugRecorder : public Copl {
public:
    void write(int reg, int val) override { log.push_back({reg, val}); }
    void init() override { log.push_back({-1, 0}); }
    TickLog log;
};

// ChscPlayer leaves part of its state to the allocator (its frequency
// registers are not initialised); zeroed storage makes the run repeatable.
struct AdplugHsc {
    explicit AdplugHsc(Copl* opl) {
        storage = std::calloc(1, sizeof(ChscPlayer));
        player = new (storage) ChscPlayer(opl);
    }
    ~AdplugHsc() {
        player->~ChscPlayer();
        std::free(storage);
    }
    void* storage;
    ChscPlayer* player;
};

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::vector<uint8_t> data;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return data;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    return data;
}

std::string Describe(const TickLog& log) {
    std::string s;
    char item[24];
    for (const Event& e : log) {
        if (e.reg < 0)
            std::snprintf(item, sizeof item, " reset");
        else
            std::snprintf(item, sizeof item, " %02X=%02X", e.reg, e.value);
        s += item;
    }
    return s;
}

std::vector<std::string> RealModules() {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(TARNIX_MODULES_DIR, ec)) {
        std::string ext = entry.path().extension().string();
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext == ".hsc") files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Both players on one module each, ticked together: ours from the image in
// memory, AdPlug's from a file (its only way in).
struct SideBySide {
    // ourImage is played by ours, theirPath by AdPlug; normally the same
    // module, except where a test hands AdPlug its own spelling of a song.
    void Start(const std::vector<uint8_t>& ourImage, const std::string& theirPath) {
        ASSERT_FALSE(ourImage.empty());
        CProvider_Filesystem files;
        ASSERT_TRUE(adplug.player->load(theirPath, files));
        player.Start(ourImage.data(), static_cast<uint32_t>(ourImage.size()));
        ASSERT_EQ(Describe(ours.log), Describe(theirs.log)) << "at start";
    }
    // One tick of each, the writes of that tick left in the logs.
    void Tick() {
        ++tick;
        theirs.log.clear();
        ours.log.clear();
        theirsPlaying = adplug.player->update();
        player.Tick();
    }

    AdplugRecorder theirs;
    AdplugHsc adplug{&theirs};
    OurRecorder ours;
    HscPlayer player{ours};
    int tick = 0;
    bool theirsPlaying = true;
};

// Both players call the song over at its first order jump, Dx jump or wrap
// to position 0, which is just where they could part; so the comparison
// goes on this many ticks past the end of the first pass.
constexpr int kTicksPastFirstPass = 20000;

// Plays the module with both players over its first pass and
// kTicksPastFirstPass ticks more (or until ours reaches order position
// stopAt), comparing every tick's writes and whether the song is over.
void CompareWithAdplug(const std::vector<uint8_t>& ourImage, const std::string& theirPath,
                       int stopAt = 51) {
    SideBySide both;
    both.Start(ourImage, theirPath);
    if (::testing::Test::HasFatalFailure()) return;

    int firstPassEnd = -1;
    int ticksWithWrites = 0;
    while (both.player.OrderPosition() < stopAt && both.tick < 400000 &&
           (firstPassEnd < 0 || both.tick < firstPassEnd + kTicksPastFirstPass)) {
        both.Tick();
        ASSERT_EQ(Describe(both.ours.log), Describe(both.theirs.log)) << "tick " << both.tick;
        ASSERT_EQ(both.player.SongEnded(), !both.theirsPlaying) << "tick " << both.tick;
        if (!both.ours.log.empty()) ++ticksWithWrites;
        if (firstPassEnd < 0 && !both.theirsPlaying) firstPassEnd = both.tick;
    }
    if (stopAt > 50) {
        EXPECT_GE(firstPassEnd, 0) << "song never came round";
        EXPECT_EQ(both.tick, firstPassEnd + kTicksPastFirstPass) << "compared past the first pass";
    }
    EXPECT_GT(ticksWithWrites, 8) << "too little music to compare";
    const std::string name = std::filesystem::path(theirPath).filename().string();
    if (firstPassEnd >= 0)
        std::printf("[          ] %s: first pass %d ticks, %d compared\n", name.c_str(), firstPassEnd,
                    both.tick);
    else
        std::printf("[          ] %s: %d ticks compared, up to position %d\n", name.c_str(), both.tick,
                    stopAt);
}

void CompareWithAdplug(const std::string& path, int stopAt = 51) {
    CompareWithAdplug(ReadFile(path), path, stopAt);
}

// A four-pattern module, order 0 1 2 3 then the end marker, in which every
// pattern sounds its own notes on channel 0 (a landing on the wrong pattern
// shows in the writes) and pattern 0, row 3 holds `effect` on channel 1.
constexpr int kJumpRow = 3;
std::vector<uint8_t> JumpModule(uint8_t effect) {
    constexpr int kPatterns = 4;
    std::vector<uint8_t> m(HscPlayer::kPatternOffset + kPatterns * HscPlayer::kPatternBytes, 0);
    const uint8_t piano[12] = {0x01, 0x01, 0x02, 0x1B, 0xF2, 0xF3, 0x54, 0x73, 0x06, 0x00, 0x00, 0x00};
    for (int i = 0; i < 9; ++i) std::memcpy(&m[static_cast<size_t>(i) * 12], piano, 12);
    for (int i = 0; i < HscPlayer::kOrders; ++i)
        m[HscPlayer::kOrderOffset + i] = i < kPatterns ? static_cast<uint8_t>(i) : 0xFF;
    auto cell = [&](int pattern, int row, int ch) {
        return HscPlayer::kPatternOffset + static_cast<size_t>(pattern) * HscPlayer::kPatternBytes +
               static_cast<size_t>(row * 9 + ch) * 2;
    };
    for (int p = 0; p < kPatterns; ++p)
        for (int row = 0; row < 64; row += 2) m[cell(p, row, 0)] = static_cast<uint8_t>(12 * (p + 2) + row % 12 + 1);
    m[cell(0, kJumpRow, 1) + 1] = effect;
    return m;
}

// The module as a file, for AdPlug, which loads only by name (and only
// names ending in .hsc); removed again when the test is done.
class ModuleFile {
public:
    explicit ModuleFile(const std::vector<uint8_t>& image) {
        char name[] = "/tmp/tarnix_peer_XXXXXX.hsc";
        int fd = mkstemps(name, 4);
        if (fd < 0) return;
        path_ = name;
        bool ok = ::write(fd, image.data(), image.size()) == static_cast<ssize_t>(image.size());
        ok = ::close(fd) == 0 && ok;
        if (!ok) path_.clear();
    }
    ~ModuleFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    ModuleFile(const ModuleFile&) = delete;
    ModuleFile& operator=(const ModuleFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(HscPlayerVsAdplug, SameRegisterWritesEveryTickOverAndPastTheFirstPass) {
    std::vector<std::string> modules = RealModules();
    if (modules.empty()) GTEST_SKIP() << "no modules in " << TARNIX_MODULES_DIR;
    for (const std::string& path : modules) {
        SCOPED_TRACE(path);
        CompareWithAdplug(path);
    }
}

// Our own modules use more of the format: six-voice drums, fade-in, the
// volume and feedback effects, an order-list jump. AdPlug 2.3.3 loads only
// patterns 0-24, so long.hsc is compared up to position 25.
TEST(HscPlayerVsAdplug, SameRegisterWritesOnTheBundledModules) {
    struct Case {
        const char* name;
        int stopAt;
    } cases[] = {{"tarnix.hsc", 51}, {"short.hsc", 51}, {"long.hsc", 25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompareWithAdplug(std::string(TARNIX_SOURCE_DIR) + "/assets/" + c.name, c.stopAt);
    }
}

}  // namespace
}  // namespace tarnix

namespace tarnix {
namespace {

// The effect Dx jumps to order position x. Ours lands on x, as the format
// has it; AdPlug 2.3.3 also counts the jump as a pattern break and lands on
// x + 1. Up to and including the row with the jump both write the same.
TEST(HscPlayerVsAdplug, DxJumpLandsOnXWhereAdplugLandsOnePast) {
    for (int x : {0, 2, 3}) {
        SCOPED_TRACE("D" + std::to_string(x));
        const std::vector<uint8_t> image = JumpModule(static_cast<uint8_t>(0xD0 | x));
        ModuleFile file(image);
        ASSERT_FALSE(file.path().empty());
        SideBySide both;
        both.Start(image, file.path());
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        do {
            both.Tick();
            ASSERT_EQ(Describe(both.ours.log), Describe(both.theirs.log)) << "tick " << both.tick;
        } while (both.player.Row() != 0 && both.tick < 100);
        EXPECT_EQ(both.tick, 1 + 2 * kJumpRow) << "the jump's row plays on this tick at speed 2";

        EXPECT_EQ(both.player.OrderPosition(), x);
        EXPECT_EQ(both.player.Row(), 0);
        EXPECT_TRUE(both.player.SongEnded());
        EXPECT_FALSE(both.theirsPlaying);
        // The known difference, named: AdPlug one position further on.
        EXPECT_EQ(static_cast<int>(both.adplug.player->getorder()), x + 1)
            << "AdPlug's landing after Dx";
        EXPECT_EQ(static_cast<int>(both.adplug.player->getrow()), 0);
    }
}

// Past the landing the players agree again: ours with Dx plays, tick for
// tick, what AdPlug plays with D(x-1), over the first pass and well past
// it. So the landing position is the only difference.
TEST(HscPlayerVsAdplug, AfterADxJumpOursPlaysWhatAdplugPlaysWithTheJumpOneLower) {
    for (int x : {1, 2, 3}) {
        SCOPED_TRACE("D" + std::to_string(x));
        ModuleFile theirs(JumpModule(static_cast<uint8_t>(0xD0 | (x - 1))));
        ASSERT_FALSE(theirs.path().empty());
        CompareWithAdplug(JumpModule(static_cast<uint8_t>(0xD0 | x)), theirs.path());
    }
}

}  // namespace
}  // namespace tarnix
