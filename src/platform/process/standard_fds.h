// Standard input, output and error as the door was started with them. A BBS
// may start the door with some closed; the first descriptors the door then
// opened (its signal pipe, a socket) would take their numbers and be taken
// for the caller's line or the sysop's terminal.
#pragma once

namespace tarnix {

// Opens /dev/null on each of descriptors 0-2 that is closed; first thing at
// start, before anything else opens a descriptor. Returns which were closed
// (bit n: descriptor n) and keeps it for StandardFdsClosedAtStart.
unsigned ReopenClosedStandardFds();
unsigned StandardFdsClosedAtStart();

}  // namespace tarnix
