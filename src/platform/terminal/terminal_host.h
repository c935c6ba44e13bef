// The sysop's terminal as the local console: the door's 80 x 25 screen drawn
// at the terminal's top left, keys read raw and decoded to PC key events,
// the terminal's own mode given back on every way out.
#pragma once

#include <termios.h>

#include <cstdint>
#include <memory>

#include "host/host.h"
#include "platform/process/options.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/terminal_caps.h"

namespace tarnix {

// Milliseconds of the monotonic clock, the time base of key decoding.
uint64_t MonotonicMs();

class TerminalHost final : public ConsoleHost {
public:
    // --local=none, or no terminal to be had: headless (true, nothing open).
    // overScreen: the door's screen over what the terminal shows (the BBS's
    // last screen): the cursor's place asked for, cells the door never wrote
    // left alone, the end at the door's cursor.
    bool Open(const HostOptions& options, bool callerOnStdio, char* error, int errorSize,
              bool overScreen = false);
    ~TerminalHost() override;

    void Present(const ScreenImage& screen) override;
    bool PollKey(KeyEvent& key) override;
    void Beep() override;
    int InputFd() const override { return inputOpen_ ? inFd_ : -1; }
    bool StartCursor(int& col, int& row) const override;

    // Draw the screen last presented again, to the terminal's size now
    // (after SIGWINCH).
    void Redraw();
    // Read what the terminal has sent into the decoder, without waiting.
    void PumpInput();
    // ms until an incomplete key sequence must be settled; -1 none.
    int PendingKeyTimeoutMs() const { return decoder_.PendingTimeoutMs(MonotonicMs()); }
    bool Headless() const { return inFd_ < 0; }
    int TtyFd() const { return inFd_; }
    // Normal mode back, attributes reset, cursor below the screen. Resume
    // takes raw mode again and redraws in full at the next Present.
    void Suspend();
    void Resume();
    void Restore() { Suspend(); }

private:
    void Put(const char* s, int n);
    void PutStr(const char* s);
    void Flush();
    void BuildGlyphs(bool utf8, bool asciiOnly);
    // Asks the terminal where its cursor is and, with askUtf8, whether it
    // takes UTF-8; keys typed ahead meanwhile are kept for the decoder.
    void ProbeTerminal(bool askUtf8, bool& utf8);
    int VisibleRows() const { return termRows_ < kScreenRows ? termRows_ : kScreenRows; }
    void LeaveBelow();

    int inFd_ = -1, outFd_ = -1;
    bool ownFd_ = false;
    bool inputOpen_ = false;
    bool outputOpen_ = false;
    bool raw_ = false;
    termios original_{};
    termios rawMode_{};
    TermCaps caps_;
    KeyDecoder decoder_;
    ScreenCell shown_[kScreenRows][kScreenCols];
    bool valid_ = false;  // shown_ is what the terminal shows
    int termRows_ = kScreenRows, termCols_ = kScreenCols;
    int curRow_ = -1, curCol_ = -1;  // where the terminal's cursor is; -1 unknown
    int curAttr_ = -1;
    bool overScreen_ = false;
    bool keepUnder_ = false;   // cells the door never wrote are not drawn
    bool probeMark_ = false;   // the UTF-8 probe left a glyph at the top left
    int startRow_ = -1, startCol_ = -1;
    char typedAhead_[1024];
    int typedAheadLen_ = 0;
    const ScreenImage* lastScreen_ = nullptr;  // the door's screen, which outlives us
    char glyph_[256][8] = {};
    uint8_t glyphLen_[256] = {};
    char out_[1 << 16];
    int outLen_ = 0;
};

// The terminal the door was started on (or --local=DEVICE), in raw mode,
// given back in its own mode by an exit hook; --local=none or no terminal:
// headless. callerOnStdio: standard input/output carry the caller, so they
// are never taken as the local terminal. nullptr with a reason on failure.
// One per process at a time; destroying it gives the terminal back too.
std::unique_ptr<TerminalHost> CreateTerminalHost(const HostOptions& options, bool callerOnStdio, char* error,
                                 int errorSize, bool overScreen = false);

// Whether fd is the terminal CreateTerminalHost would take as the sysop's
// (a caller's line there would page the sysop against himself). Nothing is
// taken or changed.
bool IsLocalTerminal(const HostOptions& options, bool callerOnStdio, int fd);

}  // namespace tarnix
