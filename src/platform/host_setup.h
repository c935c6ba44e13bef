// The back ends of one run wired into Host(): each built with the layers it
// uses handed to it.
#pragma once

#include "host/host.h"
#include "platform/process/options.h"

namespace tarnix {

// The sysop's side of the host in one step: signal handlers, the system
// clock, the terminal, the waiter (watching the terminal and link) and the
// shell. link may be nullptr (the terminal probe). False with a reason when
// the local terminal cannot be had.
bool InstallLocalLayers(const HostOptions& options, bool callerOnStdio, FossilDriver* link,
                        char* error, int errorSize);

}  // namespace tarnix
