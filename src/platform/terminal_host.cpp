// The sysop's terminal as the PC console: the in-memory screen drawn with
// the glyph of every code page 437 byte, only the cells that changed, at the
// terminal's top left; keys read raw from the terminal and decoded to PC key
// events. No alternate screen and no clearing: what the terminal showed
// before stays around the door's 80 x 25, and the door's last screen stays
// after the end. The terminal's own mode is put back on every way out.
#include "platform/terminal_host.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <initializer_list>

#include "platform/cp437.h"
#include "platform/key_decoder.h"
#include "platform/signals.h"
#include "platform/terminal_caps.h"

namespace tarnix {

namespace {

uint64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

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

// Crash path: what a fatal signal handler may still do, prepared up front.
volatile sig_atomic_t gCrashArmed = 0;
int gCrashFd = -1;
termios gCrashTermios{};
char gCrashReset[48] = {};
int gCrashResetLen = 0;
struct sigaction gOldCrash[32];
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void OnCrash(int sig, siginfo_t* info, void*) {
    if (gCrashArmed) {
        gCrashArmed = 0;
        ssize_t n = ::write(gCrashFd, gCrashReset, static_cast<size_t>(gCrashResetLen));
        (void)n;
        ::tcsetattr(gCrashFd, TCSANOW, &gCrashTermios);
    }
    // Hand the signal to whoever had it before (the default, or a
    // sanitizer): a fault repeats when the handler returns, anything sent
    // is sent again.
    ::sigaction(sig, &gOldCrash[sig], nullptr);
    if (sig == SIGABRT || info == nullptr || info->si_code <= 0) ::raise(sig);
}

void ArmCrashRestore(int fd, const termios& original, const char* reset) {
    gCrashFd = fd;
    gCrashTermios = original;
    gCrashResetLen = std::snprintf(gCrashReset, sizeof gCrashReset, "%s\r\n", reset);
    if (gCrashResetLen < 0 || gCrashResetLen >= static_cast<int>(sizeof gCrashReset))
        gCrashResetLen = 0;
    static bool installed = false;
    if (!installed) {
        installed = true;
        for (int sig : kCrashSignals) {
            struct sigaction sa {};
            sa.sa_sigaction = OnCrash;
            sa.sa_flags = SA_SIGINFO;
            sigemptyset(&sa.sa_mask);
            ::sigaction(sig, &sa, &gOldCrash[sig]);
        }
    }
    gCrashArmed = 1;
}

class TerminalHost final : public ConsoleHost {
public:
    bool Open(const HostOptions& options, bool callerOnStdio, char* error, int errorSize);

    void Present(const ScreenImage& screen) override;
    bool PollKey(KeyEvent& key) override;
    void Beep() override;
    int InputFd() const override { return inputOpen_ ? inFd_ : -1; }

    // Read what the terminal has sent into the decoder, without waiting.
    void PumpInput();
    // ms until an incomplete key sequence must be settled; -1 none.
    int PendingKeyTimeoutMs() const { return decoder_.PendingTimeoutMs(NowMs()); }
    bool Headless() const { return inFd_ < 0; }
    int TtyFd() const { return inFd_; }
    // Normal mode back, attributes reset, cursor below the screen. Resume
    // takes raw mode again and redraws in full at the next Present.
    void Suspend();
    void Resume();
    void Restore() { Suspend(); }

private:
    void Put(const char* s, int n);
    void PutStr(const char* s) { Put(s, static_cast<int>(std::strlen(s))); }
    void Flush();
    void BuildGlyphs();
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
    char glyph_[256][8] = {};
    uint8_t glyphLen_[256] = {};
    char out_[1 << 16];
    int outLen_ = 0;
};

TerminalHost* gTerm = nullptr;

void RestoreHook() {
    if (gTerm) gTerm->Restore();
}

bool SameDevice(int a, int b) {
    struct stat sa {}, sb {};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && S_ISCHR(sa.st_mode) &&
           sa.st_rdev == sb.st_rdev;
}

bool TerminalHost::Open(const HostOptions& options, bool callerOnStdio, char* error,
                        int errorSize) {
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
    BuildGlyphs();
    ArmCrashRestore(inFd_, original_, caps_.Reset());
    ::tcsetattr(inFd_, TCSADRAIN, &rawMode_);
    raw_ = true;
    inputOpen_ = outputOpen_ = true;
    decoder_ = KeyDecoder(std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0);
    return true;
}

void TerminalHost::BuildGlyphs() {
    for (int b = 0; b < 256; ++b) {
        char buf[MB_LEN_MAX > 8 ? MB_LEN_MAX : 8];
        std::mbstate_t st{};
        size_t n = std::wcrtomb(buf, static_cast<wchar_t>(kCp437ToUnicode[b]), &st);
        // Only a glyph the locale can encode, and never a control byte.
        bool ok = n != static_cast<size_t>(-1) && n > 0 && n <= 8;
        if (ok && n == 1 && (static_cast<uint8_t>(buf[0]) < 0x20 || buf[0] == 0x7F)) ok = false;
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

void TerminalHost::Present(const ScreenImage& screen) {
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
            decoder_.Feed(buf, static_cast<size_t>(n), NowMs());
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        inputOpen_ = false;  // hung up: no more keys, and nothing to wait on
    }
}

bool TerminalHost::PollKey(KeyEvent& key) {
    PumpInput();
    return decoder_.Next(key, NowMs());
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
    gCrashArmed = 0;
    ::tcsetattr(inFd_, TCSADRAIN, &original_);
    raw_ = false;
}

void TerminalHost::Resume() {
    if (raw_ || inFd_ < 0) return;
    ::tcsetattr(inFd_, TCSADRAIN, &rawMode_);
    gCrashArmed = 1;
    raw_ = true;
    valid_ = false;
    curRow_ = curCol_ = curAttr_ = -1;
    decoder_.Reset();
}

// ------------------------------------------------------------------ waiter
class HostWaiter final : public Waiter {
public:
    void Wait(int ms, bool watchLink) override {
        HostLayers& host = Host();
        if (host.link) host.link->Flush();
        pollfd fds[3];
        int n = 0;
        int consoleFd = host.console ? host.console->InputFd() : -1;
        int consoleAt = -1, signalAt = -1;
        if (consoleFd >= 0) {
            consoleAt = n;
            fds[n++] = pollfd{consoleFd, POLLIN, 0};
        }
        if (watchLink && host.link && host.link->InputFd() >= 0)
            fds[n++] = pollfd{host.link->InputFd(), POLLIN, 0};
        if (SignalWakeFd() >= 0) {
            signalAt = n;
            fds[n++] = pollfd{SignalWakeFd(), POLLIN, 0};
        }
        int timeout = ms < 0 ? 0 : ms;
        // A lone ESC becomes the Esc key once the terminal has been quiet.
        if (gTerm && host.console == gTerm) {
            int t = gTerm->PendingKeyTimeoutMs();
            if (t >= 0 && t < timeout) timeout = t;
        }
        if (::poll(fds, static_cast<nfds_t>(n), timeout) <= 0) return;
        if (signalAt >= 0 && (fds[signalAt].revents & POLLIN)) {
            char buf[64];
            while (::read(SignalWakeFd(), buf, sizeof buf) > 0) {
            }
        }
        // Keys read now, so a hung-up terminal cannot keep the poll awake.
        if (consoleAt >= 0 && fds[consoleAt].revents && gTerm && host.console == gTerm)
            gTerm->PumpInput();
    }
    HostSignal TakeSignal() override { return TakeHostSignal(); }
};

class SystemClock final : public Clock {
public:
    TimeOfDay Now() override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        time_t secs = ts.tv_sec;
        tm local{};
        localtime_r(&secs, &local);
        TimeOfDay t;
        t.hour = static_cast<uint8_t>(local.tm_hour);
        t.minute = static_cast<uint8_t>(local.tm_min);
        t.second = static_cast<uint8_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
        t.hundredths = static_cast<uint8_t>(ts.tv_nsec / 10000000);
        return t;
    }
};

class PosixShell final : public Shell {
public:
    void Run(const char* interpreter) override {
        if (!interpreter || !*interpreter) return;
        // What the caller was last sent (the departure message) goes out
        // now, not when the sysop comes back.
        if (Host().link) Host().link->Flush();
        int tty = (gTerm && !gTerm->Headless()) ? gTerm->TtyFd() : -1;
        if (gTerm) gTerm->Suspend();
        const bool ownTerminal = tty >= 0 && ::tcgetpgrp(tty) == ::getpgrp();
        pid_t pid = ::fork();
        if (pid == 0) {
            // The interpreter: default signals, its own process group in the
            // terminal's foreground, the terminal (or nothing) as its
            // standard streams, none of the door's descriptors.
            for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGPIPE, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU,
                            SIGCHLD})
                ::signal(sig, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::setpgid(0, 0);
            int fd = tty >= 0 ? tty : ::open("/dev/null", O_RDWR);
            if (fd >= 0) {
                ::dup2(fd, 0);
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            ::close_range(3, ~0U, 0);
            ::execl(interpreter, interpreter, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid > 0) {
            ::setpgid(pid, pid);
            if (ownTerminal) Foreground(tty, pid);
            int status = 0;
            // Our own signals interrupt the wait; they do not end the run.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (ownTerminal) Foreground(tty, ::getpgrp());
        }
        if (gTerm) gTerm->Resume();
    }

private:
    static void Foreground(int tty, pid_t group) {
        struct sigaction ign {}, old {};
        ign.sa_handler = SIG_IGN;
        sigemptyset(&ign.sa_mask);
        ::sigaction(SIGTTOU, &ign, &old);
        ::tcsetpgrp(tty, group);
        ::sigaction(SIGTTOU, &old, nullptr);
    }
};

}  // namespace

ConsoleHost* CreateTerminalHost(const HostOptions& options, bool callerOnStdio, char* error,
                                int errorSize) {
    static TerminalHost host;
    if (gTerm) return gTerm;
    if (error && errorSize > 0) error[0] = '\0';
    if (!host.Open(options, callerOnStdio, error, errorSize)) return nullptr;
    gTerm = &host;
    AddExitHook(RestoreHook);
    return gTerm;
}

Waiter* CreateHostWaiter() {
    static HostWaiter waiter;
    return &waiter;
}

Clock* CreateSystemClock() {
    static SystemClock clock;
    return &clock;
}

Shell* CreatePosixShell() {
    static PosixShell shell;
    return &shell;
}

bool InstallLocalLayers(const HostOptions& options, bool callerOnStdio, char* error,
                        int errorSize) {
    InstallSignalHandlers();
    HostLayers& host = Host();
    host.clock = CreateSystemClock();
    host.console = CreateTerminalHost(options, callerOnStdio, error, errorSize);
    if (!host.console) return false;
    host.waiter = CreateHostWaiter();
    host.shell = CreatePosixShell();
    return true;
}

}  // namespace tarnix
