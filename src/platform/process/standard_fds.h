// Standard input, output and error, and every other descriptor, as the door
// was started with them. A BBS may start the door with some closed (or
// close-on-exec); the first descriptors the door then opened (its signal
// pipe, a socket) would take their numbers and be taken for the caller's
// line or the sysop's terminal.
#pragma once

namespace tarnix {

// Opens /dev/null on each of descriptors 0-2 that is closed; first thing at
// start, before anything else opens a descriptor. Returns which were closed
// (bit n: descriptor n) and keeps it for StandardFdsClosedAtStart.
unsigned ReopenClosedStandardFds();
unsigned StandardFdsClosedAtStart();

// Notes which descriptors are open; the very first thing at start, before
// ReopenClosedStandardFds.
void NoteOpenFdsAtStart();
// Whether fd was open when the door started (a number beyond those noted:
// whether it is open now, the door opening none that high).
bool FdOpenAtStart(int fd);

}  // namespace tarnix
