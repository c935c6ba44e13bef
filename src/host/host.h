// The host layers the door runs on, each behind a small interface.
//
// The door was laid out for a PC under DOS: a text console with a BIOS
// keyboard, a FOSSIL serial driver, an OPL2 chip at ports 0x388/0x389, a
// module player hooked to the timer tick, the time of day and a command
// interpreter. On Linux each of those is one of the classes below. The
// door's own code (pager, door, chat, sound) reaches them only through
// Host(), so every piece can be tested with fakes and the program runs on
// the real back ends in src/platform.
//
// Nothing here includes a host header; the real back ends do.
#pragma once

#include <cstdint>

namespace tarnix {

// ---------------------------------------------------------------- console
// One cell of the PC text screen: a code page 437 byte and its attribute
// (foreground bits 0-3, background bits 4-6).
struct ScreenCell {
    uint8_t ch = ' ';
    uint8_t attr = 7;
};

constexpr int kScreenCols = 80;
constexpr int kScreenRows = 25;

// What the host shows: the whole screen and the cursor (0-based, absolute).
// untouched: a cell the door has not written since it started, where the
// terminal keeps what it showed before (the BBS's last screen).
struct ScreenImage {
    ScreenCell cells[kScreenRows][kScreenCols];
    bool untouched[kScreenRows][kScreenCols] = {};
    int cursorCol = 0;
    int cursorRow = 0;
};

// A key as the PC keyboard gives it: an ordinary character, an extended key
// (Alt, function and cursor keys) by its scan code, or the break key.
struct KeyEvent {
    enum Kind : uint8_t { Char, Extended, Break } kind = Char;
    uint8_t code = 0;
};

class ConsoleHost {
public:
    virtual ~ConsoleHost() = default;
    // Bring the sysop's view up to date with the screen (incremental).
    virtual void Present(const ScreenImage& screen) = 0;
    // The next decoded key, without waiting; false when none is ready.
    virtual bool PollKey(KeyEvent& key) = 0;
    virtual void Beep() = 0;
    // Descriptor that becomes readable when keys arrive; -1 when headless.
    virtual int InputFd() const { return -1; }
    // Where the terminal's cursor stood when the door started (0-based,
    // absolute); false when the terminal did not say.
    virtual bool StartCursor(int& col, int& row) const {
        (void)col, (void)row;
        return false;
    }
    // The newest quick message for the caller that came from a console
    // afar since the last call: up to size code page 437 bytes into text,
    // their count returned; -1 when none came.
    virtual int TakeCallerMessage(uint8_t* text, int size) {
        (void)text, (void)size;
        return -1;
    }
};

// ------------------------------------------------------------ FOSSIL link
// The four FOSSIL functions the door uses. Status word: high byte bit 0 =
// a received character is waiting; low byte bit 7 = carrier detect.
constexpr uint16_t kFossilCharWaiting = 0x0100;
constexpr uint16_t kFossilCarrier = 0x0080;

class FossilDriver {
public:
    virtual ~FossilDriver() = default;
    // Take over the caller's line as the BBS left it; on failure false and a
    // one-line reason. Called once, when a caller is on line.
    virtual bool Open(uint16_t port, char* error, int errorSize) {
        (void)port, (void)error, (void)errorSize;
        return true;
    }
    virtual uint16_t RequestStatus(uint16_t port) = 0;    // function 03h
    virtual void Transmit(uint16_t port, uint8_t ch) = 0;  // function 01h
    virtual uint8_t Receive(uint16_t port) = 0;            // function 02h
    virtual void LowerDtr(uint16_t port) = 0;              // function 06h
    // Hand what the driver holds in its transmit buffer to the line; the
    // waiter calls it before every wait, so nothing sits unsent while the
    // door waits.
    virtual void Flush() {}
    // Descriptor that becomes readable when the caller sends; -1 if none.
    virtual int InputFd() const { return -1; }
    // Open may wait for the caller to come (a port to listen on): where it
    // waits, as one line for the sysop's screen; false when it does not.
    virtual bool AwaitsCaller(char* where, int whereSize) const {
        (void)where, (void)whereSize;
        return false;
    }
    // A wait for the line (room to transmit, a caller to come) is stopped
    // early when the sysop's keyboard or a signal needs the door. Then the
    // last Open, Transmit or Flush did not finish (Open has not opened,
    // Transmit has not taken its character, Flush has sent only a part) and
    // this is true until the next of them; the door acts and calls again.
    virtual bool Interrupted() const { return false; }
    // That descriptor also becomes readable when the caller is gone (a
    // closed socket or pipe, a hung-up terminal); false where only a status
    // request can tell, as with a modem's carrier detect.
    virtual bool InputShowsCarrierLoss() const { return true; }
};

// ---------------------------------------------------------------- I/O ports
class PortIo {
public:
    virtual ~PortIo() = default;
    virtual uint8_t In(uint16_t port) = 0;
    virtual void Out(uint16_t port, uint8_t value) = 0;
};

// ------------------------------------------------------------ music player
// Plays a module image from memory in the background at the PC tick rate.
// The image stays valid and unchanged for as long as it plays.
class MusicPlayer {
public:
    virtual ~MusicPlayer() = default;
    virtual void Start(const uint8_t* image, uint32_t size, uint8_t polled,
                       uint8_t exclusive) = 0;
    virtual void Stop() = 0;  // silences the chip; nothing when idle
    virtual bool Playing() const = 0;
};

// -------------------------------------------------------------------- clock
struct TimeOfDay {
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    uint8_t hundredths = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimeOfDay Now() = 0;
};

// -------------------------------------------------------------------- shell
class Shell {
public:
    virtual ~Shell() = default;
    // Run the interpreter with an empty command tail and wait for it; the
    // sysop's terminal is handed over for the run and taken back after.
    virtual void Run(const char* interpreter) = 0;
};

// ------------------------------------------------------------------ waiting
// Signals the host saw, taken one at a time by the door.
enum class HostSignal : uint8_t { None, Hangup, Terminate, Interrupt };

class Waiter {
public:
    virtual ~Waiter() = default;
    // Sleep up to ms milliseconds, waking early when a local key arrives
    // (and, with watchLink, when the caller sends) or a signal comes.
    virtual void Wait(int ms, bool watchLink) = 0;
    // The monotonic clock the waits are measured on, in microseconds.
    virtual int64_t NowUs();
    // Sleep until NowUs() has reached deadlineUs, waking early as Wait
    // does; never returns before the deadline unless woken.
    virtual void WaitUntil(int64_t deadlineUs, bool watchLink) = 0;
    virtual HostSignal TakeSignal() { return HostSignal::None; }
};

// ----------------------------------------------------------------- activity
// What the door is doing, for whoever watches it from outside: the log, the
// sysop's event command, the console service.
enum class DoorActivity : uint8_t { Starting, Paging, Chat, Shell, MorePrompt, Ended };

// Why the door ended.
enum class EndReason : uint8_t {
    None,
    Answered,      // the sysop's Enter during the page (55)
    CallerGaveUp,  // the caller's Enter during the page
    NoAnswer,      // the pass limit
    HungUp,        // the sysop's Alt-H
    Idle,          // the idle limit dropped the caller
    CarrierLost,
    Break,         // Ctrl-C on the local keyboard, or SIGINT
    Signal,        // SIGTERM and other ends from outside
    Usage,         // the title screen: too few or malformed arguments
    Failure,       // cannot run: no chip, no module, no line, no memory
};

// Their names: platform/door_names.h, from the console protocol's table.

class DoorObserver {
public:
    virtual ~DoorObserver() = default;
    virtual void ActivityChanged(DoorActivity activity) = 0;
    // The program ends with code for reason: called once, before the exit
    // hooks run (the music is already stopped).
    virtual void Ended(int code, EndReason reason) = 0;
    // A message the door cannot go on after (no module, no line, ...),
    // told before the door ends with it.
    virtual void Fatal(const char* message) { (void)message; }
};

// --------------------------------------------------------------- the caller
// What the BBS told the door about its caller (a drop file), for the door
// to show. Texts are code page 437, empty when not known.
struct CallerRecord {
    char userName[36] = {};
    char userLocation[26] = {};
    char sysopName[256] = {};
    uint32_t speed = 0;
    int minutesLeft = -1;  // -1: not known
};

// ------------------------------------------------------------- program end
// Tells the observer, runs the exit hooks once (music stopped, terminal
// given back), then ends the process with code. Tests install a handler that does not return to
// the caller either, but keeps the test process alive.
using EndHandler = void (*)(int code);

struct HostLayers {
    ConsoleHost* console = nullptr;
    FossilDriver* link = nullptr;
    PortIo* ports = nullptr;
    MusicPlayer* music = nullptr;
    Clock* clock = nullptr;
    Shell* shell = nullptr;
    Waiter* waiter = nullptr;
    EndHandler end = nullptr;
    DoorObserver* observer = nullptr;  // may be nullptr: nobody watches
    const CallerRecord* caller = nullptr;  // nullptr: nothing is known of the caller
    bool answerChat = false;  // the sysop's Enter opens the door's own chat, then 55
    int passMs = 4;  // least length of one paging pass
};

HostLayers& Host();

// Tell the observer what the door does now; returns what it did before, so
// a nested activity (a chat, the shell, a more prompt) can hand it back.
DoorActivity ReportActivity(DoorActivity activity);

// Tell the observer of a message the door ends on.
void ReportFatal(const char* message);

// Hooks run by EndProgram, last added first, after the music is stopped.
void AddExitHook(void (*hook)());

[[noreturn]] void EndProgram(int code, EndReason reason);

}  // namespace tarnix
