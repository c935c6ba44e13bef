// The door's one way of waiting: poll(2) on the sysop's terminal, the
// caller's line and the signal pipe, for a bounded time.
#pragma once

#include "host/host.h"

namespace tarnix {

class TerminalHost;

class HostWaiter final : public Waiter {
public:
    // terminal and link may be nullptr (headless, nobody on line).
    HostWaiter(TerminalHost* terminal, FossilDriver* link) : terminal_(terminal), link_(link) {}
    void Wait(int ms, bool watchLink) override;
    HostSignal TakeSignal() override;

private:
    TerminalHost* terminal_;
    FossilDriver* link_;
};

}  // namespace tarnix
