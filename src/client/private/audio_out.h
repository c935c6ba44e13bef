// The page's music on the client machine's sound device: audio frames
// from the service go into a short ring that the device's callback plays;
// frames that would run more than a quarter of a second ahead are dropped,
// so the sound stays close to the screen. SDL2 is loaded on the first
// frame; no library or no device: silently nothing.
#pragma once

#include <cstdint>
#include <vector>

#include <SDL.h>

namespace tarnix {
struct SdlAudio;
}

namespace tarnix::client {

class AudioOut {
public:
    ~AudioOut();
    void Play(uint32_t rate, const std::vector<int16_t>& samples);
    // No library or no device: nothing will ever play.
    bool Failed() const { return failed_; }

private:
    static void SDLCALL Callback(void* user, Uint8* stream, int len);
    bool Open(uint32_t rate);
    void Close();

    const SdlAudio* sdl_ = nullptr;
    SDL_AudioDeviceID device_ = 0;
    uint32_t rate_ = 0;
    bool failed_ = false;
    // The ring, guarded by the device's lock.
    std::vector<int16_t> ring_;
    size_t head_ = 0;
    size_t count_ = 0;
};

}  // namespace tarnix::client
