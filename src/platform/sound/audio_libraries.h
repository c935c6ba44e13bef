// Keeping the sound libraries in their place: SDL2, ALSA and JACK print
// to standard error and install signal handlers unless told not to, and the
// sysop's terminal is the door's screen.
#pragma once

#include <signal.h>

namespace tarnix {

// Keep the SDL library and the sound libraries it loads from writing to
// the terminal. Safe to call more than once.
void QuietAudioLibraries();

// The terminal is the sysop's screen: while the sound libraries look for a
// device (and print what they did not find), standard error goes nowhere.
class StderrMuted {
public:
    StderrMuted();
    ~StderrMuted();
    StderrMuted(const StderrMuted&) = delete;
    StderrMuted& operator=(const StderrMuted&) = delete;

private:
    int saved_ = -1;
};

// Threads that make sound take no signals: the door's handlers run on the
// main thread, where its waits wake for them.
class SignalsBlocked {
public:
    SignalsBlocked();
    ~SignalsBlocked();
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t saved_;
};

}  // namespace tarnix
