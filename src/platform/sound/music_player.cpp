#include "platform/sound/private/music_player.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/sound/audio_libraries.h"
#include "platform/sound/module_renderer.h"
#include "platform/sound/sample_tap.h"
#include "platform/sound/sdl_audio.h"
#include "platform/sound/wav_writer.h"

namespace tarnix {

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
        if (device_) sdl_->CloseAudioDevice(device_);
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
            sdl_->LockAudioDevice(device_);
            renderer_->Start(image, size);
            sdl_->UnlockAudioDevice(device_);
            sdl_->PauseAudioDevice(device_, 0);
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
        // No sound output anywhere: as --audio=null, without SDL2.
        if (!SoundOutputMayExist()) {
            mode_ = HostOptions::Audio::Null;
            return kSinkRate;
        }
        StderrMuted muted;
        SignalsBlocked blocked;
        sdl_ = LoadSdlAudio();
        if (!sdl_) {
            mode_ = HostOptions::Audio::Null;
            return kSinkRate;
        }
        QuietAudioLibraries(*sdl_);
        const bool ours = !sdl_->WasInit(SDL_INIT_AUDIO);
        if (ours && sdl_->InitSubSystem(SDL_INIT_AUDIO) != 0) {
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
        device_ = sdl_->OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        if (device_ == 0 || have.freq < 8000 || have.freq > 192000) {
            if (device_) sdl_->CloseAudioDevice(device_);
            device_ = 0;
            mode_ = HostOptions::Audio::Null;
            // SDL's audio left running keeps a hot-plug thread awake ten
            // times a second for a device that will never be used.
            if (ours) sdl_->QuitSubSystem(SDL_INIT_AUDIO);
            return kSinkRate;
        }
        return have.freq;
    }

    static void SDLCALL Callback(void* user, Uint8* stream, int len) {
        auto* self = static_cast<AudioMusicPlayer*>(user);
        // Called with the device locked: Start and Stop lock it too.
        self->renderer_->Render(reinterpret_cast<int16_t*>(stream), len / 2);
        if (SampleTap tap = CurrentSampleTap())
            tap(reinterpret_cast<int16_t*>(stream), len / 2, self->renderer_->Rate());
    }

    void StopLocked() {
        if (!playing_) return;
        if (device_) {
            sdl_->LockAudioDevice(device_);
            renderer_->Stop();
            sdl_->UnlockAudioDevice(device_);
            sdl_->PauseAudioDevice(device_, 1);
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
            int64_t nextEvent = -1;
            // A tap on the samples (the console service's audio) makes the
            // null sink render sound too, at the file sink's pace.
            const SampleTap tap = CurrentSampleTap();
            {
                std::lock_guard<std::mutex> render(render_);
                while (due > 0) {
                    int n = static_cast<int>(std::min<int64_t>(due, 1024));
                    if (write || tap) {
                        renderer_->Render(buffer, n);
                        if (write) wav_.Append(buffer, n);
                        if (tap) tap(buffer, n, static_cast<int>(rate));
                    } else {
                        renderer_->Advance(n);
                    }
                    produced += n;
                    due -= n;
                }
                // On the sink's own count of samples since start.
                nextEvent = renderer_->NextEventSample();
                if (nextEvent >= 0)
                    nextEvent += produced - static_cast<int64_t>(renderer_->Sample());
            }
            lock.lock();
            if (write || tap) {
                // About one player tick (55 ms) a wake-up: the file keeps
                // its time from the clock above.
                wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return quit_; });
            } else if (nextEvent < 0) {
                // Nothing will play again: sleep until stopped.
                wake_.wait(lock, [this] { return quit_; });
            } else {
                // The null sink wakes only when the player has a row to
                // play: the ticks between rows change nothing.
                const int64_t atUs = (nextEvent + 1) * 1000000 / rate;
                wake_.wait_until(lock, start + std::chrono::microseconds(atUs),
                                 [this] { return quit_; });
            }
        }
    }

    HostOptions::Audio mode_;
    FmKind kind_;
    char path_[sizeof(HostOptions::audioPath)] = {};
    OplChip* chip_;
    std::unique_ptr<OplChip> ownChip_;
    std::unique_ptr<ModuleRenderer> renderer_;
    const SdlAudio* sdl_ = nullptr;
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

std::unique_ptr<MusicPlayer> CreateAudioMusicPlayer(const HostOptions& options, OplChip* chip) {
    return std::make_unique<AudioMusicPlayer>(options, chip);
}

}  // namespace tarnix
