// Helpers shared by the end-to-end tests of the page, the chats and the
// faults: the door's command line, keys typed ahead of the page, a raw
// caller that can stop reading or cut the line at a byte count, WAV and
// process checks.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/cp437.h"
#include "support/pty_harness.h"

namespace tarnix::test::e2e {

// The caller's end of the socket is this descriptor in the door.
constexpr int kLinkFd = 5;

inline std::string BundledModule() { return std::string(SourceDir()) + "/assets/tarnix.hsc"; }

inline std::string Utf8(uint32_t cp) {
    char buf[4];
    return std::string(buf, static_cast<size_t>(EncodeUtf8(cp, buf)));
}

// The glyph of a code page 437 byte, as the screens show it.
inline std::string Glyph(uint8_t b) { return Utf8(kCp437ToUnicode[b]); }

// The door's command line: host options, then PORT ONLINE ANSI MODULE.
inline std::vector<std::string> DoorArgs(bool online, bool ansi,
                                         std::vector<std::string> host = {}) {
    std::vector<std::string> a = std::move(host);
    bool hasAudio = false;
    for (const auto& h : a) hasAudio = hasAudio || h.rfind("--audio=", 0) == 0;
    if (!hasAudio) a.insert(a.begin(), "--audio=null");
    if (online) a.push_back("--link=fd:" + std::to_string(kLinkFd));
    a.push_back("1");
    a.push_back(online ? "1" : "0");
    a.push_back(ansi ? "1" : "0");
    a.push_back(BundledModule());
    return a;
}

// A private directory, removed with everything in it at the end.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/tarnix-e2e-XXXXXX";
        const char* d = ::mkdtemp(tmpl);
        path_ = d ? d : "";
    }
    ~TempDir() {
        if (!path_.empty()) {
            std::string cmd = "rm -rf '" + path_ + "'";
            int rc = std::system(cmd.c_str());
            (void)rc;
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // Write a file; mode 0755 for a script.
    bool Write(const std::string& name, const std::string& text, mode_t mode = 0644) const {
        std::string p = File(name);
        {
            std::ofstream f(p, std::ios::binary);
            if (!f) return false;
            f << text;
        }
        return ::chmod(p.c_str(), mode) == 0;
    }

private:
    std::string path_;
};

// Whether a session's screen shows text now (for WaitUntil over sessions).
inline bool Shows(const VtSession& s, const std::string& text) {
    bool found = false;
    s.WithScreen([&](const VtScreen& v) { found = v.Find(text); });
    return found;
}

// Poll cond every few milliseconds until it holds; false on timeout. For
// conditions on more than one session (WaitFor holds its session's lock).
template <typename F>
bool WaitUntil(F cond, int timeoutMs = kDefaultTimeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        ::usleep(5000);
    }
    return true;
}

// Waits until a line the door writes to and nobody reads has filled up:
// bytes are waiting on it and no more come for stillMs.
template <typename F>
bool WaitLineFull(F waiting, int stillMs = 500, int timeoutMs = kDefaultTimeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t last = waiting();
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
        ::usleep(5000);
        const size_t now = waiting();
        if (now != last || now == 0) {
            last = now;
            since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(stillMs)) {
            return true;
        }
    }
    return false;
}

// Bytes waiting to be read on a socket.
inline size_t Waiting(int fd) {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 && n > 0 ? static_cast<size_t>(n) : 0;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Starts the door with keys already waiting on its terminal before it
// runs: a shell holds the program back until the keys have reached the
// terminal's input queue (their echo has come back), then execs the door
// in its place (same pid). The door takes them as keys typed ahead.
inline bool StartWithTypeAhead(PtyProcess& p, SpawnOptions o, const std::string& typed,
                               const TempDir& dir) {
    std::string go = dir.File("go");
    ::unlink(go.c_str());
    std::vector<std::string> args = {"-c", "while [ ! -e \"$0\" ]; do sleep 0.01; done; exec \"$@\"",
                                     go, o.program.empty() ? TarnixBin() : o.program};
    for (const auto& a : o.args) args.push_back(a);
    o.program = "/bin/sh";
    o.args = args;
    if (!p.Start(o)) return false;
    if (!p.Send(typed)) return false;
    // The terminal is still in its own (echoing) mode: the echo shows the
    // keys were queued.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (p.RawSize() == 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        ::usleep(2000);
    }
    p.WaitQuiet(50, 1000);
    std::ofstream(go) << "go";
    return true;
}

// Starts the door, with the caller's end (childEnd, -1 for none) as the
// link descriptor and typeAhead (may be empty) waiting on its terminal.
// childEnd is closed here: the door has its own copy.
inline bool Launch(PtyProcess& p, SpawnOptions o, int& childEnd, const TempDir& dir,
                   const std::string& typeAhead = "") {
    if (childEnd >= 0) o.fds.push_back({kLinkFd, childEnd});
    bool ok = typeAhead.empty() ? p.Start(o) : StartWithTypeAhead(p, o, typeAhead, dir);
    if (childEnd >= 0) ::close(childEnd);
    childEnd = -1;
    return ok;
}

inline SpawnOptions Door(bool online, bool ansi, std::vector<std::string> host = {},
                         std::vector<std::string> env = {}) {
    SpawnOptions o;
    o.args = DoorArgs(online, ansi, std::move(host));
    o.env = std::move(env);
    return o;
}

inline void ExpectTerminalGivenBack(const PtyProcess& p) {
    std::string diff;
    EXPECT_TRUE(p.TermiosUnchanged(&diff)) << diff;
    EXPECT_FALSE(p.UsedAlternateScreen());
}

// Processes whose session is sid (the door's children: the door leads its
// own session).
inline std::vector<pid_t> ProcessesInSession(pid_t sid) {
    std::vector<pid_t> found;
    DIR* d = ::opendir("/proc");
    if (!d) return found;
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (!end || *end || pid <= 0) continue;
        std::string stat = ReadFile(std::string("/proc/") + e->d_name + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // After ") ": state ppid pgrp session
        char state = 0;
        long ppid = 0, pgrp = 0, session = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld %ld", &state, &ppid, &pgrp,
                        &session) == 4 &&
            session == sid && state != 'Z')
            found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(d);
    return found;
}

inline void ExpectNothingLeftBehind(pid_t pid) {
    EXPECT_NE(::kill(pid, 0), 0) << "pid " << pid << " still exists";
    // Children may take a moment to see their parent gone.
    std::vector<pid_t> left;
    for (int i = 0; i < 100; ++i) {
        left = ProcessesInSession(pid);
        if (left.empty()) break;
        ::usleep(20000);
    }
    EXPECT_TRUE(left.empty()) << left.size() << " process(es) of the door's session left, first "
                              << (left.empty() ? 0 : left[0]);
    for (pid_t q : left) ::kill(q, SIGKILL);
}

// A caller on a raw socket: no emulation, every byte counted. It can stop
// reading altogether, or read exactly cutAt bytes and then hang up.
class RawCaller {
public:
    static constexpr size_t kNoCut = static_cast<size_t>(-1);

    // childEnd: the door's end, to pass in SpawnOptions::fds and close.
    explicit RawCaller(int& childEnd, size_t cutAt = kNoCut, bool reads = true, int bufBytes = 0)
        : cutAt_(cutAt) {
        int sv[2];
        childEnd = -1;
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
        if (bufBytes > 0)
            for (int fd : sv) {
                ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufBytes, sizeof bufBytes);
                ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufBytes, sizeof bufBytes);
            }
        fd_ = sv[0];
        childEnd = sv[1];
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        if (reads) reader_ = std::thread([this] { ReadLoop(); });
    }
    ~RawCaller() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        std::lock_guard<std::mutex> lock(mu_);
        if (fd_ >= 0) ::close(fd_);
    }
    RawCaller(const RawCaller&) = delete;
    RawCaller& operator=(const RawCaller&) = delete;

    // Sends what it can; false once the line is down. The lock is held for
    // each send only, so the reader keeps reading while a send waits for room.
    bool Send(const std::string& bytes) {
        size_t done = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (done < bytes.size()) {
            ssize_t n;
            int err;
            {
                std::lock_guard<std::mutex> lock(mu_);
                if (fd_ < 0) return false;
                n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                err = errno;
            }
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && err != EAGAIN && err != EINTR) return false;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    void HangUp() {
        std::lock_guard<std::mutex> lock(mu_);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        hungUp_ = true;
    }
    size_t Count() const { return count_; }
    // Bytes the door sent that are still waiting on the line (a caller that
    // does not read).
    size_t Waiting() const {
        std::lock_guard<std::mutex> lock(mu_);
        return fd_ >= 0 ? e2e::Waiting(fd_) : 0;
    }
    bool PeerClosed() const { return peerClosed_; }
    bool HungUp() const { return hungUp_; }
    std::string Received() const {
        std::lock_guard<std::mutex> lock(dataMu_);
        return data_;
    }
    // Wait until at least n bytes came (or the line is down).
    bool WaitCount(size_t n, int timeoutMs) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (count_ < n && !peerClosed_ && !hungUp_) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            ::usleep(2000);
        }
        return count_ >= n;
    }
    bool ReceivedContains(const std::string& s) const {
        std::lock_guard<std::mutex> lock(dataMu_);
        return data_.find(s) != std::string::npos;
    }

private:
    void ReadLoop() {
        while (!stop_) {
            int fd;
            {
                std::lock_guard<std::mutex> lock(mu_);
                fd = fd_;
            }
            if (fd < 0) return;
            pollfd p = {fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buf[4096];
            size_t want = sizeof buf;
            if (cutAt_ != kNoCut && cutAt_ - count_ < want) want = cutAt_ - count_;
            ssize_t n = want ? ::recv(fd, buf, want, 0) : 0;
            if (n > 0) {
                {
                    std::lock_guard<std::mutex> lock(dataMu_);
                    data_.append(buf, static_cast<size_t>(n));
                }
                count_ += static_cast<size_t>(n);
            } else if (n == 0 && want) {
                peerClosed_ = true;
                return;
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                peerClosed_ = true;
                return;
            }
            if (cutAt_ != kNoCut && count_ >= cutAt_) {
                HangUp();
                return;
            }
        }
    }

    size_t cutAt_;
    int fd_ = -1;
    std::thread reader_;
    mutable std::mutex mu_;
    mutable std::mutex dataMu_;
    std::string data_;
    std::atomic<size_t> count_{0};
    std::atomic<bool> peerClosed_{false};
    std::atomic<bool> hungUp_{false};
    std::atomic<bool> stop_{false};
};

// A RIFF/WAVE file: where its chunks say the samples are, and whether
// those sizes agree with the file.
struct WavInfo {
    bool valid = false;
    std::string why;
    uint16_t channels = 0;
    uint16_t bits = 0;
    size_t dataOffset = 0;
    size_t dataSize = 0;
};

inline uint32_t Le32(const std::string& s, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}
inline uint16_t Le16(const std::string& s, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) |
                                 static_cast<uint8_t>(s[at + 1]) << 8);
}

inline WavInfo ParseWav(const std::string& f) {
    WavInfo w;
    if (f.size() < 12 || f.compare(0, 4, "RIFF") != 0 || f.compare(8, 4, "WAVE") != 0) {
        w.why = "no RIFF/WAVE header";
        return w;
    }
    if (Le32(f, 4) != f.size() - 8) {
        w.why = "RIFF size " + std::to_string(Le32(f, 4)) + " but file holds " +
                std::to_string(f.size() - 8);
        return w;
    }
    size_t at = 12;
    bool fmt = false;
    while (at + 8 <= f.size()) {
        uint32_t size = Le32(f, at + 4);
        if (f.compare(at, 4, "fmt ") == 0 && size >= 16 && at + 8 + 16 <= f.size()) {
            w.channels = Le16(f, at + 10);
            w.bits = Le16(f, at + 22);
            fmt = true;
        } else if (f.compare(at, 4, "data") == 0) {
            w.dataOffset = at + 8;
            w.dataSize = size;
            if (w.dataOffset + size != f.size()) {
                w.why = "data size " + std::to_string(size) + " but " +
                        std::to_string(f.size() - w.dataOffset) + " bytes follow";
                return w;
            }
            w.valid = fmt;
            if (!fmt) w.why = "data before fmt";
            return w;
        }
        at += 8 + size + (size & 1);
    }
    w.why = "no data chunk";
    return w;
}

// A file in dir the door's standard error goes to (its log with
// --log=stderr, or where syslog's lines fall back).
struct StderrFile {
    explicit StderrFile(const TempDir& dir) : path(dir.File("stderr")) {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    ~StderrFile() {
        if (fd >= 0) ::close(fd);
    }
    StderrFile(const StderrFile&) = delete;
    StderrFile& operator=(const StderrFile&) = delete;
    std::string Text() const { return ReadFile(path); }
    std::string path;
    int fd = -1;
};

// A syslog socket of the test's own (a datagram socket at path), read only
// when the test asks. Stall() fills its queue from a socket of its own, so
// that every sender finds it full until it is drained.
class SyslogSocket {
public:
    explicit SyslogSocket(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        std::snprintf(addr_.sun_path, sizeof addr_.sun_path, "%s", path.c_str());
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr_), sizeof addr_) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~SyslogSocket() {
        if (fd_ >= 0) ::close(fd_);
        if (filler_ >= 0) ::close(filler_);
    }
    SyslogSocket(const SyslogSocket&) = delete;
    SyslogSocket& operator=(const SyslogSocket&) = delete;

    bool Ready() const { return fd_ >= 0; }
    bool Stall() {
        filler_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd_ < 0 || filler_ < 0 ||
            ::connect(filler_, reinterpret_cast<sockaddr*>(&addr_), sizeof addr_) != 0)
            return false;
        int filled = 0;
        while (::send(filler_, kFiller, sizeof kFiller - 1, 0) == sizeof kFiller - 1) ++filled;
        return filled > 0;
    }
    // Everything queued, until 300 ms pass with nothing: the door's lines,
    // one a line.
    std::string Drain() {
        std::string lines;
        for (;;) {
            pollfd p = {fd_, POLLIN, 0};
            if (::poll(&p, 1, 300) <= 0) break;
            char buf[1024];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            std::string line(buf, static_cast<size_t>(n));
            if (line != kFiller) lines += line + "\n";
        }
        return lines;
    }

private:
    static constexpr char kFiller[] = "filler";
    int fd_ = -1;
    int filler_ = -1;
    sockaddr_un addr_{AF_UNIX, {}};
};

// A caller sending unit over and over as fast as the line takes it, on a
// thread of its own, until stopped.
class Flood {
public:
    Flood(RawCaller& caller, const std::string& unit) : caller_(caller) {
        thread_ = std::thread([this, unit] {
            std::string chunk;
            while (chunk.size() < 4096) chunk += unit;
            while (!stop_ && caller_.Send(chunk)) sent_ += chunk.size();
        });
    }
    ~Flood() { Stop(); }
    size_t Sent() const { return sent_; }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    RawCaller& caller_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> sent_{0};
    std::thread thread_;
};

}  // namespace tarnix::test::e2e
