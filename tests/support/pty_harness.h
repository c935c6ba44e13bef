// End-to-end harness: runs the real tarnix binary in a pseudo-terminal and
// reads what it draws through a terminal emulator (libvterm), the way a
// sysop would see it; a second emulated screen plays the caller on a socket.
//
// Typical use:
//
//   using namespace tarnix::test;
//   PtyProcess door;
//   SpawnOptions opt;
//   opt.args = {"--opl=emu", "--audio=null"};       // argv[1..]
//   ASSERT_TRUE(door.Start(opt)) << door.Error();
//   ASSERT_TRUE(door.WaitForText("TARNIX")) << door.Dump();
//   ExitResult r = door.WaitExit();
//   EXPECT_TRUE(r.exited) << r.Describe();
//   EXPECT_EQ(r.code, 0);
//   EXPECT_TRUE(door.TermiosUnchanged(&diff)) << diff;
//
// A caller on an inherited socket (--link=fd:N):
//
//   int childEnd = -1;
//   auto caller = CallerScreen::SocketPair(childEnd);   // caller side kept
//   opt.fds = {{5, childEnd}};                          // childEnd is fd 5
//   opt.args = {"--link=fd:5", "1", "1", "1", "x.hsc", "YES"};
//   door.Start(opt);
//   ::close(childEnd);                                   // the child has it now
//   caller->WaitForText("PaGiNG");
//   caller->Send("\r");
//
// Everything waits by polling an emulated screen under a generous timeout
// and returns false on timeout (never throws, never hangs): wrap calls in
// ASSERT_TRUE(...) << Dump() so a failure shows what was on screen.
//
// Rows and columns are 0-based throughout. Text is UTF-8 (the glyphs the
// door shows for code page 437 bytes); RowCp437 turns a row back into code
// page 437 bytes.
//
// Colours: cells report the terminal's colour index (ANSI order: 0 black,
// 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white, 8-15 the
// bright ones; -1 the terminal's default) and bold. PcAttr turns that back
// into the PC attribute byte (PC order: 1 blue, 2 green, 3 cyan, 4 red, ...;
// bold or a bright index sets bit 3; default foreground 7, background 0).
#pragma once

#include <termios.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace tarnix::test {

constexpr int kDefaultTimeoutMs = 15000;

// The path of the tarnix binary under test and the source tree.
const char* TarnixBin();
const char* SourceDir();

// Sequences an xterm sends for keys, to pass to Send().
namespace keys {
inline constexpr const char* kEnter = "\r";
inline constexpr const char* kEsc = "\x1b";
inline constexpr const char* kBackspace = "\x7f";
inline constexpr const char* kCtrlC = "\x03";
inline constexpr const char* kUp = "\x1b[A";
inline constexpr const char* kDown = "\x1b[B";
inline constexpr const char* kRight = "\x1b[C";
inline constexpr const char* kLeft = "\x1b[D";
inline constexpr const char* kUpSs3 = "\x1bOA";
inline constexpr const char* kDownSs3 = "\x1bOB";
inline constexpr const char* kRightSs3 = "\x1bOC";
inline constexpr const char* kLeftSs3 = "\x1bOD";
inline constexpr const char* kHome = "\x1b[H";
inline constexpr const char* kEnd = "\x1b[F";
inline constexpr const char* kPgUp = "\x1b[5~";
inline constexpr const char* kPgDn = "\x1b[6~";
inline constexpr const char* kIns = "\x1b[2~";
inline constexpr const char* kDel = "\x1b[3~";
// Alt+letter as ESC letter.
std::string Alt(char letter);
// F1-F12 as xterm sends them (F1-F4 SS3 P-S, F5 on as CSI n ~).
std::string F(int n);
}  // namespace keys

// One cell of an emulated screen.
struct VtCell {
    uint32_t ch = ' ';  // first code point; ' ' for an empty cell
    int fg = -1;        // colour index 0-255, -1 default, -2 direct RGB
    int bg = -1;
    bool bold = false;
    bool reverse = false;
};

// A libvterm screen (UTF-8, alternate screen honoured like an xterm's).
// Not thread-safe by itself; the sessions below lock around it.
class VtScreen {
public:
    VtScreen(int rows, int cols);
    ~VtScreen();
    VtScreen(const VtScreen&) = delete;
    VtScreen& operator=(const VtScreen&) = delete;

    void Feed(const char* bytes, size_t len);
    void Resize(int rows, int cols);
    // Where the terminal's answers (device attributes and the like) go.
    void SetReplySink(std::function<void(const char*, size_t)> sink);

    int Rows() const { return rows_; }
    int Cols() const { return cols_; }
    VtCell Cell(int row, int col) const;
    // The row as UTF-8, trailing blanks removed unless keepTrailing.
    std::string RowText(int row, bool keepTrailing = false) const;
    // The row as code page 437 bytes (cols bytes; a glyph with no code
    // page 437 byte becomes '?', an empty cell a blank).
    std::string RowCp437(int row) const;
    // Every row joined with '\n'.
    std::string Text() const;
    // True when utf8 occurs within one row; row/col of the first find.
    bool Find(const std::string& utf8, int* row = nullptr, int* col = nullptr) const;
    int CursorRow() const;
    int CursorCol() const;
    // The PC attribute the cell shows (see the header comment).
    uint8_t PcAttr(int row, int col) const;
    // High intensity: bold, or a bright foreground index.
    bool Bright(int row, int col) const;
    // The screen as text with the cursor position, for failure messages.
    std::string Dump() const;
    int BellCount() const { return bells_; }

private:
    static int OnBell(void* user);
    static void OnOutput(const char* s, size_t len, void* user);
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    int rows_, cols_;
    int bells_ = 0;
    std::function<void(const char*, size_t)> reply_;
};

// A descriptor read continuously by a background thread into a VtScreen.
// Base of PtyProcess (the pty master) and CallerScreen (a socket).
class VtSession {
public:
    VtSession(int rows, int cols);
    virtual ~VtSession();
    VtSession(const VtSession&) = delete;
    VtSession& operator=(const VtSession&) = delete;

    // Write bytes to the other end (waits while the descriptor is full, up
    // to timeoutMs); false when it cannot be written.
    bool Send(const std::string& bytes, int timeoutMs = kDefaultTimeoutMs);
    // Wait until pred(screen) holds; false on timeout. pred runs under the
    // session's lock with the screen up to date.
    bool WaitFor(const std::function<bool(const VtScreen&)>& pred,
                 int timeoutMs = kDefaultTimeoutMs);
    bool WaitForText(const std::string& utf8, int timeoutMs = kDefaultTimeoutMs);
    bool WaitForRowText(int row, const std::string& utf8, int timeoutMs = kDefaultTimeoutMs);
    // Wait until nothing new has arrived for quietMs (at most timeoutMs):
    // the other side has stopped drawing for now.
    bool WaitQuiet(int quietMs = 200, int timeoutMs = kDefaultTimeoutMs);
    // Wait until the other end closed (EOF / EIO / hang-up on the socket).
    bool WaitClosed(int timeoutMs = kDefaultTimeoutMs);
    bool Closed() const;

    // Run f on the screen under the lock (for several reads in one go).
    void WithScreen(const std::function<void(const VtScreen&)>& f) const;
    // Snapshots of single items (each takes the lock).
    std::string RowText(int row) const;
    std::string RowCp437(int row) const;
    VtCell Cell(int row, int col) const;
    uint8_t PcAttr(int row, int col) const;
    bool Bright(int row, int col) const;
    int CursorRow() const;
    int CursorCol() const;
    std::string Dump() const;
    // Every byte received so far, as received (before emulation).
    std::string Raw() const;
    size_t RawSize() const;
    // The screen itself: only safe while the other side is known to be
    // quiet (after WaitExit / WaitQuiet); prefer WithScreen.
    const VtScreen& Screen() const { return screen_; }

protected:
    // Start reading fd (taken over: closed by Stop or the destructor).
    void Attach(int fd);
    // Read what is pending now, then stop the reader thread; the screen
    // stays readable. Keeps the descriptor open.
    void Drain();
    void Stop();
    int Fd() const { return fd_; }
    // Bytes as received -> bytes fed to the emulator (caller conversions).
    virtual void Translate(const char* in, size_t len, std::string& out);
    void ResizeScreen(int rows, int cols);

private:
    void ReaderLoop();
    bool ReadOnceLocked();  // with mu_ held
    mutable std::mutex mu_;
    std::condition_variable cv_;
    VtScreen screen_;
    std::string raw_;
    std::thread reader_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    bool closed_ = false;
    bool stopping_ = false;
    uint64_t lastInputNs_ = 0;
};

// How a process ended.
struct ExitResult {
    bool exited = false;    // ended by exit() with code
    int code = -1;
    int signal = 0;         // ended by this signal
    bool timedOut = false;  // did not end in time: killed by the harness
    std::string Describe() const;
};

struct SpawnOptions {
    std::string program;            // empty: the tarnix binary
    std::vector<std::string> args;  // argv[1..]
    // Environment changes: "NAME=value" sets, "-NAME" removes. The child
    // starts from this process's environment with TERM=xterm-256color and
    // LC_ALL=C.UTF-8 (both overridable here).
    std::vector<std::string> env;
    // Extra descriptors: {fd number in the child, descriptor here}. The
    // parent's descriptor is duplicated, so close yours after Start. A
    // child fd of 0, 1 or 2 replaces the pty on that standard stream (the
    // pty stays the controlling terminal, reachable as /dev/tty).
    std::vector<std::pair<int, int>> fds;
    int rows = 25;
    int cols = 80;
    std::string workdir;  // empty: the current directory
};

// A program on a new pseudo-terminal (its own session, the pty as its
// controlling terminal and, by default, stdin/stdout/stderr).
class PtyProcess : public VtSession {
public:
    PtyProcess();
    ~PtyProcess() override;  // kills the child if still running

    bool Start(const SpawnOptions& options);
    const std::string& Error() const { return error_; }
    pid_t Pid() const { return pid_; }
    bool Running();

    // Wait for the end (reaped; output read to the end). On timeout the
    // child is killed with SIGKILL and timedOut is set.
    ExitResult WaitExit(int timeoutMs = kDefaultTimeoutMs);
    bool Kill(int signal);

    // The pty's terminal settings: at Start (before the child ran) and now.
    const termios& TermiosAtStart() const { return startTermios_; }
    termios TermiosNow() const;
    // Whether the settings now equal those at Start; what differs in diff.
    bool TermiosUnchanged(std::string* diff = nullptr) const;
    // What `stty -g` prints for the pty now ("" when it cannot be run).
    std::string SttyG() const;
    std::string SttyGAtStart() const { return startStty_; }
    // Whether the output ever switched to the alternate screen.
    bool UsedAlternateScreen() const;

    // Change the window size (the child gets SIGWINCH).
    void Resize(int rows, int cols);

private:
    pid_t pid_ = -1;
    int slave_ = -1;  // kept open so the settings can be read after the end
    bool reaped_ = false;
    ExitResult result_;
    termios startTermios_{};
    std::string startStty_;
    std::string error_;
};

// A pseudo-terminal with no process of its own: a second terminal to pass
// as --local=DEVICE (SlavePath()), read into its own emulated screen; keys
// sent to it arrive on DEVICE.
class SparePty : public VtSession {
public:
    explicit SparePty(int rows = 25, int cols = 80);
    ~SparePty() override;
    bool Open();
    const std::string& SlavePath() const { return slavePath_; }
    bool TermiosUnchanged(std::string* diff = nullptr) const;

private:
    int rows_, cols_;
    int slave_ = -1;
    termios startTermios_{};
    std::string slavePath_;
};

// What differs between two terminal settings ("" when nothing).
std::string TermiosDiff(const termios& was, const termios& now);

// The caller's terminal: an emulated screen fed from a socket end. By
// default the door is taken to send code page 437 bytes (each byte 0x80-
// 0xFF shown as its glyph); utf8 true: the door sends UTF-8. telnet true:
// telnet commands (IAC ...) are taken out of what is shown and kept in
// TelnetCommands(); IAC IAC shows byte 255.
class CallerScreen : public VtSession {
public:
    explicit CallerScreen(int fd, bool utf8 = false, bool telnet = false, int rows = 25,
                          int cols = 80);
    ~CallerScreen() override;

    // A connected pair of Unix stream sockets: the caller keeps one end,
    // childEnd (to pass in SpawnOptions::fds, then close) is the other.
    static std::unique_ptr<CallerScreen> SocketPair(int& childEnd, bool utf8 = false,
                                                    bool telnet = false);
    // Connect to a TCP port (retrying until it accepts or timeoutMs).
    static std::unique_ptr<CallerScreen> Connect(const std::string& host, int port,
                                                 bool utf8 = false, bool telnet = false,
                                                 int timeoutMs = kDefaultTimeoutMs);
    // Hang up: close the connection (the door sees its carrier gone).
    void HangUp();
    std::string TelnetCommands() const;

protected:
    void Translate(const char* in, size_t len, std::string& out) override;

private:
    bool utf8_;
    bool telnet_;
    int telnetState_ = 0;
    std::string telnetCmds_;
    mutable std::mutex telnetMu_;
};

// A free TCP port on the loopback interface (for --link=listen tests).
int FreeTcpPort();
// A listening TCP socket on a free loopback port (for --link=connect tests,
// playing the BBS that opened a port for the door); -1 on failure.
int LoopbackListener(int& port);

}  // namespace tarnix::test
