#include "platform/sound/audio_libraries.h"

#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace tarnix {

namespace {
void SDLCALL NoLog(void*, int, SDL_LogPriority, const char*) {}
extern "C" void NoAlsaError(const char*, int, const char*, int, const char*, ...) {}
extern "C" void NoJackMessage(const char*) {}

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

StderrMuted::StderrMuted() {
    std::fflush(stderr);
    saved_ = dup(2);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, 2);
        close(null);
    }
}

StderrMuted::~StderrMuted() {
    std::fflush(stderr);
    if (saved_ >= 0) {
        dup2(saved_, 2);
        close(saved_);
    }
}

SignalsBlocked::SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &saved_);
}

SignalsBlocked::~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace tarnix
