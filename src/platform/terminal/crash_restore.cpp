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
// Every signal whose default action ends the process and that the door
// does not turn into an end of its own (SIGHUP, SIGTERM, SIGINT are; SIGPIPE
// is ignored): the faults, and what a BBS, a CPU or file size limit, a timer
// or a stray kill can send.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,    SIGABRT, SIGQUIT,
                                 SIGXCPU, SIGXFSZ, SIGUSR1, SIGUSR2,   SIGALRM, SIGVTALRM,
                                 SIGPROF, SIGTRAP, SIGSYS,  SIGPWR,    SIGSTKFLT};

// A fault repeats when its handler returns; every other signal must be sent
// again to have its default effect.
bool RepeatsByItself(int sig, const siginfo_t* info) {
    const bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL;
    return fault && info != nullptr && info->si_code > 0;
}

void OnCrash(int sig, siginfo_t* info, void*) {
    if (gCrashArmed) {
        gCrashArmed = 0;
        ssize_t n = ::write(gCrashFd, gCrashReset, static_cast<size_t>(gCrashResetLen));
        (void)n;
        ::tcsetattr(gCrashFd, TCSANOW, &gCrashTermios);
    }
    // Hand the signal to whoever had it before (the default, or a
    // sanitizer): a fault repeats when the handler returns, anything else
    // is sent again and acts once the handler is left.
    ::sigaction(sig, &gOldCrash[sig], nullptr);
    if (!RepeatsByItself(sig, info)) ::raise(sig);
}

}  // namespace

void InstallCrashHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int sig : kCrashSignals) {
        static_assert(sizeof gOldCrash / sizeof gOldCrash[0] > SIGSYS);
        struct sigaction sa {};
        sa.sa_sigaction = OnCrash;
        sa.sa_flags = SA_SIGINFO;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, &gOldCrash[sig]);
    }
}

void ArmCrashRestore(int fd, const termios& original, const char* reset) {
    gCrashFd = fd;
    gCrashTermios = original;
    gCrashResetLen = std::snprintf(gCrashReset, sizeof gCrashReset, "%s\r\n", reset);
    if (gCrashResetLen < 0 || gCrashResetLen >= static_cast<int>(sizeof gCrashReset))
        gCrashResetLen = 0;
    InstallCrashHandlers();
    gCrashArmed = 1;
}

void DisarmCrashRestore() { gCrashArmed = 0; }
void RearmCrashRestore() {
    if (gCrashFd >= 0) gCrashArmed = 1;
}

}  // namespace tarnix
