#include "platform/process/waiter.h"

#include <poll.h>
#include <unistd.h>

#include "platform/process/signals.h"
#include "platform/terminal/terminal_host.h"

namespace tarnix {

void HostWaiter::Wait(int ms, bool watchLink) {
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
    int timeout = ms < 0 ? 0 : ms;
    // A lone ESC becomes the Esc key once the terminal has been quiet.
    if (terminal_) {
        int t = terminal_->PendingKeyTimeoutMs();
        if (t >= 0 && t < timeout) timeout = t;
    }
    if (::poll(fds, static_cast<nfds_t>(n), timeout) <= 0) return;
    if (signalAt >= 0 && (fds[signalAt].revents & POLLIN)) {
        char buf[64];
        while (::read(SignalWakeFd(), buf, sizeof buf) > 0) {
        }
    }
    // Keys read now, so a hung-up terminal cannot keep the poll awake.
    if (consoleAt >= 0 && fds[consoleAt].revents) terminal_->PumpInput();
    if (sourceAt >= 0 && fds[sourceAt].revents) source_->Pump();
}

HostSignal HostWaiter::TakeSignal() { return TakeHostSignal(); }

}  // namespace tarnix
