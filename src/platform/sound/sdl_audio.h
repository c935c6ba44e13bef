// SDL2's audio functions, loaded from the library only when a sound device
// is to be opened: a door with --audio=null or --audio=wav, or one that
// never reaches its music, never maps SDL2 and the libraries it pulls in.
#pragma once

#include <SDL.h>

namespace tarnix {

struct SdlAudio {
    SDL_bool (*SetHint)(const char*, const char*);
    void (*LogSetOutputFunction)(SDL_LogOutputFunction, void*);
    Uint32 (*WasInit)(Uint32);
    int (*InitSubSystem)(Uint32);
    void (*QuitSubSystem)(Uint32);
    SDL_AudioDeviceID (*OpenAudioDevice)(const char*, int, const SDL_AudioSpec*, SDL_AudioSpec*,
                                         int);
    void (*CloseAudioDevice)(SDL_AudioDeviceID);
    void (*PauseAudioDevice)(SDL_AudioDeviceID, int);
    void (*LockAudioDevice)(SDL_AudioDeviceID);
    void (*UnlockAudioDevice)(SDL_AudioDeviceID);
};

// The library's functions, loaded on the first call and kept for good;
// nullptr when the library or one of them cannot be had (no sound then).
const SdlAudio* LoadSdlAudio();

// SDL2 is mapped into the process (for tests).
bool SdlAudioLoaded();

// Whether this process could have a sound output at all: an ALSA playback
// device, a PulseAudio, PipeWire or JACK server it can reach, an ALSA
// configuration that may route elsewhere, or a driver named outright
// (SDL_AUDIODRIVER, AUDIODEV). When there is none, --audio=auto does not
// load SDL2 at all and costs what --audio=null costs (SDL's audio start-up
// and its ALSA hot-plug thread, awake ten times a second, are the rest).
bool SoundOutputMayExist();

}  // namespace tarnix
