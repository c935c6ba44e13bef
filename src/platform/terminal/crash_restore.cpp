#include "platform/terminal/crash_restore.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace tarnix {

namespace {

volatile sig_atomic_t gCrashArmed = 0;
int gCrashFd = -1;
termios gCrashTermios{};
char gCrashReset[48] = {};
int gCrashResetLen = 0;
struct sigaction gOldCrash[32];
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void OnCrash(int sig, siginfo_t* info, void*) {
    if (gCrashArmed) {
        gCrashArmed = 0;
        ssize_t n = ::write(gCrashFd, gCrashReset, static_cast<size_t>(gCrashResetLen));
        (void)n;
        ::tcsetattr(gCrashFd, TCSANOW, &gCrashTermios);
    }
    // Hand the signal to whoever had it before (the default, or a
    // sanitizer): a fault repeats when the handler returns, anything sent
    // is sent again.
    ::sigaction(sig, &gOldCrash[sig], nullptr);
    if (sig == SIGABRT || info == nullptr || info->si_code <= 0) ::raise(sig);
}

}  // namespace

void ArmCrashRestore(int fd, const termios& original, const char* reset) {
    gCrashFd = fd;
    gCrashTermios = original;
    gCrashResetLen = std::snprintf(gCrashReset, sizeof gCrashReset, "%s\r\n", reset);
    if (gCrashResetLen < 0 || gCrashResetLen >= static_cast<int>(sizeof gCrashReset))
        gCrashResetLen = 0;
    static bool installed = false;
    if (!installed) {
        installed = true;
        for (int sig : kCrashSignals) {
            struct sigaction sa {};
            sa.sa_sigaction = OnCrash;
            sa.sa_flags = SA_SIGINFO;
            sigemptyset(&sa.sa_mask);
            ::sigaction(sig, &sa, &gOldCrash[sig]);
        }
    }
    gCrashArmed = 1;
}

void DisarmCrashRestore() { gCrashArmed = 0; }
void RearmCrashRestore() {
    if (gCrashFd >= 0) gCrashArmed = 1;
}

}  // namespace tarnix
