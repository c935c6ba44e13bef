// Host options: they come before the positional arguments, each starting
// with "--", and pick and tune the host layers. They change nothing of what
// the door does.
#pragma once

#include <cstdint>

namespace tarnix {

struct HostOptions {
    // --opl=emu|none: the emulated OPL2 chip, or nothing at the ports.
    bool oplPresent = true;
    // --fm=nuked|dosbox: the FM core that makes the sound.
    bool fmDosbox = false;
    // --audio=auto|null|wav:PATH: the audio device, a null sink, or a sink
    // that writes what it receives to a WAV file (played in real time).
    enum class Audio : uint8_t { Auto, Null, Wav } audio = Audio::Auto;
    char audioPath[1024] = {};
    // --link=KIND[:ARG][,utf8][,telnet][,clocal]; empty: serial on ComPort.
    char link[1024] = {};
    // --local=DEVICE|none; empty: the terminal the door was started on.
    char local[1024] = {};
    // --pass-ms=N: least length of one paging pass.
    int passMs = 4;
    // --tx-timeout=S: a caller who reads nothing for S seconds is gone.
    int txTimeoutSec = 60;
    // --console=PATH|none: the console service's door socket; empty: the
    // default, /run/tarnix/console.sock.
    char console[1024] = {};
    // --node=N: this door's node number; 0: not given (the port argument).
    int node = 0;
    // --remote-shell=yes|no: Alt-J from the console service runs the shell.
    bool remoteShell = false;
};

// Reads the leading "--" options of argv[1..]. On success firstPositional
// is the index of the first positional argument. On a bad option, false
// with a one-line message in error.
bool ParseHostOptions(int argc, char** argv, HostOptions& options, int& firstPositional,
                      char* error, int errorSize);

}  // namespace tarnix
