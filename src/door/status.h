// The door's housekeeping on every poll: the minute clock with the caller's
// minutes left and the idle watchdog, the two-row status area at the foot of
// the local screen, and the idle warning line.
#pragma once

namespace tarnix {

// One step of every poll: counts the minutes, watches for an idle caller
// and may hang up. keySeen: this poll found a key waiting.
void MinuteTick(bool keySeen);
// A poll in this minute that finds no key shows the idle warning.
bool IdleWarningDue();
void DrawStatusLine();
void ShowIdleWarning();

}  // namespace tarnix
