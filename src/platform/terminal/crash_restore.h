// The last way the sysop's terminal is given back: from a fatal signal's
// handler (a crash), where only async-signal-safe calls remain. What it
// writes and the mode it restores are prepared up front.
#pragma once

#include <termios.h>

namespace tarnix {

// Restore fd to original and write reset (then CR LF) if a crash signal
// comes; installs the handlers the first time. Safe to call again.
void ArmCrashRestore(int fd, const termios& original, const char* reset);
// The terminal is in its own mode again (or raw again): nothing to do on a
// crash, or restore once more.
void DisarmCrashRestore();
void RearmCrashRestore();

}  // namespace tarnix
