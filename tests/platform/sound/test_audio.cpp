// What comes out of the speaker: renders of the bundled and the real
// modules, against adplay's rendering with the same FM core, and the music
// player's sinks, quiet on the sysop's terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound/module_renderer.h"
#include "platform/sound/private/music_player.h"
#include "platform/sound/wav_writer.h"
#include "platform/sound/sound_host.h"

namespace tarnix {
namespace {

using Samples = std::vector<int16_t>;

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::vector<uint8_t> data;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return data;
    uint8_t buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    return data;
}

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

struct Wav {
    bool ok = false;
    uint32_t rate = 0;
    Samples samples;
};

// A 16-bit mono PCM file with the plain 44-byte header, as we and adplay
// write them; ok only when the header's sizes agree with the file.
Wav ReadWav(const std::string& path) {
    Wav w;
    std::vector<uint8_t> d = ReadBytes(path);
    if (d.size() < 44 || std::memcmp(d.data(), "RIFF", 4) != 0 || std::memcmp(d.data() + 8, "WAVEfmt ", 8) != 0 ||
        std::memcmp(d.data() + 36, "data", 4) != 0)
        return w;
    if (Le32(&d[4]) != d.size() - 8 || Le32(&d[40]) != d.size() - 44) return w;
    if (d[22] != 1 || d[34] != 16) return w;
    w.rate = Le32(&d[24]);
    w.samples.resize((d.size() - 44) / 2);
    for (size_t i = 0; i < w.samples.size(); ++i)
        w.samples[i] = static_cast<int16_t>(d[44 + 2 * i] | d[45 + 2 * i] << 8);
    w.ok = true;
    return w;
}

std::string Asset(const char* name) { return std::string(TARNIX_SOURCE_DIR) + "/assets/" + name; }

Samples Render(const std::vector<uint8_t>& image, FmKind kind, double seconds, int rate = 44100) {
    OplChip chip;
    ModuleRenderer renderer(chip, kind, rate);
    renderer.Start(image.data(), static_cast<uint32_t>(image.size()));
    Samples out(static_cast<size_t>(seconds * rate));
    renderer.Render(out.data(), static_cast<int>(out.size()));
    return out;
}

int Peak(const Samples& s) {
    int peak = 0;
    for (int16_t v : s) peak = std::max(peak, std::abs(static_cast<int>(v)));
    return peak;
}

double Rms(const Samples& s) {
    double sum = 0;
    for (int16_t v : s) sum += static_cast<double>(v) * v;
    return s.empty() ? 0 : std::sqrt(sum / static_cast<double>(s.size()));
}

// The silent sink sleeps from one played row to the next: the renderer
// names the sample of the next row, and nothing reaches the chip between.
TEST(ModuleRender, ChipChangesOnlyAtTheNextEventSample) {
    std::vector<uint8_t> image = ReadBytes(Asset("tarnix.hsc"));
    ASSERT_FALSE(image.empty());
    OplChip chip;
    ModuleRenderer renderer(chip, FmKind::Dosbox, 44100);
    renderer.Start(image.data(), static_cast<uint32_t>(image.size()));
    auto registers = [&chip] {
        std::vector<uint8_t> r;
        for (int reg = 0; reg < 256; ++reg) r.push_back(chip.Register(static_cast<uint8_t>(reg)));
        return r;
    };
    int changes = 0;
    for (int event = 0; event < 40; ++event) {
        int64_t next = renderer.NextEventSample();
        ASSERT_GE(next, static_cast<int64_t>(renderer.Sample()));
        std::vector<uint8_t> before = registers();
        // Up to the event sample: not a register changes.
        renderer.Advance(static_cast<int>(next - static_cast<int64_t>(renderer.Sample())));
        EXPECT_EQ(registers(), before) << "event " << event;
        renderer.Advance(1);
        if (registers() != before) ++changes;
        EXPECT_GT(renderer.NextEventSample(), next);
    }
    EXPECT_GT(changes, 3);  // the rows did play
    renderer.Stop();
    EXPECT_EQ(renderer.NextEventSample(), -1);
}

TEST(ModuleRender, BundledModulesSoundAndDoNotClip) {
    for (const char* name : {"tarnix.hsc", "short.hsc", "long.hsc"}) {
        std::vector<uint8_t> image = ReadBytes(Asset(name));
        ASSERT_FALSE(image.empty()) << name;
        for (FmKind kind : {FmKind::Nuked, FmKind::Dosbox}) {
            SCOPED_TRACE(std::string(name) + (kind == FmKind::Nuked ? " nuked" : " dosbox"));
            Samples s = Render(image, kind, 20);
            EXPECT_GT(Rms(s), 500.0);
            EXPECT_LT(Peak(s), 32000) << "headroom below full scale";
            // Sound all through: no second of the first twenty is silent.
            for (size_t at = 0; at + 44100 <= s.size(); at += 44100)
                EXPECT_GT(Rms(Samples(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at) + 44100)),
                          100.0)
                    << "second " << at / 44100;
        }
    }
}

TEST(ModuleRender, IsTheSameFileEveryRun) {
    std::vector<uint8_t> image = ReadBytes(Asset("tarnix.hsc"));
    ASSERT_FALSE(image.empty());
    std::string dir = ::testing::TempDir();
    for (FmKind kind : {FmKind::Nuked, FmKind::Dosbox}) {
        std::vector<uint8_t> files[2];
        for (int run = 0; run < 2; ++run) {
            std::string path = dir + "/tarnix_render_" + std::to_string(run) + ".wav";
            Samples s = Render(image, kind, 8);
            WavWriter wav;
            ASSERT_TRUE(wav.Open(path.c_str(), 44100));
            wav.Append(s.data(), static_cast<int>(s.size()));
            wav.Finish();
            files[run] = ReadBytes(path);
            std::remove(path.c_str());
        }
        ASSERT_EQ(files[0].size(), 44u + 2u * 8u * 44100u);
        EXPECT_TRUE(files[0] == files[1]);
    }
}

// Mean absolute difference of the two RMS envelopes (windows of 50 ms)
// relative to the reference's mean envelope. adplay ticks its players at
// the refresh rate they report, 18.2 Hz for HSC, where we tick at the PC
// timer's 18.2065 Hz: the reference is read on our time line.
double EnvelopeDifference(const Samples& ours, const Samples& reference, double seconds) {
    constexpr int kWindow = 2205;
    const double warp = (1193182.0 / 65536.0) / 18.2;
    double diff = 0, total = 0;
    for (size_t at = 0; at + kWindow <= static_cast<size_t>(seconds * 44100); at += kWindow) {
        size_t theirs = static_cast<size_t>(static_cast<double>(at) * warp);
        if (theirs + kWindow > reference.size() || at + kWindow > ours.size()) break;
        double a = 0, b = 0;
        for (int i = 0; i < kWindow; ++i) {
            a += static_cast<double>(ours[at + i]) * ours[at + i];
            b += static_cast<double>(reference[theirs + i]) * reference[theirs + i];
        }
        diff += std::fabs(std::sqrt(a / kWindow) - std::sqrt(b / kWindow));
        total += std::sqrt(b / kWindow);
    }
    return total > 0 ? diff / total : 1.0;
}

TEST(ModuleRender, MatchesAdplayWithTheDosboxCore) {
    if (std::system("command -v adplay >/dev/null 2>&1") != 0) GTEST_SKIP() << "adplay is not installed";
    std::vector<std::string> modules;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(TARNIX_MODULES_DIR, ec)) modules.push_back(e.path());
    if (modules.empty()) GTEST_SKIP() << "no modules in " << TARNIX_MODULES_DIR;
    std::sort(modules.begin(), modules.end());

    // Within 5% over the first 20 seconds (or the first pass, when shorter);
    // what this measures between the same core's renders is 0.5-2%, from
    // adplay's ticks falling on 4-sample steps.
    constexpr double kTolerance = 0.05;
    // Of this process alone: other test runs may share the temporary folder.
    const std::string out = ::testing::TempDir() + "/adplay_reference_" + std::to_string(::getpid()) + ".wav";
    for (const std::string& path : modules) {
        SCOPED_TRACE(path);
        std::string command = "adplay -O disk -d '" + out + "' -e woody --mono --16bit -f 44100 -o -q '" + path +
                              "' </dev/null >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        Wav reference = ReadWav(out);
        std::remove(out.c_str());
        ASSERT_TRUE(reference.ok);
        ASSERT_EQ(reference.rate, 44100u);
        double seconds = std::min(20.0, static_cast<double>(reference.samples.size()) / 44100.0 / 1.001 - 0.1);
        ASSERT_GT(seconds, 3.0);
        Samples ours = Render(ReadBytes(path), FmKind::Dosbox, seconds);
        double difference = EnvelopeDifference(ours, reference.samples, seconds);
        std::printf("[          ] %s: envelope difference %.2f%% over %.1f s\n",
                    std::filesystem::path(path).filename().c_str(), 100 * difference, seconds);
        EXPECT_LT(difference, kTolerance);
        EXPECT_NEAR(Rms(ours) / Rms(Samples(reference.samples.begin(),
                                            reference.samples.begin() + static_cast<long>(ours.size()))),
                    1.0, 0.05);
    }
}

// ---------------------------------------------------------- music player

bool AnyKeyOn(OplChip& chip) {
    for (int ch = 0; ch < 9; ++ch)
        if (chip.Register(static_cast<uint8_t>(0xB0 + ch)) & 0x20) return true;
    return false;
}

bool AllSilenced(OplChip& chip) {
    const uint8_t ops[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};
    for (int ch = 0; ch < 9; ++ch) {
        if (chip.Register(static_cast<uint8_t>(0xB0 + ch)) & 0x20) return false;
        if ((chip.Register(static_cast<uint8_t>(0x43 + ops[ch])) & 0x3F) != 0x3F) return false;
    }
    return true;
}

// Waits (generously) for the background player to key a note on.
bool WaitForKeyOn(OplChip& chip) {
    for (int i = 0; i < 300; ++i) {
        if (AnyKeyOn(chip)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(MusicPlayerSinks, NullSinkPlaysInTheBackgroundAndStopsSilent) {
    std::vector<uint8_t> image = ReadBytes(Asset("tarnix.hsc"));
    ASSERT_FALSE(image.empty());
    HostOptions options;
    options.audio = HostOptions::Audio::Null;
    OplChip chip;
    std::unique_ptr<MusicPlayer> music = CreateAudioMusicPlayer(options, &chip);
    music->Stop();  // idle: nothing
    EXPECT_FALSE(music->Playing());

    music->Start(image.data(), static_cast<uint32_t>(image.size()), 0, 1);
    EXPECT_TRUE(music->Playing());
    EXPECT_TRUE(WaitForKeyOn(chip));
    music->Stop();
    EXPECT_FALSE(music->Playing());
    EXPECT_TRUE(AllSilenced(chip));
    music->Stop();

    // Started again, and on an image with nothing to play.
    music->Start(image.data(), static_cast<uint32_t>(image.size()), 0, 1);
    EXPECT_TRUE(WaitForKeyOn(chip));
    music->Start(image.data(), 1, 0, 1);
    // A window in which no note may sound, so a short fixed one.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(AnyKeyOn(chip));
    music.reset();  // stops it
    EXPECT_TRUE(AllSilenced(chip));
}

TEST(MusicPlayerSinks, WavSinkWritesWhatItPlayed) {
    std::vector<uint8_t> image = ReadBytes(Asset("tarnix.hsc"));
    ASSERT_FALSE(image.empty());
    std::string path = ::testing::TempDir() + "/tarnix_sink.wav";
    HostOptions options;
    options.audio = HostOptions::Audio::Wav;
    std::snprintf(options.audioPath, sizeof options.audioPath, "%s", path.c_str());
    options.fmDosbox = true;
    std::unique_ptr<PortIo> ports = CreateOplPorts(options);
    OplChip& chip = *dynamic_cast<OplChip*>(ports.get());
    std::unique_ptr<MusicPlayer> music = CreateMusicPlayer(options, ports.get());
    music->Start(image.data(), static_cast<uint32_t>(image.size()), 0, 1);
    EXPECT_TRUE(WaitForKeyOn(chip));
    // The sink writes at the wall clock's pace: wait until the file holds
    // over half a second of samples.
    auto written = [&] {
        std::error_code error;
        const auto n = std::filesystem::file_size(path, error);
        return error ? 0 : n;
    };
    for (int i = 0; i < 1000 && written() < 44 + 44100; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    music->Stop();
    Wav wav = ReadWav(path);
    ASSERT_TRUE(wav.ok) << "header fixed up on Stop";
    EXPECT_EQ(wav.rate, 44100u);
    EXPECT_GT(wav.samples.size(), 44100u / 4);
    EXPECT_GT(Rms(wav.samples), 300.0);
    // What it wrote is what the renderer makes, sample for sample.
    Samples offline = Render(image, FmKind::Dosbox, static_cast<double>(wav.samples.size()) / 44100.0 + 0.01);
    offline.resize(wav.samples.size());
    EXPECT_TRUE(offline == wav.samples);
    music.reset();
    std::remove(path.c_str());
}

// The sysop's terminal is the door's screen: looking for a sound device
// on a machine that may have none must print nothing there.
TEST(MusicPlayerSinks, AutoDeviceSearchPrintsNothingOnTheTerminal) {
    std::vector<uint8_t> image = ReadBytes(Asset("tarnix.hsc"));
    ASSERT_FALSE(image.empty());
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        unsetenv("SDL_AUDIODRIVER");
        HostOptions options;
        OplChip chip;
        std::unique_ptr<MusicPlayer> music = CreateAudioMusicPlayer(options, &chip);
        music->Start(image.data(), static_cast<uint32_t>(image.size()), 0, 1);
        bool played = WaitForKeyOn(chip);
        music->Stop();
        music->Start(image.data(), static_cast<uint32_t>(image.size()), 0, 1);
        music->Stop();
        _exit(played && AllSilenced(chip) ? 0 : 3);
    }
    std::string printed;
    char buf[512];
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        printed.append(buf, static_cast<size_t>(n));
    }
    close(master);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "played and stopped";
    EXPECT_EQ(printed, "");
}

}  // namespace
}  // namespace tarnix
