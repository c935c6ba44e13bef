#include "platform/link/link_line.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/process/signals.h"

namespace tarnix {

namespace {

int64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Longest single sleep while waiting on the line, so a SIGHUP that lands
// on another thread is still noticed.
constexpr int kWaitSliceMs = 500;

// The links open now, given back by the exit hook.
constexpr int kMaxOpenLinks = 4;
LineLink* gOpenLinks[kMaxOpenLinks] = {};
bool gHookAdded = false;

void ReleaseOpenLinks() {
    for (LineLink* link : gOpenLinks)
        if (link) link->Release();
}

void Register(LineLink* link) {
    for (LineLink*& slot : gOpenLinks) {
        if (!slot) {
            slot = link;
            break;
        }
    }
    // Once per process: a run opens its link once, and tests that open many
    // must not fill the hook table.
    if (!gHookAdded) {
        gHookAdded = true;
        AddExitHook(ReleaseOpenLinks);
    }
}

void Unregister(LineLink* link) {
    for (LineLink*& slot : gOpenLinks)
        if (slot == link) slot = nullptr;
}

bool IsGone(int err) { return err != EAGAIN && err != EWOULDBLOCK && err != EINTR; }

}  // namespace

LineLink::LineLink(const LinkConfig& config) : config_(config) {}

LineLink::LineLink(const char* configError) {
    std::snprintf(configError_, sizeof configError_, "%s",
                  configError && *configError ? configError : "bad link");
}

LineLink::~LineLink() {
    Release();
    if (ownFds_) {
        if (inFd_ >= 0) close(inFd_);
        if (outFd_ >= 0 && outFd_ != inFd_) close(outFd_);
    }
    Unregister(this);
}

// ------------------------------------------------------------------ opening

bool LineLink::Open(uint16_t port, char* error, int errorSize) {
    if (configError_[0]) {
        std::snprintf(error, errorSize, "%s", configError_);
        return false;
    }
    if (opened_) return true;
    bool ok = false;
    switch (config_.kind) {
    case LinkConfig::Kind::Serial: ok = OpenSerial(port, error, errorSize); break;
    case LinkConfig::Kind::Fd:
    case LinkConfig::Kind::Stdio: ok = OpenInherited(error, errorSize); break;
    case LinkConfig::Kind::Connect: ok = OpenConnect(error, errorSize); break;
    case LinkConfig::Kind::Listen: ok = OpenListen(error, errorSize); break;
    }
    if (!ok) return false;
    opened_ = alive_ = true;
    Register(this);
    CheckModem();
    if (config_.telnet) {
        // Offer to echo and to suppress go-ahead, so clients leave line mode.
        txCount_ += telnet_.Announce(tx_ + txCount_);
        FlushTx();
    }
    return true;
}

void LineLink::MakeRaw(int fd, int slot) {
    Saved& s = saved_[slot];
    if (tcgetattr(fd, &s.tio) != 0) return;
    s.fd = fd;
    s.haveTermios = true;
    // Raw 8-bit, no echo, no signals, no flow control by characters; the
    // speed and hardware handshake stay as the BBS set them.
    struct termios raw = s.tio;
    raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    raw.c_oflag &= ~OPOST;
    raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~(CSIZE | PARENB);
    raw.c_cflag |= CS8 | CREAD;
    if (config_.clocal) raw.c_cflag |= CLOCAL;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &raw);
}

void LineLink::ProbeModemLines(int fd) {
    // A pseudo-terminal has no modem lines: its carrier is the line itself.
    int bits = 0;
    modemLines_ = ioctl(fd, TIOCMGET, &bits) == 0;
}

bool LineLink::OpenSerial(uint16_t port, char* error, int errorSize) {
    char path[sizeof config_.device];
    if (config_.device[0])
        std::snprintf(path, sizeof path, "%s", config_.device);
    else
        std::snprintf(path, sizeof path, "/dev/ttyS%u", static_cast<unsigned>(port));
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::snprintf(error, errorSize, "cannot open serial line %s: %s", path, std::strerror(errno));
        return false;
    }
    if (!isatty(fd)) {
        close(fd);
        std::snprintf(error, errorSize, "cannot use %s as a serial line: not a terminal", path);
        return false;
    }
    MakeRaw(fd, 0);
    ProbeModemLines(fd);
    inFd_ = outFd_ = fd;
    ownFds_ = true;
    return true;
}

bool LineLink::TakeDescriptor(int fd, int slot, bool& socket, char* error, int errorSize) {
    const int flags = fcntl(fd, F_GETFL);
    struct stat st{};
    if (flags < 0 || fstat(fd, &st) != 0) {
        std::snprintf(error, errorSize, "descriptor %d is not open", fd);
        return false;
    }
    socket = S_ISSOCK(st.st_mode);
    if (socket) {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
            std::snprintf(error, errorSize, "descriptor %d is a socket with no caller: %s", fd,
                          std::strerror(errno));
            return false;
        }
    }
    // Shared with the BBS: the flags and terminal settings go back at exit.
    saved_[slot].fd = fd;
    saved_[slot].flags = flags;
    if (!(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (isatty(fd)) {
        MakeRaw(fd, slot);
        ProbeModemLines(fd);
    }
    return true;
}

bool LineLink::OpenInherited(char* error, int errorSize) {
    if (config_.kind == LinkConfig::Kind::Fd) {
        if (!TakeDescriptor(config_.fd, 0, inSocket_, error, errorSize)) return false;
        inFd_ = outFd_ = config_.fd;
        outSocket_ = inSocket_;
        return true;
    }
    if (!TakeDescriptor(config_.inFd, 0, inSocket_, error, errorSize)) return false;
    if (config_.outFd == config_.inFd) {
        outSocket_ = inSocket_;
    } else if (!TakeDescriptor(config_.outFd, 1, outSocket_, error, errorSize)) {
        RestoreSaved();
        return false;
    }
    inFd_ = config_.inFd;
    outFd_ = config_.outFd;
    return true;
}

namespace {

void NoDelay(int fd) {
    // Our own transmit buffer does the batching; what it hands over should
    // leave at once.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Waits for fd to become ready for events, up to timeoutMs (-1: no limit).
// 1 ready, 0 timed out, -1 a signal came (the self-pipe woke).
int WaitReady(int fd, short events, int timeoutMs) {
    const int64_t end = timeoutMs < 0 ? 0 : NowMs() + timeoutMs;
    for (;;) {
        pollfd p[2] = {{fd, events, 0}, {SignalWakeFd(), POLLIN, 0}};
        int slice = -1;
        if (timeoutMs >= 0) {
            const int64_t left = end - NowMs();
            if (left <= 0) return 0;
            slice = static_cast<int>(left);
        }
        const int r = poll(p, 2, slice);
        if (r < 0 && errno != EINTR) return -1;
        if (r < 0) continue;  // the handler ran; the self-pipe tells us next round
        if (p[1].revents & POLLIN) return -1;
        if (p[0].revents) return 1;
    }
}

}  // namespace

bool LineLink::OpenConnect(char* error, int errorSize) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(config_.host, config_.service, &hints, &list);
    if (rc != 0) {
        std::snprintf(error, errorSize, "cannot connect to %s:%s: %s", config_.host, config_.service,
                      gai_strerror(rc));
        return false;
    }
    int lastError = ECONNREFUSED;
    int fd = -1;
    for (addrinfo* ai = list; ai && fd < 0; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            int err = errno;
            if (err == EINPROGRESS) {
                const int ready = WaitReady(fd, POLLOUT, config_.connectTimeoutSec * 1000);
                socklen_t len = sizeof err;
                if (ready > 0)
                    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                else
                    err = ready == 0 ? ETIMEDOUT : EINTR;
            }
            if (err != 0) {
                lastError = err;
                close(fd);
                fd = -1;
            }
        }
    }
    freeaddrinfo(list);
    if (fd < 0) {
        std::snprintf(error, errorSize, "cannot connect to %s:%s: %s", config_.host, config_.service,
                      std::strerror(lastError));
        return false;
    }
    NoDelay(fd);
    inFd_ = outFd_ = fd;
    inSocket_ = outSocket_ = true;
    ownFds_ = true;
    return true;
}

bool LineLink::OpenListen(char* error, int errorSize) {
    const char* host = config_.host[0] ? config_.host : "127.0.0.1";
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host, config_.service, &hints, &list);
    if (rc != 0) {
        std::snprintf(error, errorSize, "cannot listen on %s:%s: %s", host, config_.service,
                      gai_strerror(rc));
        return false;
    }
    int err = 0;
    const int lfd = socket(list->ai_family, list->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                           list->ai_protocol);
    if (lfd < 0) {
        err = errno;
    } else {
        int one = 1;
        setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(lfd, list->ai_addr, list->ai_addrlen) != 0 || listen(lfd, 1) != 0) err = errno;
    }
    freeaddrinfo(list);
    if (err != 0) {
        if (lfd >= 0) close(lfd);
        std::snprintf(error, errorSize, "cannot listen on %s:%s: %s", host, config_.service,
                      std::strerror(err));
        return false;
    }
    int fd = -1;
    while (fd < 0) {
        if (WaitReady(lfd, POLLIN, -1) < 0) {
            close(lfd);
            std::snprintf(error, errorSize, "no caller came on %s:%s: interrupted by a signal", host,
                          config_.service);
            return false;
        }
        fd = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0 && IsGone(errno) && errno != ECONNABORTED) {
            err = errno;
            close(lfd);
            std::snprintf(error, errorSize, "cannot take a caller on %s:%s: %s", host,
                          config_.service, std::strerror(err));
            return false;
        }
    }
    close(lfd);  // one caller per run
    NoDelay(fd);
    inFd_ = outFd_ = fd;
    inSocket_ = outSocket_ = true;
    ownFds_ = true;
    return true;
}

// ------------------------------------------------------------------- status

bool LineLink::Carrier() const {
    return opened_ && alive_ && (dcd_ || config_.clocal || !modemLines_) && !HangupSignalled();
}

void LineLink::CheckModem() {
    if (!alive_ || !modemLines_ || config_.clocal) return;
    int bits = 0;
    ++calls_.ioctls;
    if (ioctl(inFd_, TIOCMGET, &bits) != 0) {
        if (errno == EIO) LineGone();
        return;
    }
    dcd_ = (bits & TIOCM_CAR) != 0;
}

void LineLink::ReadLine() {
    for (int round = 0; round < 4 && alive_; ++round) {
        const int room = kRxRoom - rxCount_;
        if (room <= 0) return;
        uint8_t raw[256];
        const int want = room < static_cast<int>(sizeof raw) ? room : static_cast<int>(sizeof raw);
        ++calls_.reads;
        const ssize_t got = inSocket_ ? recv(inFd_, raw, want, MSG_DONTWAIT) : read(inFd_, raw, want);
        if (got < 0) {
            if (IsGone(errno)) LineGone();  // EIO: the pty's other side is gone
            return;
        }
        if (got == 0) {  // the caller closed
            LineGone();
            return;
        }
        // Each filter gives no more bytes than it takes, so both work in place
        // and the result fits the room read for.
        int n = static_cast<int>(got);
        if (config_.telnet) n = telnet_.Filter(raw, n, raw);
        if (config_.utf8) n = utf8_.Filter(raw, n, raw);
        for (int i = 0; i < n; ++i) rx_[(rxHead_ + rxCount_ + i) % kRxRoom] = raw[i];
        rxCount_ += n;
        if (config_.telnet) QueueReplies();
        if (got < want) return;
    }
}

void LineLink::CheckLine() {
    if (!alive_ || HangupSignalled()) return;
    if (transmitting_ && ++uncheckedStatus_ < kCheckEvery) return;
    uncheckedStatus_ = 0;
    ReadLine();
    CheckModem();
}

uint16_t LineLink::RequestStatus(uint16_t port) {
    (void)port;
    if (!opened_) return 0;
    CheckLine();
    uint16_t status = 0;
    if (rxCount_ > 0) status |= kFossilCharWaiting;
    if (Carrier()) status |= kFossilCarrier;
    return status;
}

int LineLink::InputFd() const { return opened_ && alive_ ? inFd_ : -1; }

// ----------------------------------------------------------------- transmit

void LineLink::QueueReplies() {
    // Whole answers only, so none is ever split by data.
    int n = telnet_.ReplyCount();
    const int room = (kTxRoom - txCount_) / 3 * 3;
    if (n > room) n = room;
    if (n <= 0) return;
    std::memcpy(tx_ + txCount_, telnet_.Replies(), n);
    txCount_ += n;
    telnet_.ConsumeReplies(n);
}

void LineLink::Transmit(uint16_t port, uint8_t ch) {
    (void)port;
    transmitting_ = true;
    if (!Carrier()) return;  // the character goes nowhere, as on a dead line
    uint8_t glyph[4];
    int n = 1;
    glyph[0] = ch;
    if (config_.utf8) n = Utf8Encode437(ch, glyph);
    uint8_t wire[8];
    int w = 0;
    for (int i = 0; i < n; ++i) {
        if (config_.telnet)
            w += TelnetEscape(glyph[i], wire + w);
        else
            wire[w++] = glyph[i];
    }
    if (txCount_ + w > kTxRoom) FlushTx();
    if (!Carrier()) return;
    std::memcpy(tx_ + txCount_, wire, w);
    txCount_ += w;
}

void LineLink::FlushTx() {
    // Twice at most: answers left waiting for room go out right after.
    for (int round = 0; round < 2; ++round) {
        if (config_.telnet) QueueReplies();
        if (txCount_ == 0) return;
        if (!Carrier()) {
            txCount_ = 0;
            return;
        }
        WriteAll(tx_, txCount_);
        txCount_ = 0;
    }
}

void LineLink::WriteAll(const uint8_t* data, int n) {
    const int64_t limitMs = static_cast<int64_t>(config_.txTimeoutSec) * 1000;
    int64_t lastProgress = NowMs();
    int off = 0;
    while (off < n) {
        if (HangupSignalled()) {
            LineGone();
            return;
        }
        if (TerminateSignalled()) return;  // the door is ending: drop the rest
        ++calls_.writes;
        const ssize_t w = outSocket_ ? send(outFd_, data + off, n - off, MSG_NOSIGNAL | MSG_DONTWAIT)
                                     : write(outFd_, data + off, n - off);
        if (w > 0) {
            off += static_cast<int>(w);
            lastProgress = NowMs();
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && IsGone(errno)) {  // EPIPE, ECONNRESET, EIO: the caller is gone
            LineGone();
            return;
        }
        // The line is full. A caller who takes nothing for the whole
        // time-out has gone as surely as one who hung up.
        const int64_t waited = NowMs() - lastProgress;
        if (waited >= limitMs) {
            LineGone();
            return;
        }
        const int64_t left = limitMs - waited;
        pollfd p = {outFd_, POLLOUT, 0};
        ++calls_.polls;
        const int r = poll(&p, 1, left < kWaitSliceMs ? static_cast<int>(left) : kWaitSliceMs);
        if (r < 0 && errno != EINTR) {
            LineGone();
            return;
        }
        if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(p.revents & POLLOUT)) {
            LineGone();
            return;
        }
    }
}

void LineLink::Flush() {
    transmitting_ = false;
    if (opened_) FlushTx();
}

// ------------------------------------------------------------------ receive

uint8_t LineLink::Receive(uint16_t port) {
    (void)port;
    transmitting_ = false;
    if (!opened_) return 0;
    FlushTx();
    // The door asks only when a character is waiting; should none be, wait
    // for one while the caller is there.
    while (rxCount_ == 0 && Carrier()) {
        ReadLine();
        CheckModem();
        if (rxCount_ > 0 || !Carrier()) break;
        pollfd p = {inFd_, POLLIN, 0};
        ++calls_.polls;
        poll(&p, 1, kWaitSliceMs);
    }
    if (rxCount_ == 0) return 0;
    const uint8_t ch = rx_[rxHead_];
    rxHead_ = (rxHead_ + 1) % kRxRoom;
    --rxCount_;
    return ch;
}

// ------------------------------------------------------------------ hang-up

void LineLink::LowerDtr(uint16_t port) {
    (void)port;
    transmitting_ = false;
    if (!opened_ || !alive_) {
        alive_ = false;
        return;
    }
    FlushTx();
    if (modemLines_) {
        int bits = TIOCM_DTR;
        ++calls_.ioctls;
        ioctl(outFd_, TIOCMBIC, &bits);
    }
    // A socket has no DTR: shutting it down is how the caller is cut off.
    if (outSocket_) shutdown(outFd_, SHUT_RDWR);
    if (inSocket_ && inFd_ != outFd_) shutdown(inFd_, SHUT_RDWR);
    if (inSocket_ && config_.kind != LinkConfig::Kind::Stdio) {
        close(inFd_);
        for (Saved& s : saved_)
            if (s.fd == inFd_) s.fd = -1;  // nothing to give back on it now
        inFd_ = outFd_ = -1;
        ownFds_ = false;
    }
    alive_ = false;
}

// ------------------------------------------------------------------ release

void LineLink::Release() {
    if (released_) return;
    released_ = true;
    if (opened_ && alive_) FlushTx();
    RestoreSaved();
}

void LineLink::RestoreSaved() {
    // Last taken, first given back: when both slots are one terminal the
    // first slot holds the settings as they were found.
    for (int i = 1; i >= 0; --i) {
        Saved& s = saved_[i];
        if (s.fd < 0) continue;
        if (s.haveTermios) tcsetattr(s.fd, TCSANOW, &s.tio);
        if (s.flags >= 0) fcntl(s.fd, F_SETFL, s.flags);
        s.fd = -1;
    }
}

}  // namespace tarnix
