#include "client/private/audio_out.h"

#include <cstring>

#include "platform/sound/audio_libraries.h"
#include "platform/sound/sdl_audio.h"

namespace tarnix::client {

AudioOut::~AudioOut() { Close(); }

void AudioOut::Close() {
    if (device_) sdl_->CloseAudioDevice(device_);
    device_ = 0;
}

bool AudioOut::Open(uint32_t rate) {
    Close();
    if (!sdl_) {
        sdl_ = LoadSdlAudio();
        if (!sdl_) return false;
        // The terminal is the node's screen: SDL and the sound libraries it
        // loads print nothing on it and install no signal handlers.
        QuietAudioLibraries(*sdl_);
    }
    StderrMuted muted;
    SignalsBlocked blocked;
    if (!sdl_->WasInit(SDL_INIT_AUDIO) && sdl_->InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    SDL_AudioSpec want{}, have{};
    want.freq = static_cast<int>(rate);
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 1024;
    want.callback = &AudioOut::Callback;
    want.userdata = this;
    device_ = sdl_->OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!device_) return false;
    rate_ = rate;
    ring_.assign(rate / 4, 0);
    head_ = count_ = 0;
    sdl_->PauseAudioDevice(device_, 0);
    return true;
}

void SDLCALL AudioOut::Callback(void* user, Uint8* stream, int len) {
    auto* self = static_cast<AudioOut*>(user);
    auto* out = reinterpret_cast<int16_t*>(stream);
    const size_t want = static_cast<size_t>(len) / 2;
    size_t i = 0;
    for (; i < want && self->count_ > 0; ++i) {
        out[i] = self->ring_[self->head_];
        self->head_ = (self->head_ + 1) % self->ring_.size();
        --self->count_;
    }
    if (i < want) std::memset(out + i, 0, (want - i) * 2);
}

void AudioOut::Play(uint32_t rate, const std::vector<int16_t>& samples) {
    if (failed_ || rate == 0 || samples.empty()) return;
    if ((!device_ || rate != rate_) && !Open(rate)) {
        failed_ = true;
        return;
    }
    sdl_->LockAudioDevice(device_);
    // A frame that does not fit would play late: dropped.
    if (count_ + samples.size() <= ring_.size()) {
        for (int16_t s : samples) ring_[(head_ + count_++) % ring_.size()] = s;
    }
    sdl_->UnlockAudioDevice(device_);
}

}  // namespace tarnix::client
