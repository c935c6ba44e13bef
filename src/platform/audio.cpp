#include "platform/audio.h"

#include <SDL.h>
#include <adplug/nemuopl.h>
#include <adplug/wemuopl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

namespace tarnix {

// ------------------------------------------------------------------ FmCore

FmCore::FmCore(FmKind kind, int rate) : rate_(rate) {
    if (kind == FmKind::Dosbox) {
        core_ = std::make_unique<CWemuopl>(rate, true, false);
    } else {
        core_ = std::make_unique<CNemuopl>(rate);
        stereo_ = true;
    }
}

FmCore::~FmCore() = default;

void FmCore::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    core_->init();
}

void FmCore::Write(uint8_t reg, uint8_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    core_->write(reg, value);
}

void FmCore::Render(int16_t* out, int frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stereo_) {
        core_->update(out, frames);
        return;
    }
    // An OPL2 program drives both halves of the OPL3's output alike.
    int16_t pairs[2 * 512];
    while (frames > 0) {
        int n = std::min(frames, 512);
        core_->update(pairs, n);
        for (int i = 0; i < n; ++i) out[i] = pairs[2 * i];
        out += n;
        frames -= n;
    }
}

// ---------------------------------------------------------- ModuleRenderer

ModuleRenderer::ModuleRenderer(OplChip& chip, FmKind kind, int rate)
    : chip_(chip), core_(kind, rate), player_(chip), rate_(rate) {
    chip_.SetSink(&core_);
}

ModuleRenderer::~ModuleRenderer() { chip_.SetSink(nullptr); }

void ModuleRenderer::Start(const uint8_t* image, uint32_t size) {
    player_.Start(image, size);
    playing_ = true;
    sample_ = 0;
    ticks_ = 0;
}

void ModuleRenderer::Stop() {
    if (!playing_) return;
    player_.Silence();
    playing_ = false;
}

// Tick k falls on the first sample at or after k * 65536 / 1193182 s.
uint64_t ModuleRenderer::NextTickSample() const {
    return (ticks_ * 65536u * static_cast<uint64_t>(rate_) + 1193181u) / 1193182u;
}

void ModuleRenderer::Run(int16_t* out, int frames) {
    while (frames > 0) {
        int n = frames;
        if (playing_) {
            uint64_t next = NextTickSample();
            while (sample_ >= next) {
                player_.Tick();
                ++ticks_;
                next = NextTickSample();
            }
            n = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(frames), next - sample_));
        }
        if (out) {
            core_.Render(out, n);
            out += n;
        }
        sample_ += static_cast<uint64_t>(n);
        frames -= n;
    }
}

void ModuleRenderer::Render(int16_t* out, int frames) { Run(out, frames); }

void ModuleRenderer::Advance(int frames) { Run(nullptr, frames); }

// --------------------------------------------------------------- WavWriter

namespace {
void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}
void WavHeader(uint8_t* h, int rate, uint32_t dataBytes) {
    std::memcpy(h, "RIFF", 4);
    Put32(h + 4, 36 + dataBytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 16);
    Put16(h + 20, 1);  // PCM
    Put16(h + 22, 1);  // mono
    Put32(h + 24, static_cast<uint32_t>(rate));
    Put32(h + 28, static_cast<uint32_t>(rate) * 2);
    Put16(h + 32, 2);
    Put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    Put32(h + 40, dataBytes);
}
}  // namespace

bool WavWriter::Open(const char* path, int rate) {
    Finish();
    file_ = std::fopen(path, "wb");
    if (!file_) return false;
    dataBytes_ = 0;
    uint8_t header[44];
    WavHeader(header, rate, 0);
    std::fwrite(header, 1, sizeof header, file_);
    return true;
}

void WavWriter::Append(const int16_t* samples, int count) {
    if (!file_ || count <= 0) return;
    uint8_t bytes[2 * 1024];
    while (count > 0) {
        int n = std::min(count, 1024);
        for (int i = 0; i < n; ++i) Put16(bytes + 2 * i, static_cast<uint16_t>(samples[i]));
        dataBytes_ += static_cast<uint32_t>(std::fwrite(bytes, 1, static_cast<size_t>(2 * n), file_));
        samples += n;
        count -= n;
    }
}

void WavWriter::Finish() {
    if (!file_) return;
    uint8_t sizes[4];
    Put32(sizes, 36 + dataBytes_);
    std::fseek(file_, 4, SEEK_SET);
    std::fwrite(sizes, 1, 4, file_);
    Put32(sizes, dataBytes_);
    std::fseek(file_, 40, SEEK_SET);
    std::fwrite(sizes, 1, 4, file_);
    std::fclose(file_);
    file_ = nullptr;
}

// ------------------------------------------------------ quiet audio libraries

namespace {
void SDLCALL NoLog(void*, int, SDL_LogPriority, const char*) {}
extern "C" void NoAlsaError(const char*, int, const char*, int, const char*, ...) {}
extern "C" void NoJackMessage(const char*) {}

// The terminal is the sysop's screen: while the sound libraries look for a
// device (and print what they did not find), standard error goes nowhere.
class StderrMuted {
public:
    StderrMuted() {
        std::fflush(stderr);
        saved_ = dup(2);
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, 2);
            close(null);
        }
    }
    ~StderrMuted() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, 2);
            close(saved_);
        }
    }

private:
    int saved_ = -1;
};

// Threads that make sound take no signals: the door's handlers run on the
// main thread, where its waits wake for them.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &saved_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

private:
    sigset_t saved_;
};
}  // namespace

void QuietAudioLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_LogSetOutputFunction(NoLog, nullptr);
        // SDL loads ALSA (and JACK) itself; the same library instance gets
        // our silent error handlers first. The handles are kept for good.
        using AlsaHandler = void (*)(const char*, int, const char*, int, const char*, ...);
        if (void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL)) {
            auto set = reinterpret_cast<int (*)(AlsaHandler)>(dlsym(alsa, "snd_lib_error_set_handler"));
            if (set) set(NoAlsaError);
        }
        if (void* jack = dlopen("libjack.so.0", RTLD_NOW | RTLD_GLOBAL | RTLD_NOLOAD)) {
            using JackHandler = void (*)(const char*);
            auto setError = reinterpret_cast<void (*)(JackHandler)>(dlsym(jack, "jack_set_error_function"));
            auto setInfo = reinterpret_cast<void (*)(JackHandler)>(dlsym(jack, "jack_set_info_function"));
            if (setError) setError(NoJackMessage);
            if (setInfo) setInfo(NoJackMessage);
        }
    });
}

// --------------------------------------------------------- the music player

namespace {

constexpr int kDeviceRate = 44100;
constexpr int kSinkRate = 44100;

class AudioMusicPlayer : public MusicPlayer {
public:
    AudioMusicPlayer(const HostOptions& options, OplChip* chip)
        : mode_(options.audio), kind_(options.fmDosbox ? FmKind::Dosbox : FmKind::Nuked), chip_(chip) {
        std::memcpy(path_, options.audioPath, sizeof path_);
        path_[sizeof path_ - 1] = 0;
        if (!chip_) {
            ownChip_ = std::make_unique<OplChip>();
            chip_ = ownChip_.get();
            mode_ = HostOptions::Audio::Null;
        }
    }

    ~AudioMusicPlayer() override {
        Stop();
        if (device_) SDL_CloseAudioDevice(device_);
    }

    void Start(const uint8_t* image, uint32_t size, uint8_t polled, uint8_t exclusive) override {
        // Polled play and passing the tick on belong to the DOS tick hook;
        // here the player always runs by itself and nothing shares its tick.
        (void)polled;
        (void)exclusive;
        std::lock_guard<std::mutex> control(control_);
        StopLocked();
        Prepare();
        if (device_) {
            SDL_LockAudioDevice(device_);
            renderer_->Start(image, size);
            SDL_UnlockAudioDevice(device_);
            SDL_PauseAudioDevice(device_, 0);
        } else {
            {
                std::lock_guard<std::mutex> lock(render_);
                renderer_->Start(image, size);
            }
            if (mode_ == HostOptions::Audio::Wav) wav_.Open(path_, renderer_->Rate());
            quit_ = false;
            SignalsBlocked blocked;
            thread_ = std::thread([this] { SinkLoop(); });
        }
        playing_ = true;
    }

    void Stop() override {
        std::lock_guard<std::mutex> control(control_);
        StopLocked();
    }

    bool Playing() const override { return playing_; }

private:
    void Prepare() {
        if (renderer_) return;
        int rate = kSinkRate;
        if (mode_ == HostOptions::Audio::Auto) rate = OpenDevice();
        renderer_ = std::make_unique<ModuleRenderer>(*chip_, kind_, rate);
    }

    // Open the default output device; its rate, or the sink's when none
    // can be had (the player then runs into the null sink).
    int OpenDevice() {
        QuietAudioLibraries();
        StderrMuted muted;
        SignalsBlocked blocked;
        if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            mode_ = HostOptions::Audio::Null;
            return kSinkRate;
        }
        SDL_AudioSpec want{};
        SDL_AudioSpec have{};
        want.freq = kDeviceRate;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = 1024;
        want.callback = &AudioMusicPlayer::Callback;
        want.userdata = this;
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        if (device_ == 0 || have.freq < 8000 || have.freq > 192000) {
            if (device_) SDL_CloseAudioDevice(device_);
            device_ = 0;
            mode_ = HostOptions::Audio::Null;
            return kSinkRate;
        }
        return have.freq;
    }

    static void SDLCALL Callback(void* user, Uint8* stream, int len) {
        auto* self = static_cast<AudioMusicPlayer*>(user);
        // Called with the device locked: Start and Stop lock it too.
        self->renderer_->Render(reinterpret_cast<int16_t*>(stream), len / 2);
    }

    void StopLocked() {
        if (!playing_) return;
        if (device_) {
            SDL_LockAudioDevice(device_);
            renderer_->Stop();
            SDL_UnlockAudioDevice(device_);
            SDL_PauseAudioDevice(device_, 1);
        } else {
            {
                std::lock_guard<std::mutex> lock(state_);
                quit_ = true;
            }
            wake_.notify_all();
            if (thread_.joinable()) thread_.join();
            std::lock_guard<std::mutex> lock(render_);
            renderer_->Stop();
            wav_.Finish();
        }
        playing_ = false;
    }

    // The null and WAV sinks: run the renderer at the pace of the wall
    // clock, the null sink ticking only, the WAV sink writing its samples.
    void SinkLoop() {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point start = Clock::now();
        const bool write = mode_ == HostOptions::Audio::Wav;
        const int64_t rate = renderer_->Rate();
        int64_t produced = 0;
        int16_t buffer[1024];
        std::unique_lock<std::mutex> lock(state_);
        while (!quit_) {
            lock.unlock();
            int64_t elapsedUs =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
            int64_t due = elapsedUs * rate / 1000000 - produced;
            // After a stall (a suspended machine) the song goes on from
            // where it stood instead of racing to catch up.
            if (due > rate) {
                produced += due - rate / 10;
                due = rate / 10;
            }
            while (due > 0) {
                int n = static_cast<int>(std::min<int64_t>(due, 1024));
                {
                    std::lock_guard<std::mutex> render(render_);
                    if (write)
                        renderer_->Render(buffer, n);
                    else
                        renderer_->Advance(n);
                }
                if (write) wav_.Append(buffer, n);
                produced += n;
                due -= n;
            }
            lock.lock();
            // About one player tick (55 ms) a wake-up: the song keeps its
            // time from the clock above, and Stop wakes the thread at once.
            wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return quit_; });
        }
    }

    HostOptions::Audio mode_;
    FmKind kind_;
    char path_[sizeof(HostOptions::audioPath)] = {};
    OplChip* chip_;
    std::unique_ptr<OplChip> ownChip_;
    std::unique_ptr<ModuleRenderer> renderer_;
    SDL_AudioDeviceID device_ = 0;
    std::mutex control_;  // Start and Stop
    std::mutex render_;   // the renderer, between a sink thread and Start/Stop
    std::mutex state_;    // quit_
    std::condition_variable wake_;
    bool quit_ = false;
    std::thread thread_;
    WavWriter wav_;
    std::atomic<bool> playing_{false};
};

}  // namespace

MusicPlayer* CreateAudioMusicPlayer(const HostOptions& options, OplChip* chip) {
    return new AudioMusicPlayer(options, chip);
}

}  // namespace tarnix
