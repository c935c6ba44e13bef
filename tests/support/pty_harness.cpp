#include "support/pty_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/cp437.h"

extern char** environ;

namespace tarnix::test {

namespace {

uint64_t NowNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void AppendUtf8(std::string& out, uint32_t cp) {
    char buf[4];
    int n = EncodeUtf8(cp, buf);
    out.append(buf, static_cast<size_t>(n));
}

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

void SetCloexec(int fd) { ::fcntl(fd, F_SETFD, FD_CLOEXEC); }

// ANSI colour index -> PC colour number.
constexpr uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

const char* TarnixBin() { return TARNIX_BIN; }
const char* SourceDir() { return TARNIX_SOURCE_DIR; }

std::string keys::Alt(char letter) { return std::string("\x1b") + letter; }

std::string keys::F(int n) {
    static const char* const kF[12] = {"\x1bOP",   "\x1bOQ",   "\x1bOR",   "\x1bOS",
                                       "\x1b[15~", "\x1b[17~", "\x1b[18~", "\x1b[19~",
                                       "\x1b[20~", "\x1b[21~", "\x1b[23~", "\x1b[24~"};
    if (n < 1 || n > 12) return "";
    return kF[n - 1];
}

// ------------------------------------------------------------------ VtScreen

VtScreen::VtScreen(int rows, int cols) : rows_(rows), cols_(cols) {
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    static const VTermScreenCallbacks kCallbacks = {
        nullptr, nullptr, nullptr, nullptr, &VtScreen::OnBell, nullptr, nullptr, nullptr};
    vterm_screen_set_callbacks(screen_, &kCallbacks, this);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
    vterm_output_set_callback(vt_, &VtScreen::OnOutput, this);
}

VtScreen::~VtScreen() { vterm_free(vt_); }

int VtScreen::OnBell(void* user) {
    ++static_cast<VtScreen*>(user)->bells_;
    return 1;
}

void VtScreen::OnOutput(const char* s, size_t len, void* user) {
    auto* self = static_cast<VtScreen*>(user);
    if (self->reply_) self->reply_(s, len);
}

void VtScreen::SetReplySink(std::function<void(const char*, size_t)> sink) {
    reply_ = std::move(sink);
}

void VtScreen::Feed(const char* bytes, size_t len) {
    if (len > 0) vterm_input_write(vt_, bytes, len);
}

void VtScreen::Resize(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    vterm_set_size(vt_, rows, cols);
}

VtCell VtScreen::Cell(int row, int col) const {
    VtCell out;
    if (row < 0 || row >= rows_ || col < 0 || col >= cols_) return out;
    VTermScreenCell cell;
    std::memset(&cell, 0, sizeof cell);
    VTermPos pos{row, col};
    if (!vterm_screen_get_cell(screen_, pos, &cell)) return out;
    out.ch = cell.chars[0] == 0 ? ' ' : cell.chars[0];
    auto colour = [](const VTermColor& c, bool fg) {
        if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
        if (VTERM_COLOR_IS_INDEXED(&c)) return static_cast<int>(c.indexed.idx);
        return -2;
    };
    out.fg = colour(cell.fg, true);
    out.bg = colour(cell.bg, false);
    out.bold = cell.attrs.bold != 0;
    out.reverse = cell.attrs.reverse != 0;
    return out;
}

std::string VtScreen::RowText(int row, bool keepTrailing) const {
    std::string out;
    for (int c = 0; c < cols_; ++c) AppendUtf8(out, Cell(row, c).ch);
    if (!keepTrailing)
        while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string VtScreen::RowCp437(int row) const {
    std::string out;
    for (int c = 0; c < cols_; ++c) {
        int b = UnicodeToCp437(Cell(row, c).ch);
        out.push_back(b < 0 ? '?' : static_cast<char>(b));
    }
    return out;
}

std::string VtScreen::Text() const {
    std::string out;
    for (int r = 0; r < rows_; ++r) {
        if (r) out.push_back('\n');
        out += RowText(r);
    }
    return out;
}

bool VtScreen::Find(const std::string& utf8, int* row, int* col) const {
    for (int r = 0; r < rows_; ++r) {
        std::string text = RowText(r, true);
        size_t at = text.find(utf8);
        if (at == std::string::npos) continue;
        if (row) *row = r;
        if (col) {
            // Count code points before the match.
            int n = 0;
            for (size_t i = 0; i < at; ++i)
                if ((static_cast<uint8_t>(text[i]) & 0xC0) != 0x80) ++n;
            *col = n;
        }
        return true;
    }
    return false;
}

int VtScreen::CursorRow() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.row;
}

int VtScreen::CursorCol() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.col;
}

uint8_t VtScreen::PcAttr(int row, int col) const {
    VtCell c = Cell(row, col);
    int fg = c.fg, bg = c.bg;
    if (c.reverse) std::swap(fg, bg);
    uint8_t pcFg = 7, pcBg = 0;
    if (fg >= 0 && fg < 16) pcFg = static_cast<uint8_t>(kAnsiToPc[fg & 7] | (fg & 8));
    if (bg >= 0 && bg < 16) pcBg = kAnsiToPc[bg & 7];
    if (c.reverse && fg < 0) pcBg = 7;
    if (c.reverse && bg < 0) pcFg = 0;
    if (c.bold) pcFg |= 8;
    return static_cast<uint8_t>(pcFg | (pcBg << 4));
}

bool VtScreen::Bright(int row, int col) const { return (PcAttr(row, col) & 0x08) != 0; }

std::string VtScreen::Dump() const {
    std::string out = "---- screen " + std::to_string(rows_) + "x" + std::to_string(cols_) +
                      ", cursor row " + std::to_string(CursorRow()) + " col " +
                      std::to_string(CursorCol()) + " ----\n";
    for (int r = 0; r < rows_; ++r) {
        char num[16];
        std::snprintf(num, sizeof num, "%2d|", r);
        out += num;
        out += RowText(r);
        out += "\n";
    }
    return out;
}

// ----------------------------------------------------------------- VtSession

VtSession::VtSession(int rows, int cols) : screen_(rows, cols) {
    // The emulator's answers go back to the other end, as a terminal's do.
    screen_.SetReplySink([this](const char* s, size_t len) {
        if (fd_ >= 0) {
            ssize_t n = ::write(fd_, s, len);
            (void)n;
        }
    });
}

VtSession::~VtSession() { Stop(); }

void VtSession::Attach(int fd) {
    fd_ = fd;
    SetNonBlocking(fd_);
    if (::pipe(wake_) == 0) {
        SetCloexec(wake_[0]);
        SetCloexec(wake_[1]);
    }
    lastInputNs_ = NowNs();
    reader_ = std::thread([this] { ReaderLoop(); });
}

void VtSession::Translate(const char* in, size_t len, std::string& out) { out.assign(in, len); }

bool VtSession::ReadOnceLocked() {
    char buf[4096];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
        raw_.append(buf, static_cast<size_t>(n));
        std::string fed;
        Translate(buf, static_cast<size_t>(n), fed);
        screen_.Feed(fed.data(), fed.size());
        lastInputNs_ = NowNs();
        return true;
    }
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        closed_ = true;
    return false;
}

void VtSession::ReaderLoop() {
    for (;;) {
        bool closed;
        {
            std::lock_guard<std::mutex> lock(mu_);
            closed = closed_;
        }
        // The wake pipe ends the loop; the descriptor while it is open.
        pollfd fds[2] = {{wake_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
        ::poll(fds, closed ? 1 : 2, -1);
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (stopping_) return;
            if (!closed_ && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
                while (ReadOnceLocked()) {
                }
        }
        cv_.notify_all();
    }
}

void VtSession::Drain() {
    if (fd_ < 0) return;
    std::lock_guard<std::mutex> lock(mu_);
    while (!closed_ && ReadOnceLocked()) {
    }
}

void VtSession::Stop() {
    if (reader_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            stopping_ = true;
        }
        if (wake_[1] >= 0) {
            char b = 1;
            ssize_t n = ::write(wake_[1], &b, 1);
            (void)n;
        }
        reader_.join();
    }
    for (int& w : wake_) {
        if (w >= 0) ::close(w);
        w = -1;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool VtSession::Send(const std::string& bytes, int timeoutMs) {
    size_t done = 0;
    uint64_t deadline = NowNs() + static_cast<uint64_t>(timeoutMs) * 1000000ull;
    while (done < bytes.size()) {
        if (fd_ < 0) return false;
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        if (NowNs() > deadline) return false;
        pollfd p = {fd_, POLLOUT, 0};
        ::poll(&p, 1, 20);
    }
    return true;
}

bool VtSession::WaitFor(const std::function<bool(const VtScreen&)>& pred, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mu_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (pred(screen_)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Woken on every arrival; the bounded wait also covers Drain().
        cv_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                    std::chrono::milliseconds(50)));
    }
}

bool VtSession::WaitForText(const std::string& utf8, int timeoutMs) {
    return WaitFor([&](const VtScreen& s) { return s.Find(utf8); }, timeoutMs);
}

bool VtSession::WaitForRowText(int row, const std::string& utf8, int timeoutMs) {
    return WaitFor(
        [&](const VtScreen& s) { return s.RowText(row, true).find(utf8) != std::string::npos; },
        timeoutMs);
}

bool VtSession::WaitQuiet(int quietMs, int timeoutMs) {
    uint64_t quietNs = static_cast<uint64_t>(quietMs) * 1000000ull;
    return WaitFor([&](const VtScreen&) { return NowNs() - lastInputNs_ >= quietNs; },
                   timeoutMs);
}

bool VtSession::WaitClosed(int timeoutMs) {
    return WaitFor([&](const VtScreen&) { return closed_; }, timeoutMs);
}

bool VtSession::Closed() const {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
}

void VtSession::WithScreen(const std::function<void(const VtScreen&)>& f) const {
    std::lock_guard<std::mutex> lock(mu_);
    f(screen_);
}

std::string VtSession::RowText(int row) const {
    std::lock_guard<std::mutex> lock(mu_);
    return screen_.RowText(row);
}
std::string VtSession::RowCp437(int row) const {
    std::lock_guard<std::mutex> lock(mu_);
    return screen_.RowCp437(row);
}
VtCell VtSession::Cell(int row, int col) const {
    std::lock_guard<std::mutex> lock(mu_);
    return screen_.Cell(row, col);
}
uint8_t VtSession::PcAttr(int row, int col) const {
    std::lock_guard<std::mutex> lock(mu_);
    return screen_.PcAttr(row, col);
}
bool VtSession::Bright(int row, int col) const {
    std::lock_guard<std::mutex> lock(mu_);
    return screen_.Bright(row, col);
}
int VtSession::CursorRow() const {
    std::lock_guard<std::mutex> lock(mu_);
    return screen_.CursorRow();
}
int VtSession::CursorCol() const {
    std::lock_guard<std::mutex> lock(mu_);
    return screen_.CursorCol();
}
std::string VtSession::Dump() const {
    std::lock_guard<std::mutex> lock(mu_);
    return screen_.Dump();
}
std::string VtSession::Raw() const {
    std::lock_guard<std::mutex> lock(mu_);
    return raw_;
}
size_t VtSession::RawSize() const {
    std::lock_guard<std::mutex> lock(mu_);
    return raw_.size();
}
void VtSession::ResizeScreen(int rows, int cols) {
    std::lock_guard<std::mutex> lock(mu_);
    screen_.Resize(rows, cols);
}

// ---------------------------------------------------------------- ExitResult

std::string ExitResult::Describe() const {
    if (timedOut) return "did not end in time (killed)";
    if (exited) return "exited with code " + std::to_string(code);
    if (signal) return std::string("killed by signal ") + std::to_string(signal) + " (" +
                       strsignal(signal) + ")";
    return "not ended";
}

// ---------------------------------------------------------------- PtyProcess

PtyProcess::PtyProcess() : VtSession(25, 80) {}

PtyProcess::~PtyProcess() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    Stop();
    if (slave_ >= 0) ::close(slave_);
}

bool PtyProcess::Start(const SpawnOptions& options) {
    if (pid_ > 0) {
        error_ = "already started";
        return false;
    }
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        error_ = std::string("posix_openpt: ") + std::strerror(errno);
        if (master >= 0) ::close(master);
        return false;
    }
    char slaveName[128] = {};
    if (::ptsname_r(master, slaveName, sizeof slaveName) != 0) {
        error_ = "ptsname failed";
        ::close(master);
        return false;
    }
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(options.rows);
    ws.ws_col = static_cast<unsigned short>(options.cols);
    ::ioctl(master, TIOCSWINSZ, &ws);
    slave_ = ::open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        error_ = std::string("open ") + slaveName + ": " + std::strerror(errno);
        ::close(master);
        return false;
    }
    ::tcgetattr(slave_, &startTermios_);
    if (options.rows != 25 || options.cols != 80) ResizeScreen(options.rows, options.cols);
    startStty_ = SttyG();

    // Everything the child needs is prepared before fork: after it only
    // async-signal-safe calls (this process has threads).
    std::string program = options.program.empty() ? TarnixBin() : options.program;
    std::vector<std::string> argStore;
    argStore.push_back(program);
    for (const auto& a : options.args) argStore.push_back(a);
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStore;
    auto setVar = [&](const std::string& kv) {
        std::string name = kv.substr(0, kv.find('='));
        for (auto it = envStore.begin(); it != envStore.end();)
            it = it->compare(0, name.size() + 1, name + "=") == 0 ? envStore.erase(it) : it + 1;
        envStore.push_back(kv);
    };
    for (char** e = environ; e && *e; ++e) envStore.emplace_back(*e);
    setVar("TERM=xterm-256color");
    setVar("LC_ALL=C.UTF-8");
    // The pty's size is what counts: COLUMNS/LINES would override it.
    for (auto it = envStore.begin(); it != envStore.end();)
        it = (it->rfind("COLUMNS=", 0) == 0 || it->rfind("LINES=", 0) == 0) ? envStore.erase(it)
                                                                           : it + 1;
    for (const auto& e : options.env) {
        if (!e.empty() && e[0] == '-') {
            std::string name = e.substr(1) + "=";
            for (auto it = envStore.begin(); it != envStore.end();)
                it = it->compare(0, name.size(), name) == 0 ? envStore.erase(it) : it + 1;
        } else {
            setVar(e);
        }
    }
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::pair<int, int>> fds = options.fds;
    for (auto& [target, source] : fds) {
        if (target < 0 || target >= 900 || source < 0 || source >= 900) {
            error_ = "descriptor numbers must lie below 900";
            ::close(master);
            return false;
        }
    }
    const char* workdir = options.workdir.empty() ? nullptr : options.workdir.c_str();

    pid_t pid = ::fork();
    if (pid < 0) {
        error_ = std::string("fork: ") + std::strerror(errno);
        ::close(master);
        return false;
    }
    if (pid == 0) {
        ::setsid();
        int s = ::open(slaveName, O_RDWR);
        if (s < 0) ::_exit(126);
        ::ioctl(s, TIOCSCTTY, 0);
        for (size_t i = 0; i < fds.size(); ++i) ::dup2(fds[i].second, 900 + static_cast<int>(i));
        ::dup2(s, 0);
        ::dup2(s, 1);
        ::dup2(s, 2);
        ::close_range(3, 899, 0);
        for (size_t i = 0; i < fds.size(); ++i) ::dup2(900 + static_cast<int>(i), fds[i].first);
        ::close_range(900, ~0U, 0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < 32; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
        if (workdir && ::chdir(workdir) != 0) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    pid_ = pid;
    reaped_ = false;
    Attach(master);
    return true;
}

bool PtyProcess::Running() {
    if (pid_ <= 0 || reaped_) return false;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        result_.exited = WIFEXITED(status);
        result_.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        Drain();
        return false;
    }
    return true;
}

ExitResult PtyProcess::WaitExit(int timeoutMs) {
    if (pid_ <= 0) return result_;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            reaped_ = true;
            result_ = ExitResult{};
            result_.timedOut = true;
            result_.signal = SIGKILL;
            Drain();
            return result_;
        }
        // Waking every few ms to look; the child's end is not a descriptor.
        ::usleep(5000);
    }
    return result_;
}

bool PtyProcess::Kill(int signal) { return pid_ > 0 && !reaped_ && ::kill(pid_, signal) == 0; }

termios PtyProcess::TermiosNow() const {
    termios t{};
    if (slave_ >= 0) ::tcgetattr(slave_, &t);
    return t;
}

std::string TermiosDiff(const termios& was, const termios& now) {
    std::string d;
    char buf[128];
    auto flag = [&](const char* name, tcflag_t x, tcflag_t y) {
        if (x != y) {
            std::snprintf(buf, sizeof buf, "%s 0%o -> 0%o; ", name, static_cast<unsigned>(x),
                          static_cast<unsigned>(y));
            d += buf;
        }
    };
    flag("c_iflag", was.c_iflag, now.c_iflag);
    flag("c_oflag", was.c_oflag, now.c_oflag);
    flag("c_cflag", was.c_cflag, now.c_cflag);
    flag("c_lflag", was.c_lflag, now.c_lflag);
    for (int i = 0; i < NCCS; ++i)
        if (was.c_cc[i] != now.c_cc[i]) {
            std::snprintf(buf, sizeof buf, "c_cc[%d] %d -> %d; ", i, was.c_cc[i], now.c_cc[i]);
            d += buf;
        }
    if (cfgetispeed(&was) != cfgetispeed(&now) || cfgetospeed(&was) != cfgetospeed(&now))
        d += "speed changed; ";
    return d;
}

bool PtyProcess::TermiosUnchanged(std::string* diff) const {
    std::string d = TermiosDiff(startTermios_, TermiosNow());
    if (diff) *diff = d;
    return d.empty();
}

std::string PtyProcess::SttyG() const {
    if (slave_ < 0) return "";
    int out[2];
    if (::pipe(out) != 0) return "";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(slave_, 0);
        ::dup2(out[1], 1);
        ::close_range(3, ~0U, 0);
        char prog[] = "stty";
        char g[] = "-g";
        char* argv[] = {prog, g, nullptr};
        ::execvp("stty", argv);
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[512];
    for (;;) {
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(out[0]);
    int status = 0;
    if (pid > 0)
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return (pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) ? text : "";
}

bool PtyProcess::UsedAlternateScreen() const {
    std::string raw = Raw();
    for (const char* s : {"\x1b[?1049h", "\x1b[?1047h", "\x1b[?47h"})
        if (raw.find(s) != std::string::npos) return true;
    return false;
}

void PtyProcess::Resize(int rows, int cols) {
    ResizeScreen(rows, cols);
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    if (Fd() >= 0) ::ioctl(Fd(), TIOCSWINSZ, &ws);
}

// ------------------------------------------------------------------ SparePty

SparePty::SparePty(int rows, int cols) : VtSession(rows, cols), rows_(rows), cols_(cols) {}

SparePty::~SparePty() {
    Stop();
    if (slave_ >= 0) ::close(slave_);
}

bool SparePty::Open() {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return false;
    char name[128] = {};
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
        ::close(master);
        return false;
    }
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows_);
    ws.ws_col = static_cast<unsigned short>(cols_);
    ::ioctl(master, TIOCSWINSZ, &ws);
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        ::close(master);
        return false;
    }
    ::tcgetattr(slave_, &startTermios_);
    slavePath_ = name;
    Attach(master);
    return true;
}

bool SparePty::TermiosUnchanged(std::string* diff) const {
    termios now{};
    ::tcgetattr(slave_, &now);
    std::string d = TermiosDiff(startTermios_, now);
    if (diff) *diff = d;
    return d.empty();
}

// -------------------------------------------------------------- CallerScreen

CallerScreen::CallerScreen(int fd, bool utf8, bool telnet, int rows, int cols)
    : VtSession(rows, cols), utf8_(utf8), telnet_(telnet) {
    Attach(fd);
}

CallerScreen::~CallerScreen() { Stop(); }

std::unique_ptr<CallerScreen> CallerScreen::SocketPair(int& childEnd, bool utf8, bool telnet) {
    int sv[2];
    childEnd = -1;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return nullptr;
    childEnd = sv[1];
    return std::make_unique<CallerScreen>(sv[0], utf8, telnet);
}

std::unique_ptr<CallerScreen> CallerScreen::Connect(const std::string& host, int port, bool utf8,
                                                    bool telnet, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return nullptr;
    for (;;) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return nullptr;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            return std::make_unique<CallerScreen>(fd, utf8, telnet);
        ::close(fd);
        if (std::chrono::steady_clock::now() >= deadline) return nullptr;
        // The door may not be listening yet; try again shortly.
        ::usleep(20000);
    }
}

void CallerScreen::HangUp() { Stop(); }

std::string CallerScreen::TelnetCommands() const {
    std::lock_guard<std::mutex> lock(telnetMu_);
    return telnetCmds_;
}

void CallerScreen::Translate(const char* in, size_t len, std::string& out) {
    out.clear();
    std::lock_guard<std::mutex> lock(telnetMu_);
    for (size_t i = 0; i < len; ++i) {
        uint8_t b = static_cast<uint8_t>(in[i]);
        if (telnet_) {
            // 0 data, 1 after IAC, 2 option byte of WILL/WONT/DO/DONT,
            // 3 inside SB, 4 IAC inside SB.
            switch (telnetState_) {
                case 1:
                    if (b == 255) {
                        telnetState_ = 0;
                        break;  // IAC IAC: the data byte 255, shown below
                    }
                    telnetCmds_.push_back(static_cast<char>(255));
                    telnetCmds_.push_back(static_cast<char>(b));
                    telnetState_ = (b >= 251 && b <= 254) ? 2 : (b == 250 ? 3 : 0);
                    continue;
                case 2:
                    telnetCmds_.push_back(static_cast<char>(b));
                    telnetState_ = 0;
                    continue;
                case 3:
                    telnetCmds_.push_back(static_cast<char>(b));
                    if (b == 255) telnetState_ = 4;
                    continue;
                case 4:
                    telnetCmds_.push_back(static_cast<char>(b));
                    telnetState_ = b == 240 ? 0 : 3;
                    continue;
                default:
                    if (b == 255) {
                        telnetState_ = 1;
                        continue;
                    }
                    break;
            }
        }
        if (utf8_ || b < 0x80)
            out.push_back(static_cast<char>(b));
        else
            AppendUtf8(out, kCp437ToUnicode[b]);
    }
}

namespace {
// A TCP socket bound to a free loopback port; -1 on failure.
int BindLoopback(int& port) {
    port = -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(addr.sin_port);
    return fd;
}
}  // namespace

int FreeTcpPort() {
    int port = -1;
    int fd = BindLoopback(port);
    if (fd >= 0) ::close(fd);
    return port;
}

int LoopbackListener(int& port) {
    int fd = BindLoopback(port);
    if (fd >= 0 && ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace tarnix::test
