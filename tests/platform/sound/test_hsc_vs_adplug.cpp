// Our HSC player against AdPlug's ChscPlayer on the real modules: the same
// register writes, in the same order, tick by tick, over the song's first
// full pass.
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

// Plays the module with both players until AdPlug reports the song over
// (or ours reaches order position stopAt), comparing every tick's writes.
void CompareWithAdplug(const std::string& path, int stopAt = 51) {
    std::vector<uint8_t> image = ReadFile(path);
    ASSERT_FALSE(image.empty());

    AdplugRecorder theirs;
    AdplugHsc adplug(&theirs);
    CProvider_Filesystem files;
    ASSERT_TRUE(adplug.player->load(path, files));

    OurRecorder ours;
    HscPlayer player(ours);
    player.Start(image.data(), static_cast<uint32_t>(image.size()));
    ASSERT_EQ(Describe(ours.log), Describe(theirs.log)) << "at start";

    int tick = 0;
    bool theirsPlaying = true;
    int ticksWithWrites = 0;
    while (theirsPlaying && tick < 200000 && player.OrderPosition() < stopAt) {
        ++tick;
        theirs.log.clear();
        ours.log.clear();
        theirsPlaying = adplug.player->update();
        player.Tick();
        ASSERT_EQ(Describe(ours.log), Describe(theirs.log)) << "tick " << tick;
        ASSERT_EQ(player.SongEnded(), !theirsPlaying) << "tick " << tick;
        if (!ours.log.empty()) ++ticksWithWrites;
    }
    if (stopAt > 50) {
        EXPECT_FALSE(theirsPlaying) << "song never came round";
    }
    EXPECT_GT(ticksWithWrites, 8) << "too little music to compare";
    std::printf("[          ] %s: %d ticks\n", std::filesystem::path(path).filename().c_str(), tick);
}

TEST(HscPlayerVsAdplug, SameRegisterWritesEveryTickOverTheFirstPass) {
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
