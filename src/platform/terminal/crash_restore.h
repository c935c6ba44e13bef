// The last way the sysop's terminal is given back: from a fatal signal's
// handler (a crash), where only async-signal-safe calls remain. What it
// writes and the mode it restores are prepared up front.
#pragma once

#include <termios.h>

namespace tarnix {

// The handlers for every signal that would end the process by its default
// action (the faults, SIGQUIT, SIGXCPU, SIGUSR1 and the like): the terminal
// is given back if armed, then the signal has its default effect. Installed
// first thing at start, before the terminal is touched; safe to call again.
void InstallCrashHandlers();
// Restore fd to original and write reset (then CR LF) if such a signal
// comes; installs the handlers if not yet done. Safe to call again.
void ArmCrashRestore(int fd, const termios& original, const char* reset);
// The terminal is in its own mode again (or raw again): nothing to do on a
// crash, or restore once more.
void DisarmCrashRestore();
void RearmCrashRestore();

}  // namespace tarnix
