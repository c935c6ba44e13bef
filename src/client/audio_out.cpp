#include "client/audio_out.h"

#include <SDL.h>

namespace tarnix::client {

AudioOut::~AudioOut() {
    if (device_) SDL_CloseAudioDevice(device_);
    if (device_ || failed_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool AudioOut::Open(uint32_t rate) {
    if (device_) {
        SDL_CloseAudioDevice(device_);
        device_ = 0;
    } else if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        failed_ = true;
        return false;
    }
    SDL_AudioSpec want{}, have{};
    want.freq = static_cast<int>(rate);
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 1024;
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!device_) {
        failed_ = true;
        return false;
    }
    rate_ = rate;
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

void AudioOut::Play(uint32_t rate, const std::vector<int16_t>& samples) {
    if (failed_) return;
    if ((!device_ || rate != rate_) && !Open(rate)) return;
    // More than a quarter of a second waiting: drop this frame.
    const uint32_t queued = SDL_GetQueuedAudioSize(device_) / 2;
    if (queued > rate_ / 4) return;
    SDL_QueueAudio(device_, samples.data(), static_cast<Uint32>(samples.size() * 2));
}

}  // namespace tarnix::client
