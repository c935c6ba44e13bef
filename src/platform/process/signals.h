// Signals the door acts on, noted by async-safe handlers and taken later by
// the waiter and the link: SIGHUP is the caller hanging up (loss of
// carrier), SIGTERM an end without a message, SIGINT the break key.
#pragma once

#include "host/host.h"

namespace tarnix {

void InstallSignalHandlers();
// SIGHUP has come (stays true): the link reports its carrier gone.
bool HangupSignalled();
// SIGTERM has come (stays true): output still waiting for a slow caller is
// dropped, so the door ends at once rather than after the send time-out.
bool TerminateSignalled();
// The oldest signal not taken yet, or None.
HostSignal TakeHostSignal();
// Read end of a self-pipe that becomes readable when a signal comes, for
// poll(2); -1 before InstallSignalHandlers.
int SignalWakeFd();

}  // namespace tarnix
