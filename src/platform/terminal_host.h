// The sysop's terminal as the local console, and the other process-level
// layers: waiting on descriptors, signals, the system clock, the shell.
#pragma once

#include "platform/host.h"
#include "platform/options.h"

namespace tarnix {

// The terminal the door was started on (or --local=DEVICE), in raw mode,
// given back in its own mode by an exit hook; --local=none or no terminal:
// headless. callerOnStdio: standard input/output carry the caller, so they
// are never taken as the local terminal. nullptr with a reason on failure.
ConsoleHost* CreateTerminalHost(const HostOptions& options, bool callerOnStdio, char* error,
                                int errorSize);
// poll(2) on the console's and the link's descriptors, and the signals.
Waiter* CreateHostWaiter();
Clock* CreateSystemClock();
Shell* CreatePosixShell();

// The sysop's side of the host in one step: signal handlers, the system
// clock, the terminal, the waiter and the shell installed in Host(). False
// with a reason when the local terminal cannot be had.
bool InstallLocalLayers(const HostOptions& options, bool callerOnStdio, char* error,
                        int errorSize);

}  // namespace tarnix
