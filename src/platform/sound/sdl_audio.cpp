#include "platform/sound/sdl_audio.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

namespace tarnix {

namespace {

template <typename F>
bool Bind(void* lib, const char* name, F& fn) {
    fn = reinterpret_cast<F>(dlsym(lib, name));
    return fn != nullptr;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool EnvSet(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

// A folder holding an entry whose name starts with prefix (and, when
// suffix is given, ends with it).
bool HasEntry(const char* dir, const char* prefix, const char* suffix = "") {
    DIR* d = ::opendir(dir);
    if (!d) return false;
    bool found = false;
    const size_t pl = std::strlen(prefix), sl = std::strlen(suffix);
    while (dirent* e = ::readdir(d)) {
        const size_t n = std::strlen(e->d_name);
        if (n >= pl + sl && std::strncmp(e->d_name, prefix, pl) == 0 &&
            std::strcmp(e->d_name + n - sl, suffix) == 0) {
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

// A PulseAudio client.conf that names a server (a remote one, say).
bool NamesPulseServer(const std::string& path) {
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        size_t i = line.find_first_not_of(" \t");
        if (i != std::string::npos && line.compare(i, 14, "default-server") == 0) return true;
    }
    return false;
}

}  // namespace

bool SoundOutputMayExist() {
    // Named outright, or routed by the user's own configuration.
    for (const char* v : {"SDL_AUDIODRIVER", "AUDIODEV", "PULSE_SERVER", "ALSA_CONFIG_PATH",
                          "JACK_DEFAULT_SERVER", "AUDIODEVICE"})
        if (EnvSet(v)) return true;
    // An ALSA playback device (pcmC0D0p, ...).
    if (HasEntry("/dev/snd", "pcmC", "p")) return true;
    std::string home = EnvSet("HOME") ? std::getenv("HOME") : "";
    if (Exists("/etc/asound.conf") || (!home.empty() && Exists(home + "/.asoundrc"))) return true;
    // A sound server's socket: the session's, this user's, the system's.
    std::string runtime = EnvSet("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    const std::string user = "/run/user/" + std::to_string(::getuid());
    for (const std::string& dir : {runtime, user})
        if (!dir.empty() && (Exists(dir + "/pulse/native") || Exists(dir + "/pipewire-0")))
            return true;
    if (Exists("/run/pulse/native") || Exists("/var/run/pulse/native")) return true;
    if (HasEntry("/dev/shm", "jack")) return true;
    if (NamesPulseServer("/etc/pulse/client.conf") ||
        (!home.empty() && NamesPulseServer(home + "/.config/pulse/client.conf")))
        return true;
    return false;
}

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
             Bind(lib, "SDL_QuitSubSystem", sdl.QuitSubSystem) &&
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
