#include "platform/process/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace tarnix {

namespace {

// Pending signals by kind (index HostSignal - 1): the arrival number of the
// first one not taken yet, 0 when none. Handlers block each other, so the
// counter is only ever touched by one of them at a time.
volatile sig_atomic_t gPending[3] = {0, 0, 0};
volatile sig_atomic_t gArrival = 0;
volatile sig_atomic_t gHangup = 0;
volatile sig_atomic_t gTerminate = 0;
int gWake[2] = {-1, -1};

int IndexOf(int sig) {
    switch (sig) {
        case SIGHUP: return 0;
        case SIGTERM: return 1;
        case SIGINT: return 2;
        default: return -1;
    }
}

void OnSignal(int sig) {
    int saved = errno;
    int i = IndexOf(sig);
    if (i >= 0) {
        if (sig == SIGHUP) gHangup = 1;
        if (sig == SIGTERM) gTerminate = 1;
        if (gPending[i] == 0) {
            gArrival = gArrival + 1;
            gPending[i] = gArrival;
        }
        if (gWake[1] >= 0) {
            char b = static_cast<char>(sig);
            ssize_t n = ::write(gWake[1], &b, 1);  // full pipe: already awake
            (void)n;
        }
    }
    errno = saved;
}

}  // namespace

void InstallSignalHandlers() {
    if (gWake[0] < 0 && ::pipe2(gWake, O_CLOEXEC | O_NONBLOCK) != 0) gWake[0] = gWake[1] = -1;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGHUP);
    sigaddset(&sa.sa_mask, SIGTERM);
    sigaddset(&sa.sa_mask, SIGINT);
    sa.sa_flags = 0;  // no SA_RESTART: a blocking call returns and the door looks
    ::sigaction(SIGHUP, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    ::sigaction(SIGPIPE, &ign, nullptr);
}

bool HangupSignalled() { return gHangup != 0; }
bool TerminateSignalled() { return gTerminate != 0; }

HostSignal TakeHostSignal() {
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGHUP);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGINT);
    ::sigprocmask(SIG_BLOCK, &block, &old);
    int best = -1;
    for (int i = 0; i < 3; ++i)
        if (gPending[i] != 0 && (best < 0 || gPending[i] < gPending[best])) best = i;
    if (best >= 0) gPending[best] = 0;
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    static constexpr HostSignal kKinds[3] = {HostSignal::Hangup, HostSignal::Terminate,
                                             HostSignal::Interrupt};
    return best < 0 ? HostSignal::None : kKinds[best];
}

int SignalWakeFd() { return gWake[0]; }

}  // namespace tarnix
