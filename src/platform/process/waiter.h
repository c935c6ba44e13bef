// The door's one way of waiting: poll(2) on the sysop's terminal, the
// caller's line and the signal pipe, for a bounded time.
#pragma once

#include "host/host.h"

namespace tarnix {

class TerminalHost;

// One more descriptor a wait wakes for (the console service's socket):
// Pump takes what arrived. Fd may change between waits; -1 for none.
class WakeSource {
public:
    virtual ~WakeSource() = default;
    virtual int Fd() const = 0;
    virtual void Pump() = 0;
};

class HostWaiter final : public Waiter {
public:
    // terminal and link may be nullptr (headless, nobody on line).
    HostWaiter(TerminalHost* terminal, FossilDriver* link) : terminal_(terminal), link_(link) {}
    void Wait(int ms, bool watchLink) override;
    HostSignal TakeSignal() override;
    void SetWakeSource(WakeSource* source) { source_ = source; }

private:
    TerminalHost* terminal_;
    FossilDriver* link_;
    WakeSource* source_ = nullptr;
};

}  // namespace tarnix
