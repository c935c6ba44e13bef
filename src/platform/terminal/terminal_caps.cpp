#include "platform/terminal/terminal_caps.h"

#include <curses.h>
#include <term.h>

#include <cstdio>
#include <cstring>

namespace tarnix {

namespace {

int Append(char* out, int cap, int at, const char* s) {
    if (!s) return at;
    int n = static_cast<int>(std::strlen(s));
    if (at + n > cap) return at;
    std::memcpy(out + at, s, static_cast<size_t>(n));
    return at + n;
}

// A usable string capability, or null.
const char* Cap(const char* name) {
    char* s = tigetstr(name);
    return (s == nullptr || s == reinterpret_cast<char*>(-1)) ? nullptr : s;
}

}  // namespace

void TermCaps::Load(const char* term, int fd) {
    int err = 0;
    terminfo_ = setupterm(term, fd, &err) == OK && Cap("cup") != nullptr;
    if (!terminfo_) return;  // ANSI defaults
    int n = tigetnum("colors");
    colours = n >= 16 ? 16 : 8;
    autoMargin = tigetflag("am") > 0;
    eatNewline = tigetflag("xenl") > 0;
    const char* sgr0 = Cap("sgr0");
    if (sgr0 && std::strlen(sgr0) < sizeof reset_) std::snprintf(reset_, sizeof reset_, "%s", sgr0);
}

int TermCaps::MoveTo(char* out, int cap, int row, int col) const {
    if (terminfo_) {
        const char* s = tiparm(Cap("cup"), row, col);
        return Append(out, cap, 0, s);
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", row + 1, col + 1);
    return Append(out, cap, 0, buf);
}

int TermCaps::SetAttr(char* out, int cap, bool bold, int fgAnsi, int bgAnsi) const {
    int at = Append(out, cap, 0, reset_);
    if (terminfo_) {
        if (bold) at = Append(out, cap, at, Cap("bold"));
        const char* af = Cap("setaf");
        const char* ab = Cap("setab");
        if (af) at = Append(out, cap, at, tiparm(af, fgAnsi));
        if (ab) at = Append(out, cap, at, tiparm(ab, bgAnsi));
        return at;
    }
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s\x1b[3%d;4%dm", bold ? "\x1b[1m" : "", fgAnsi & 7, bgAnsi & 7);
    return Append(out, cap, at, buf);
}

}  // namespace tarnix
