// The sound card and the module file on the real binary: no chip, modules
// that cannot be opened, the silent switch, and the music itself.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pty_harness.h"

namespace tarnix::test {
namespace {

const std::string kPaging = "PaGiNG SySoP Please WaiT , PReSS ENTER To ABoRT CHAT";
std::string Module() { return std::string(SourceDir()) + "/assets/tarnix.hsc"; }

ExitResult RunDoor(PtyProcess& p, std::vector<std::string> args) {
    SpawnOptions o;
    o.args = std::move(args);
    if (!p.Start(o)) return ExitResult{};
    return p.WaitExit();
}

TEST(SoundE2E, NoChipComesBeforeTheArguments) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--opl=none"},
          std::vector<std::string>{"--opl=none", "1", "1", "1", "x", "YES"}}) {
        PtyProcess p;
        ExitResult r = RunDoor(p, args);
        EXPECT_TRUE(r.exited && r.code == 1) << r.Describe();
        EXPECT_EQ(p.RowText(1), "\xe2\x96\xa0 No Adlib compatible sound card present.") << p.Dump();
        EXPECT_EQ(p.Dump().find("TARNIX v1.0"), std::string::npos);  // not the usage screen
        EXPECT_TRUE(p.TermiosUnchanged());
    }
}

TEST(SoundE2E, ModuleThatCannotBeOpened) {
    for (const char* module : {"/nonexistent/page.hsc", "/tmp"}) {
        SCOPED_TRACE(module);
        PtyProcess p;
        ExitResult r = RunDoor(p, {"--audio=null", "1", "0", "1", module});
        EXPECT_TRUE(r.exited && r.code == 1) << r.Describe();
        EXPECT_TRUE(p.Screen().Find("The filename you passed is NOT found...")) << p.Dump();
        EXPECT_FALSE(p.Screen().Find("PaGiNG")) << p.Dump();
    }
}

TEST(SoundE2E, SilentSwitchIgnoresTheModule) {
    PtyProcess p;
    SpawnOptions o;
    o.args = {"--audio=null", "1", "0", "1", "/nonexistent/page.hsc", "YES"};
    ASSERT_TRUE(p.Start(o));
    ASSERT_TRUE(p.WaitForRowText(0, kPaging)) << p.Dump();
    p.Send("\r");
    ExitResult r = p.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 55) << r.Describe();
}

// The WAV sink's file: its header's data size, and the loudest sample.
struct Wav {
    bool valid = false;
    uint32_t dataBytes = 0;
    int peak = 0;
};
Wav ReadWav(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string s = ss.str();
    Wav w;
    if (s.size() < 44 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0) return w;
    std::memcpy(&w.dataBytes, s.data() + 40, 4);
    w.valid = w.dataBytes == s.size() - 44;
    for (size_t i = 44; i + 1 < s.size(); i += 2) {
        int16_t v;
        std::memcpy(&v, s.data() + i, 2);
        w.peak = std::max(w.peak, std::abs(static_cast<int>(v)));
    }
    return w;
}

TEST(SoundE2E, TheDemoModulePlaysAndStopsAtTheEnd) {
    char dir[] = "/tmp/tarnix-sound-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    std::string wav = std::string(dir) + "/page.wav";
    PtyProcess p;
    SpawnOptions o;
    o.args = {"--audio=wav:" + wav, "1", "0", "1", Module()};
    ASSERT_TRUE(p.Start(o));
    ASSERT_TRUE(p.WaitForRowText(0, kPaging)) << p.Dump();
    EXPECT_EQ(p.PcAttr(0, 0) & 0x0F, 2);  // green
    ::usleep(1500 * 1000);
    p.Send("\r");
    ExitResult r = p.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 55) << r.Describe();
    Wav w = ReadWav(wav);
    EXPECT_TRUE(w.valid) << "the WAV file was not finished";
    EXPECT_GT(w.dataBytes, 44100u);  // at least half a second of 16-bit mono
    EXPECT_GT(w.peak, 1000);
    EXPECT_LT(w.peak, 32767);
    std::string cleanup = std::string("rm -rf ") + dir;
    EXPECT_EQ(std::system(cleanup.c_str()), 0);
}

// The sound library is loaded only when a sound device is to be opened:
// a door without one (--audio=null, a WAV file) pages without it.
TEST(SoundE2E, SoundLibraryIsLoadedOnlyForASoundDevice) {
    char dir[] = "/tmp/tarnix-sound-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    struct Case {
        std::string audio;
        std::vector<std::string> env;
        bool loaded;
    } cases[] = {
        {"--audio=null", {}, false},
        {"--audio=wav:" + std::string(dir) + "/page.wav", {}, false},
        {"--audio=auto", {"SDL_AUDIODRIVER=dummy"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.audio);
        PtyProcess p;
        SpawnOptions o;
        o.args = {c.audio, "1", "0", "1", Module()};
        o.env = c.env;
        ASSERT_TRUE(p.Start(o));
        ASSERT_TRUE(p.WaitForRowText(0, kPaging)) << p.Dump();
        ::usleep(100 * 1000);  // the music has started
        std::ifstream maps("/proc/" + std::to_string(p.Pid()) + "/maps");
        std::stringstream text;
        text << maps.rdbuf();
        EXPECT_EQ(text.str().find("libSDL2") != std::string::npos, c.loaded);
        p.Send("\r");
        ExitResult r = p.WaitExit();
        EXPECT_TRUE(r.exited && r.code == 55) << r.Describe();
    }
    std::string cleanup = std::string("rm -rf ") + dir;
    EXPECT_EQ(std::system(cleanup.c_str()), 0);
}

}  // namespace
}  // namespace tarnix::test
