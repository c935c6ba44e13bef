#include "platform/process/waiter.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include "platform/process/signals.h"
#include "platform/terminal/terminal_host.h"

namespace tarnix {

int64_t HostWaiter::NowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void HostWaiter::Wait(int ms, bool watchLink) {
    WaitUntil(NowUs() + static_cast<int64_t>(ms < 0 ? 0 : ms) * 1000, watchLink);
}

void HostWaiter::WaitUntil(int64_t deadlineUs, bool watchLink) {
    if (link_) link_->Flush();
    pollfd fds[4];
    int n = 0;
    int consoleFd = terminal_ ? terminal_->InputFd() : -1;
    int consoleAt = -1, signalAt = -1;
    if (consoleFd >= 0) {
        consoleAt = n;
        fds[n++] = pollfd{consoleFd, POLLIN, 0};
    }
    if (watchLink && link_ && link_->InputFd() >= 0) fds[n++] = pollfd{link_->InputFd(), POLLIN, 0};
    int sourceAt = -1;
    if (source_ && source_->Fd() >= 0) {
        sourceAt = n;
        fds[n++] = pollfd{source_->Fd(), POLLIN, 0};
    }
    if (SignalWakeFd() >= 0) {
        signalAt = n;
        fds[n++] = pollfd{SignalWakeFd(), POLLIN, 0};
    }
    // The whole wait to the microsecond: the kernel sleeps at least this
    // long, so a caller holding a pass to its length is never woken short.
    int64_t timeoutUs = deadlineUs - NowUs();
    if (timeoutUs < 0) timeoutUs = 0;
    // A lone ESC becomes the Esc key once the terminal has been quiet.
    if (terminal_) {
        int t = terminal_->PendingKeyTimeoutMs();
        if (t >= 0 && static_cast<int64_t>(t) * 1000 < timeoutUs) timeoutUs = static_cast<int64_t>(t) * 1000;
    }
    timespec timeout{static_cast<time_t>(timeoutUs / 1000000),
                     static_cast<long>(timeoutUs % 1000000) * 1000};
    if (::ppoll(fds, static_cast<nfds_t>(n), &timeout, nullptr) <= 0) return;
    if (signalAt >= 0 && (fds[signalAt].revents & POLLIN)) {
        char buf[64];
        while (::read(SignalWakeFd(), buf, sizeof buf) > 0) {
        }
        // A resized terminal is drawn again at once, to fit.
        if (TakeResize() && terminal_) terminal_->Redraw();
    }
    // Keys read now, so a hung-up terminal cannot keep the poll awake.
    if (consoleAt >= 0 && fds[consoleAt].revents) terminal_->PumpInput();
    if (sourceAt >= 0 && fds[sourceAt].revents) source_->Pump();
}

HostSignal HostWaiter::TakeSignal() { return TakeHostSignal(); }

}  // namespace tarnix
