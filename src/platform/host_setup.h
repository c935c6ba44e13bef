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

// The start-up every program on the real host shares (the door, the
// terminal probe): the locale from the environment, the host options at the
// front of argv, with withCaller the caller's link (Host().link), then the
// sysop's side. first is the index of the first positional argument. False
// after printing the reason on stderr: a bad option as it stands, a failed
// set-up as "program: reason".
bool StartHost(int argc, char** argv, const char* program, bool withCaller, HostOptions& options,
               int& first);

}  // namespace tarnix
