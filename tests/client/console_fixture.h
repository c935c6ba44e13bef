// The console service's end-to-end fixture: tarnixd in the foreground on
// sockets in a private folder, real doors with a caller on a socket and no
// local terminal, tarnix-console in a pseudo-terminal read through libvterm.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_util.h"
#include "support/pty_harness.h"

namespace tarnix::test::console {

using e2e::TempDir;

inline const char* TarnixdBin() { return TARNIXD_BIN; }
inline const char* ConsoleBin() { return TARNIX_CONSOLE_BIN; }

inline bool CanConnect(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

inline std::string ReadAll(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Polls cond every 20 ms for up to ms.
template <class F>
bool Eventually(F cond, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

// tarnixd as its own process, its log in a file.
class Tarnixd {
public:
    Tarnixd(const TempDir& dir, const std::string& extraConfig = "")
        : doorSocket_(dir.Path() + "/run/console.sock"),
          clientSocket_(dir.Path() + "/run/client.sock"),
          config_(dir.Path() + "/tarnixd.conf"),
          log_(dir.Path() + "/tarnixd.log") {
        std::ofstream(config_) << "door_socket = " << doorSocket_ << "\n"
                               << "client_socket = " << clientSocket_ << "\n"
                               << "history_file = " << dir.Path() << "/history.db\n"
                               << extraConfig;
    }
    ~Tarnixd() { Kill(SIGKILL); }

    bool Start() {
        pid_ = ::fork();
        if (pid_ == 0) {
            int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(fd, 2);
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            std::string cfg = "--config=" + config_;
            ::execl(TarnixdBin(), TarnixdBin(), "--foreground", cfg.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid_ > 0 && Eventually([&] { return CanConnect(clientSocket_); });
    }
    void Kill(int sig) {
        if (pid_ <= 0) return;
        ::kill(pid_, sig);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    pid_t Pid() const { return pid_; }
    std::string Log() const { return ReadAll(log_); }
    bool LogHas(const std::string& text, int ms = 10000) const {
        return Eventually([&] { return Log().find(text) != std::string::npos; }, ms);
    }
    // More configuration lines, before Start.
    void Configure(const std::string& lines) { std::ofstream(config_, std::ios::app) << lines; }
    const std::string& DoorSocket() const { return doorSocket_; }
    const std::string& ClientSocket() const { return clientSocket_; }

private:
    std::string doorSocket_, clientSocket_, config_, log_;
    pid_t pid_ = -1;
};

// A door on node `node` with a caller on a socket and no local terminal.
struct Door {
    PtyProcess process;
    std::unique_ptr<CallerScreen> caller;

    // typeAhead: keys waiting on the door's own terminal as it starts (the
    // door then keeps its local screen); none: --local=none.
    bool Start(const std::string& consoleSocket, int node, std::vector<std::string> extra = {},
               bool ansi = true, const std::string& typeAhead = "",
               std::vector<std::string> env = {}) {
        int childEnd = -1;
        caller = CallerScreen::SocketPair(childEnd);
        std::vector<std::string> host = {"--console=" + consoleSocket,
                                          "--node=" + std::to_string(node)};
        if (typeAhead.empty()) host.insert(host.begin(), "--local=none");
        host.insert(host.end(), extra.begin(), extra.end());
        return e2e::Launch(process, e2e::Door(true, ansi, host, env), childEnd, dir, typeAhead);
    }
    TempDir dir;
};

// tarnix-console --list: its output and exit code.
struct ListResult {
    int code = -1;
    std::string out;
};
// Runs tarnix-console with args; its exit code and what it printed.
inline ListResult RunConsole(const std::string& socket, const std::string& args) {
    ListResult r;
    std::string cmd = std::string(ConsoleBin()) + " --socket=" + socket + " " + args + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) r.out += buf;
    int status = ::pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}
inline ListResult List(const std::string& socket) { return RunConsole(socket, "--list"); }

// Ctrl-] in an attached tarnix-console: it ends with 0 and gives the
// terminal back as it found it.
inline void ExpectDetachesCleanly(PtyProcess& client) {
    ASSERT_TRUE(client.Send("\x1d"));
    ExitResult e = client.WaitExit();
    EXPECT_TRUE(e.exited && e.code == 0) << e.Describe();
    e2e::ExpectTerminalGivenBack(client);
}

// The client attached (or waiting) in a pseudo-terminal of 30 rows: the
// door's 25, then room for its notices.
inline bool StartClient(PtyProcess& client, const std::string& socket,
                        std::vector<std::string> args) {
    SpawnOptions o;
    o.program = ConsoleBin();
    o.args = {"--socket=" + socket, "--audio=null"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.rows = 30;
    return client.Start(o);
}

// A syslog socket in the test's folder: the door's log lines
// (--log=syslog:PATH) as they come.
class SyslogSink {
public:
    explicit SyslogSink(const TempDir& dir) : path_(dir.Path() + "/log.sock") {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    ~SyslogSink() { ::close(fd_); }
    std::string Option() const { return "--log=syslog:" + path_; }
    // Every line so far, one a line.
    const std::string& Lines() {
        char buf[2048];
        for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, 0)) > 0;)
            lines_.append(buf, static_cast<size_t>(n)).push_back('\n');
        return lines_;
    }
    int Count(const std::string& text) {
        const std::string& all = Lines();
        int n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }
    bool Has(const std::string& text, int ms = 10000) {
        return Eventually([&] { return Count(text) > 0; }, ms);
    }

private:
    std::string path_;
    int fd_ = -1;
    std::string lines_;
};

inline int CountOf(const std::string& all, const std::string& text) {
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
}

inline const std::string kPagingLine = "PaGiNG SySoP Please WaiT , PReSS ENTER To ABoRT CHAT";

// The console tests' scene: tarnixd in the test's folder, a door paging
// on a node and reporting to it, tarnix-console on its client socket. Each
// step says what went wrong when it fails; what to wait for after it is
// the test's own.
class ConsoleScene : public ::testing::Test {
protected:
    // tarnixd with the configuration lines given, once its client socket
    // takes connections.
    ::testing::AssertionResult StartService(const std::string& config = "") {
        service.Configure(config);
        if (service.Start()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "tarnixd did not start\n" << service.Log();
    }
    // A door on node reporting to this service, with its own options and
    // keys waiting on its terminal as it starts (it then keeps its screen).
    ::testing::AssertionResult StartDoor(int node, const std::vector<std::string>& extra = {},
                                         const std::string& typeAhead = "") {
        return StartDoor(door, node, extra, typeAhead);
    }
    ::testing::AssertionResult StartDoor(Door& d, int node, const std::vector<std::string>& extra = {},
                                         const std::string& typeAhead = "") {
        if (d.Start(service.DoorSocket(), node, extra, true, typeAhead))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the door did not start: " << d.process.Error();
    }
    // tarnix-console with args (--attach=N, --wait...) on this service.
    ::testing::AssertionResult RunClient(const std::vector<std::string>& args) {
        if (StartClient(client, service.ClientSocket(), args)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "tarnix-console did not start: " << client.Error();
    }

    TempDir dir;
    Tarnixd service{dir};
    Door door;
    PtyProcess client;
};

}  // namespace tarnix::test::console
