// Several back ends watch the door (the log, the sysop's event command, the
// console service): Host().observer is one fan-out that forwards every
// report to each of them, in the order they were added.
#pragma once

#include "host/host.h"

namespace tarnix {

// Adds observer to the fan-out and makes the fan-out Host().observer. At
// most kMaxDoorObservers; false when full. Observers live for the run.
constexpr int kMaxDoorObservers = 4;
bool AddDoorObserver(DoorObserver* observer);

// Empties the fan-out (tests).
void ClearDoorObservers();

}  // namespace tarnix
