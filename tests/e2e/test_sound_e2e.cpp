// The sound card and the module file on the real binary: no chip, modules
// that cannot be opened, the silent switch, and the music itself.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_util.h"
#include "support/pty_harness.h"

namespace tarnix::test {
namespace {

using e2e::TempDir;
using e2e::WaitUntil;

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
    ASSERT_TRUE(p.WaitForRowText(1, "PaGiNG :")) << p.Dump();  // the page's loop runs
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
    // The module plays until the file holds over half a second of sound
    // (the WAV sink runs at the wall clock's pace).
    ASSERT_TRUE(WaitUntil([&] {
        struct stat st {};
        return ::stat(wav.c_str(), &st) == 0 && st.st_size > 44 + 2 * 44100 &&
               ReadWav(wav).peak > 1000;
    }));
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
        auto mapsSdl = [&] {
            std::ifstream maps("/proc/" + std::to_string(p.Pid()) + "/maps");
            std::stringstream text;
            text << maps.rdbuf();
            return text.str().find("libSDL2") != std::string::npos;
        };
        // Where it is loaded, once the music has started; where not, not in
        // a short window after the page began (nothing to wait for).
        if (c.loaded)
            WaitUntil(mapsSdl);
        else
            ::usleep(100 * 1000);
        EXPECT_EQ(mapsSdl(), c.loaded);
        p.Send("\r");
        ExitResult r = p.WaitExit();
        EXPECT_TRUE(r.exited && r.code == 55) << r.Describe();
    }
    std::string cleanup = std::string("rm -rf ") + dir;
    EXPECT_EQ(std::system(cleanup.c_str()), 0);
}

// The door's threads by name, and whether SDL2 is mapped.
struct ProcessLook {
    std::vector<std::string> threads;
    bool sdl = false;
};
ProcessLook Look(pid_t pid) {
    ProcessLook look;
    const std::string base = "/proc/" + std::to_string(pid);
    if (DIR* d = ::opendir((base + "/task").c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(base + "/task/" + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            look.threads.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(look.threads.begin(), look.threads.end());
    std::ifstream maps(base + "/maps");
    std::stringstream text;
    text << maps.rdbuf();
    look.sdl = text.str().find("libSDL2") != std::string::npos;
    return look;
}

// A paging door whose music has started (the null sink's thread runs).
bool StartPaging(PtyProcess& p, const std::string& audio, std::vector<std::string> env) {
    SpawnOptions o;
    o.args = {audio, "1", "0", "1", Module()};
    o.env = std::move(env);
    if (!p.Start(o)) return false;
    // The page's loop is running: an Enter typed before it would be read as
    // typed ahead, not as the sysop's answer.
    return p.WaitForRowText(1, "PaGiNG :") &&
           WaitUntil([&] { return Look(p.Pid()).threads.size() >= 2; });
}

// A sound output this machine has outside any one user's session.
bool MachineHasSoundOutput() {
    auto exists = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    };
    bool found = false;
    if (DIR* d = ::opendir("/dev/snd")) {
        while (dirent* e = ::readdir(d)) found = found || std::strncmp(e->d_name, "pcmC", 4) == 0;
        ::closedir(d);
    }
    std::ifstream pulse("/etc/pulse/client.conf");
    std::string line;
    while (std::getline(pulse, line)) found = found || line.rfind("default-server", 0) == 0;
    if (DIR* d = ::opendir("/dev/shm")) {
        while (dirent* e = ::readdir(d)) found = found || std::strncmp(e->d_name, "jack", 4) == 0;
        ::closedir(d);
    }
    return found || exists("/etc/asound.conf") || exists("/run/pulse/native") ||
           exists("/run/user/" + std::to_string(::getuid()) + "/pulse/native") ||
           exists("/run/user/" + std::to_string(::getuid()) + "/pipewire-0");
}

// With the default --audio=auto on a machine with no sound output, the
// door is the --audio=null door: SDL2 never loaded, no thread of its own
// (its ALSA hot-plug thread would wake ten times a second for good).
TEST(SoundE2E, AutoWithNoSoundOutputIsTheNullDoor) {
    if (MachineHasSoundOutput()) GTEST_SKIP() << "this machine has a sound output";
    TempDir home;
    const std::vector<std::string> env = {
        "-SDL_AUDIODRIVER", "-AUDIODEV", "-PULSE_SERVER", "-ALSA_CONFIG_PATH",
        "-JACK_DEFAULT_SERVER", "-AUDIODEVICE", "HOME=" + home.Path(),
        "XDG_RUNTIME_DIR=" + home.Path()};
    PtyProcess null, autoDoor;
    ASSERT_TRUE(StartPaging(null, "--audio=null", env)) << null.Dump();
    ASSERT_TRUE(StartPaging(autoDoor, "--audio=auto", env)) << autoDoor.Dump();
    const ProcessLook a = Look(autoDoor.Pid()), n = Look(null.Pid());
    EXPECT_FALSE(a.sdl) << "SDL2 loaded with no sound output";
    EXPECT_EQ(a.threads, n.threads);
    for (PtyProcess* p : {&null, &autoDoor}) {
        p->Send("\r");
        ExitResult r = p->WaitExit();
        EXPECT_TRUE(r.exited && r.code == 55) << r.Describe();
    }
}

// A driver named outright (SDL_AUDIODRIVER=alsa) that finds no device: the
// door pages into the null sink and SDL's audio is shut again, its
// hot-plug thread with it.
TEST(SoundE2E, AutoThatFindsNoDeviceLeavesNoSoundThreadRunning) {
    if (MachineHasSoundOutput()) GTEST_SKIP() << "this machine has a sound output";
    PtyProcess p;
    ASSERT_TRUE(StartPaging(p, "--audio=auto", {"SDL_AUDIODRIVER=alsa"})) << p.Dump();
    // The door's own two threads (the main one, the null sink's), and no
    // SDL thread beside them.
    EXPECT_TRUE(WaitUntil([&] {
        const ProcessLook look = Look(p.Pid());
        for (const std::string& t : look.threads)
            if (t.rfind("SDL", 0) == 0) return false;
        return look.threads.size() == 2;
    }, 3000)) << "an SDL thread is still running";
    p.Send("\r");
    ExitResult r = p.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 55) << r.Describe() << p.Dump();
}

}  // namespace
}  // namespace tarnix::test
