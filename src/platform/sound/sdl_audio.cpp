#include "platform/sound/sdl_audio.h"

#include <dlfcn.h>

#include <mutex>

namespace tarnix {

namespace {

template <typename F>
bool Bind(void* lib, const char* name, F& fn) {
    fn = reinterpret_cast<F>(dlsym(lib, name));
    return fn != nullptr;
}

}  // namespace

const SdlAudio* LoadSdlAudio() {
    static SdlAudio sdl{};
    static bool ok = false;
    static std::once_flag once;
    std::call_once(once, [] {
        void* lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return;
        ok = Bind(lib, "SDL_SetHint", sdl.SetHint) &&
             Bind(lib, "SDL_LogSetOutputFunction", sdl.LogSetOutputFunction) &&
             Bind(lib, "SDL_WasInit", sdl.WasInit) &&
             Bind(lib, "SDL_InitSubSystem", sdl.InitSubSystem) &&
             Bind(lib, "SDL_OpenAudioDevice", sdl.OpenAudioDevice) &&
             Bind(lib, "SDL_CloseAudioDevice", sdl.CloseAudioDevice) &&
             Bind(lib, "SDL_PauseAudioDevice", sdl.PauseAudioDevice) &&
             Bind(lib, "SDL_LockAudioDevice", sdl.LockAudioDevice) &&
             Bind(lib, "SDL_UnlockAudioDevice", sdl.UnlockAudioDevice);
        // The handle is kept: the library stays for the rest of the run.
    });
    return ok ? &sdl : nullptr;
}

bool SdlAudioLoaded() {
    void* lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (!lib) return false;
    dlclose(lib);
    return true;
}

}  // namespace tarnix
