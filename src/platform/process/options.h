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
    // --node=N: the node number for the log and the events (0: not given;
    // then the drop file's, else the port argument).
    int node = 0;
    // --dropfile=PATH: DOOR32.SYS, DOOR.SYS or DORINFOn.DEF of the caller.
    char dropFile[1024] = {};
    // --log=syslog[:SOCKET]|stderr|none: where the door's log lines go.
    enum class Log : uint8_t { Syslog, Stderr, None } log = Log::Syslog;
    char logSocket[108] = {};  // empty: /dev/log
    // --on-event=COMMAND: the sysop's command run when the page begins and
    // when the door ends.
    char onEvent[1024] = {};
    // --answer=exit|chat: what the sysop's Enter during the page does.
    bool answerChat = false;
    // --charset=auto|utf8|ascii: how the sysop's terminal takes the glyphs.
    // auto: UTF-8 when the locale says so, or when the terminal shows a
    // UTF-8 glyph as one character (a BBS may start its doors with no LANG).
    enum class Charset : uint8_t { Auto, Utf8, Ascii } charset = Charset::Auto;
    // --console=PATH|none: the console service's door socket; empty: the
    // default, /run/tarnix/console.sock.
    char console[1024] = {};
    // --remote-shell=yes|no: Alt-J from the console service runs the shell.
    bool remoteShell = false;
    // --help, --version: print and end.
    bool help = false;
    bool version = false;
};

// The text --help prints.
const char* HostOptionsHelp();

// Reads the leading "--" options of argv[1..]. On success firstPositional
// is the index of the first positional argument. On a bad option, false
// with a one-line message in error.
bool ParseHostOptions(int argc, char** argv, HostOptions& options, int& firstPositional,
                      char* error, int errorSize);

}  // namespace tarnix
