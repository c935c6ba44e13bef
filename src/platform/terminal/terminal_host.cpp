// The sysop's terminal as the PC console: the in-memory screen drawn with
// the glyph of every code page 437 byte, only the cells that changed, at the
// terminal's top left; keys read raw from the terminal and decoded to PC key
// events. No alternate screen and no clearing: what the terminal showed
// before stays around the door's 80 x 25 and under every cell the door has
// not written, and the door's last screen stays after the end, unscrolled.
// The terminal's own mode is put back on every way out.
#include "platform/terminal/terminal_host.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>

#include "host/cp437.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/crash_restore.h"
#include "platform/terminal/terminal_caps.h"

namespace tarnix {

uint64_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

namespace {

// PC colour number -> ANSI colour number.
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// What a terminal that cannot show a glyph gets instead: plain ASCII.
char StandIn(uint8_t b) {
    static const char kLow[] = " @@****.#o#mf!!*><|!PS_|^v><L-^v";  // 0x00-0x1F
    static const char kHigh[] =
        "CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounNao?--24!<>"   // 0x80-0xAF
        "###|++++++|+++++++++-++++++++-+++++++++++++#####"   // 0xB0-0xDF
        "aBgpSsutPOOd8fen=+><||/=o..vn2* ";  // 0xE0-0xFF
    static_assert(sizeof kLow == 33 && sizeof kHigh == 129);
    if (b >= 0x20 && b < 0x7F) return static_cast<char>(b);
    if (b < 0x20) return kLow[b];
    if (b == 0x7F) return '^';
    return kHigh[b - 0x80];
}

TerminalHost* gTerm = nullptr;

void RestoreHook() {
    if (gTerm) gTerm->Restore();
}

bool SameDevice(int a, int b) {
    struct stat sa {}, sb {};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && S_ISCHR(sa.st_mode) &&
           sa.st_rdev == sb.st_rdev;
}

}  // namespace

bool TerminalHost::Open(const HostOptions& options, bool callerOnStdio, char* error,
                        int errorSize, bool overScreen) {
    int fd = -1;
    if (std::strcmp(options.local, "none") == 0) {
        return true;  // headless
    } else if (options.local[0] != '\0') {
        fd = ::open(options.local, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            std::snprintf(error, static_cast<size_t>(errorSize), "cannot open local terminal %s: %s",
                          options.local, std::strerror(errno));
            return false;
        }
        if (!::isatty(fd)) {
            std::snprintf(error, static_cast<size_t>(errorSize), "%s is not a terminal",
                          options.local);
            ::close(fd);
            return false;
        }
        // Keys typed on that terminal before the door started belong to
        // whatever had it then, not to this page.
        ::tcflush(fd, TCIFLUSH);
        inFd_ = outFd_ = fd;
        ownFd_ = true;
    } else if (!callerOnStdio && ::isatty(0) && ::isatty(1)) {
        inFd_ = 0;
        outFd_ = 1;
    } else {
        fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return true;  // no terminal: headless
        // The caller's line may be the controlling terminal itself: never
        // draw the sysop's screen onto it.
        if (callerOnStdio && (SameDevice(fd, 0) || SameDevice(fd, 1))) {
            ::close(fd);
            return true;
        }
        inFd_ = outFd_ = fd;
        ownFd_ = true;
    }
    if (::tcgetattr(inFd_, &original_) != 0) {
        if (ownFd_) ::close(inFd_);
        inFd_ = outFd_ = -1;
        return true;
    }
    rawMode_ = original_;
    // Raw input: no echo, no line editing, no signals (Ctrl-C is a byte,
    // the break key), no flow control or CR/NL translation. Output and the
    // line settings stay as they are.
    rawMode_.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                               ICRNL | IXON | IXOFF);
    rawMode_.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    rawMode_.c_cc[VMIN] = 1;
    rawMode_.c_cc[VTIME] = 0;
    caps_.Load(nullptr, outFd_);
    ArmCrashRestore(inFd_, original_, caps_.Reset());
    ::tcsetattr(inFd_, TCSADRAIN, &rawMode_);
    raw_ = true;
    inputOpen_ = outputOpen_ = true;
    overScreen_ = keepUnder_ = overScreen;
    bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    bool askUtf8 = false;
    if (options.charset == HostOptions::Charset::Utf8)
        utf8 = true;
    else if (options.charset == HostOptions::Charset::Ascii)
        utf8 = false;
    else if (!utf8 && MB_CUR_MAX == 1 && std::strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") == 0)
        askUtf8 = true;  // no locale at all: ask the terminal
    if (overScreen_ || askUtf8) ProbeTerminal(askUtf8, utf8);
    BuildGlyphs(utf8, options.charset == HostOptions::Charset::Ascii);
    decoder_ = KeyDecoder(utf8);
    // Keys typed before the door started are the page's, probe or not.
    decoder_.Feed(reinterpret_cast<const uint8_t*>(typedAhead_),
                  static_cast<size_t>(typedAheadLen_), MonotonicMs());
    typedAheadLen_ = 0;
    return true;
}

bool TerminalHost::StartCursor(int& col, int& row) const {
    if (startRow_ < 0) return false;
    row = startRow_;
    col = startCol_;
    return true;
}

namespace {

// Takes the first cursor position report (ESC [ row ; col R) out of buf,
// closing up the bytes around it; false when none is complete yet.
bool TakeCursorReport(char* buf, int& len, int& row, int& col) {
    for (int i = 0; i + 1 < len; ++i) {
        if (buf[i] != '\x1b' || buf[i + 1] != '[') continue;
        int j = i + 2, num[2] = {0, 0}, k = 0, digits = 0;
        for (; j < len; ++j) {
            char b = buf[j];
            if (b >= '0' && b <= '9' && digits < 5) {
                num[k] = num[k] * 10 + (b - '0');
                ++digits;
            } else if (b == ';' && k == 0 && digits > 0) {
                k = 1;
                digits = 0;
            } else {
                break;
            }
        }
        if (j >= len || buf[j] != 'R' || k != 1 || digits == 0) continue;
        row = num[0];
        col = num[1];
        std::memmove(buf + i, buf + j + 1, static_cast<size_t>(len - j - 1));
        len -= j + 1 - i;
        return true;
    }
    return false;
}

}  // namespace

// One question to the terminal, one bounded wait for its answers: where
// the cursor stands (the door's screen goes over the BBS's from there),
// and without a locale whether a two-byte UTF-8 glyph written at the top
// left moves the cursor one column. A terminal that does not answer in a
// moment: no position (row 1), no UTF-8. Whatever else arrives meanwhile
// is keys typed ahead.
void TerminalHost::ProbeTerminal(bool askUtf8, bool& utf8) {
    char ask[64];
    int askLen = 0;
    int wanted = 0;
    auto add = [&](const char* s) {
        size_t n = std::strlen(s);
        std::memcpy(ask + askLen, s, n);
        askLen += static_cast<int>(n);
    };
    if (overScreen_) {
        add("\x1b[6n");
        ++wanted;
    }
    if (askUtf8) {
        add("\x1b" "7\x1b[H\xc3\xa9\x1b[6n\x1b" "8");
        ++wanted;
        probeMark_ = true;
    }
    if (::write(outFd_, ask, static_cast<size_t>(askLen)) != askLen) return;
    int reports[2][2] = {{0, 0}, {0, 0}};
    int got = 0;
    int64_t deadline = static_cast<int64_t>(MonotonicMs()) + 300;
    char* buf = typedAhead_;
    int& len = typedAheadLen_;
    while (got < wanted) {
        if (TakeCursorReport(buf, len, reports[got][0], reports[got][1])) {
            ++got;
            continue;
        }
        int64_t left = deadline - static_cast<int64_t>(MonotonicMs());
        if (left <= 0 || len >= static_cast<int>(sizeof typedAhead_)) break;
        pollfd p = {inFd_, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        ssize_t n = ::read(inFd_, buf + len, sizeof typedAhead_ - static_cast<size_t>(len));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        len += static_cast<int>(n);
    }
    int next = 0;
    if (overScreen_ && got > next) {
        startRow_ = reports[next][0] > 0 ? reports[next][0] - 1 : 0;
        startCol_ = reports[next][1] > 0 ? reports[next][1] - 1 : 0;
        ++next;
    } else if (overScreen_) {
        next = 1;  // its answer never came, nor will the next one's
    }
    if (askUtf8) utf8 = got > next && reports[next][0] == 1 && reports[next][1] == 2;
}

void TerminalHost::BuildGlyphs(bool utf8, bool asciiOnly) {
    for (int b = 0; b < 256; ++b) {
        if (utf8) {
            // Never a control byte: those get their stand-in.
            int n = EncodeUtf8(kCp437ToUnicode[b], glyph_[b]);
            uint8_t first = static_cast<uint8_t>(glyph_[b][0]);
            if (n > 1 || (n == 1 && first >= 0x20 && first != 0x7F)) {
                glyphLen_[b] = static_cast<uint8_t>(n);
                continue;
            }
            glyph_[b][0] = StandIn(static_cast<uint8_t>(b));
            glyphLen_[b] = 1;
            continue;
        }
        char buf[MB_LEN_MAX > 8 ? MB_LEN_MAX : 8];
        std::mbstate_t st{};
        size_t n = std::wcrtomb(buf, static_cast<wchar_t>(kCp437ToUnicode[b]), &st);
        // Only a glyph the locale can encode, and never a control byte.
        bool ok = n != static_cast<size_t>(-1) && n > 0 && n <= 8;
        if (ok && n == 1 && (static_cast<uint8_t>(buf[0]) < 0x20 || buf[0] == 0x7F)) ok = false;
        if (ok && asciiOnly && (n > 1 || static_cast<uint8_t>(buf[0]) >= 0x80)) ok = false;
        if (ok && n == 1 && static_cast<uint8_t>(buf[0]) >= 0x80 && MB_CUR_MAX == 1) {
            // An 8-bit locale: C1 controls are no glyphs.
            if (static_cast<uint8_t>(buf[0]) < 0xA0) ok = false;
        }
        if (ok) {
            std::memcpy(glyph_[b], buf, n);
            glyphLen_[b] = static_cast<uint8_t>(n);
        } else {
            glyph_[b][0] = StandIn(static_cast<uint8_t>(b));
            glyphLen_[b] = 1;
        }
    }
}

void TerminalHost::Put(const char* s, int n) {
    if (n <= 0) return;
    if (outLen_ + n > static_cast<int>(sizeof out_)) Flush();
    if (n > static_cast<int>(sizeof out_)) return;
    std::memcpy(out_ + outLen_, s, static_cast<size_t>(n));
    outLen_ += n;
}

void TerminalHost::PutStr(const char* s) { Put(s, static_cast<int>(std::strlen(s))); }

void TerminalHost::Flush() {
    int done = 0;
    int stalls = 0;
    while (outputOpen_ && done < outLen_) {
        ssize_t n = ::write(outFd_, out_ + done, static_cast<size_t>(outLen_ - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ++stalls < 50) {
            pollfd p = {outFd_, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        outputOpen_ = false;  // the terminal is gone: stop drawing
    }
    outLen_ = 0;
}

void TerminalHost::Redraw() {
    if (lastScreen_) Present(*lastScreen_);
}

void TerminalHost::Present(const ScreenImage& screen) {
    lastScreen_ = &screen;
    if (!outputOpen_) return;
    winsize ws{};
    int rows = kScreenRows, cols = kScreenCols;
    if (::ioctl(outFd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        rows = ws.ws_row;
        cols = ws.ws_col;
    }
    if (rows != termRows_ || cols != termCols_) {
        termRows_ = rows;
        termCols_ = cols;
        valid_ = false;
        curRow_ = curCol_ = -1;
    }
    const int visRows = VisibleRows();
    const int visCols = termCols_ < kScreenCols ? termCols_ : kScreenCols;
    // A terminal that scrolls when its last cell is written keeps that
    // cell blank rather than lose its top row.
    const bool skipCorner = caps_.autoMargin && !caps_.eatNewline && visRows == termRows_ &&
                            visCols == termCols_;
    char seq[128];
    for (int r = 0; r < visRows; ++r) {
        for (int c = 0; c < visCols; ++c) {
            const ScreenCell& cell = screen.cells[r][c];
            if (keepUnder_ && screen.untouched[r][c] && !(probeMark_ && r == 0 && c < 2)) {
                shown_[r][c] = ScreenCell{0, 0xFF};  // the terminal's own: unknown
                continue;
            }
            if (valid_ && shown_[r][c].ch == cell.ch && shown_[r][c].attr == cell.attr) continue;
            if (skipCorner && r == visRows - 1 && c == visCols - 1) continue;
            shown_[r][c] = cell;
            if (curRow_ != r || curCol_ != c) {
                Put(seq, caps_.MoveTo(seq, sizeof seq, r, c));
                curRow_ = r;
                curCol_ = c;
            }
            int attr = cell.attr & 0x7F;
            if (attr != curAttr_) {
                int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
                bool bright = (fg & 8) != 0;
                int fgAnsi = kPcToAnsi[fg & 7];
                bool bold = bright;
                if (bright && caps_.colours >= 16) {
                    fgAnsi += 8;
                    bold = false;
                }
                Put(seq, caps_.SetAttr(seq, sizeof seq, bold, fgAnsi, kPcToAnsi[bg]));
                curAttr_ = attr;
            }
            Put(glyph_[cell.ch], glyphLen_[cell.ch]);
            if (++curCol_ >= termCols_) curRow_ = curCol_ = -1;  // wrap pending: position unknown
        }
    }
    valid_ = true;
    probeMark_ = false;
    int cr = screen.cursorRow, cc = screen.cursorCol;
    if (cr >= visRows) cr = visRows - 1;
    if (cc >= visCols) cc = visCols - 1;
    if (cr < 0) cr = 0;
    if (cc < 0) cc = 0;
    if (curRow_ != cr || curCol_ != cc) {
        Put(seq, caps_.MoveTo(seq, sizeof seq, cr, cc));
        curRow_ = cr;
        curCol_ = cc;
    }
    Flush();
}

void TerminalHost::PumpInput() {
    for (int i = 0; i < 16 && inputOpen_; ++i) {
        pollfd p = {inFd_, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return;
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) return;
        uint8_t buf[256];
        ssize_t n = ::read(inFd_, buf, sizeof buf);
        if (n > 0) {
            decoder_.Feed(buf, static_cast<size_t>(n), MonotonicMs());
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        inputOpen_ = false;  // hung up: no more keys, and nothing to wait on
    }
}

bool TerminalHost::PollKey(KeyEvent& key) {
    PumpInput();
    return decoder_.Next(key, MonotonicMs());
}

void TerminalHost::Beep() {
    if (!outputOpen_) return;
    Put("\a", 1);
    Flush();
}

void TerminalHost::LeaveBelow() {
    // Below the door's screen when the terminal has room for it; else on
    // the row after the last one in use, scrolling only when the screen is
    // full to its last row.
    char seq[128];
    PutStr(caps_.Reset());
    const int visRows = VisibleRows();
    if (termRows_ > kScreenRows) {
        Put(seq, caps_.MoveTo(seq, sizeof seq, kScreenRows, 0));
    } else if (overScreen_) {
        // No further line: the cursor where the door left it (a row of its
        // own when that row has text), nothing scrolled.
        if (lastScreen_ && valid_) {
            int r = lastScreen_->cursorRow, c = lastScreen_->cursorCol;
            if (c > 0 && r + 1 < visRows) {
                ++r;
                c = 0;
            }
            if (r >= visRows) r = visRows - 1;
            if (c >= termCols_) c = termCols_ - 1;
            Put(seq, caps_.MoveTo(seq, sizeof seq, r < 0 ? 0 : r, c < 0 ? 0 : c));
        }
    } else {
        int used = 0;
        for (int r = 0; r < visRows && valid_; ++r)
            for (int c = 0; c < kScreenCols; ++c) {
                const ScreenCell& cell = shown_[r][c];
                bool blank = (cell.ch == ' ' || cell.ch == 0 || cell.ch == 0xFF) &&
                             (cell.attr & 0x70) == 0;
                if (!blank) {
                    used = r + 1;
                    break;
                }
            }
        if (used < visRows) {
            Put(seq, caps_.MoveTo(seq, sizeof seq, used, 0));
        } else {
            Put(seq, caps_.MoveTo(seq, sizeof seq, visRows - 1, 0));
            PutStr("\r\n");
        }
    }
    curRow_ = curCol_ = curAttr_ = -1;
    Flush();
}

void TerminalHost::Suspend() {
    if (!raw_) return;
    if (outputOpen_) LeaveBelow();
    DisarmCrashRestore();
    ::tcsetattr(inFd_, TCSADRAIN, &original_);
    raw_ = false;
}

void TerminalHost::Resume() {
    if (raw_ || inFd_ < 0) return;
    ::tcsetattr(inFd_, TCSADRAIN, &rawMode_);
    RearmCrashRestore();
    raw_ = true;
    valid_ = false;
    keepUnder_ = false;  // the shell drew over it all: the door's screen in full
    curRow_ = curCol_ = curAttr_ = -1;
    decoder_.Reset();
}

bool IsLocalTerminal(const HostOptions& options, bool callerOnStdio, int fd) {
    if (fd < 0 || !::isatty(fd) || std::strcmp(options.local, "none") == 0) return false;
    if (options.local[0] != '\0') {
        struct stat sl {}, sf {};
        return ::stat(options.local, &sl) == 0 && ::fstat(fd, &sf) == 0 && S_ISCHR(sl.st_mode) &&
               sl.st_rdev == sf.st_rdev;
    }
    // The same choice as Open's.
    if (!callerOnStdio && ::isatty(0) && ::isatty(1)) return SameDevice(fd, 0) || SameDevice(fd, 1);
    int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return false;
    const bool same = SameDevice(fd, tty);
    ::close(tty);
    return same;
}

TerminalHost::~TerminalHost() {
    if (gTerm != this) return;
    Restore();
    gTerm = nullptr;
}

std::unique_ptr<TerminalHost> CreateTerminalHost(const HostOptions& options, bool callerOnStdio,
                                                 char* error, int errorSize, bool overScreen) {
    if (error && errorSize > 0) error[0] = '\0';
    if (gTerm) {
        if (error && errorSize > 0)
            std::snprintf(error, static_cast<size_t>(errorSize), "the terminal is taken already");
        return nullptr;
    }
    auto host = std::make_unique<TerminalHost>();
    if (!host->Open(options, callerOnStdio, error, errorSize, overScreen)) return nullptr;
    gTerm = host.get();
    // Once per process: the hook finds whichever host has the terminal.
    static bool hooked = false;
    if (!hooked) AddExitHook(RestoreHook);
    hooked = true;
    return host;
}

}  // namespace tarnix
