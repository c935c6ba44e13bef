// The few terminal capabilities the local console draws with, from terminfo
// (ncursesw's tinfo layer) for $TERM, with ANSI defaults for anything the
// entry lacks. Kept apart so terminfo's macros stay out of other files.
#pragma once

namespace tarnix {

struct TermCaps {
    int colours = 8;         // colours the terminal has (8 or 16 and more)
    bool autoMargin = true;  // writing the last column wraps...
    bool eatNewline = true;  // ...only at the next character (xenl)
    // Load for terminal type term (null: $TERM) on descriptor fd.
    void Load(const char* term, int fd);
    // Append the sequence to out (room for cap bytes); returns the length.
    int MoveTo(char* out, int cap, int row, int col) const;
    // Attributes from nothing: normal, then bold and the ANSI colours.
    int SetAttr(char* out, int cap, bool bold, int fgAnsi, int bgAnsi) const;
    // Attributes back to normal (precomputed: usable from a signal handler).
    const char* Reset() const { return reset_; }

private:
    char reset_[32] = "\x1b[m";
    bool terminfo_ = false;
};

}  // namespace tarnix
