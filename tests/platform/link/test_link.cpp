// The caller's link on real descriptors: socket pairs, loopback TCP, pipes
// and a pseudo-terminal, driven through the FOSSIL operations the way the
// door drives them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/link/link_line.h"
#include "platform/link/links.h"
#include "platform/process/signals.h"

namespace tarnix {
namespace {

using Bytes = std::vector<uint8_t>;

std::unique_ptr<FossilDriver> MakeLink(const std::string& text, int txTimeoutSec = 60) {
    HostOptions options;
    std::snprintf(options.link, sizeof options.link, "%s", text.c_str());
    options.txTimeoutSec = txTimeoutSec;
    return CreateLink(options);
}

// Opens the link; on failure the reason is in error.
std::unique_ptr<FossilDriver> OpenLink(const std::string& text, std::string* error = nullptr,
                                       int txTimeoutSec = 60) {
    auto link = MakeLink(text, txTimeoutSec);
    char reason[256] = {};
    if (!link->Open(0, reason, sizeof reason)) {
        if (error) *error = reason;
        return nullptr;
    }
    return link;
}

bool Carrier(FossilDriver& link) { return (link.RequestStatus(0) & kFossilCarrier) != 0; }

bool WaitReadable(int fd, int ms = 3000) {
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

// Everything the door can read now, taken the way it takes it: a status
// request, then a receive while a character is waiting. Waits on the
// link's descriptor until count bytes came or nothing more arrives.
Bytes DoorReads(FossilDriver& link, size_t count) {
    Bytes got;
    while (got.size() < count) {
        if (!(link.RequestStatus(0) & kFossilCharWaiting)) {
            if (link.InputFd() < 0 || !WaitReadable(link.InputFd())) break;
            continue;
        }
        got.push_back(link.Receive(0));
    }
    return got;
}

// What the door sends, one status request and one transmit per character.
void DoorSends(FossilDriver& link, const Bytes& bytes) {
    for (uint8_t b : bytes) {
        link.RequestStatus(0);
        link.Transmit(0, b);
    }
}

// Up to count bytes from fd, waiting a little for each.
Bytes PeerReads(int fd, size_t count, int ms = 3000) {
    Bytes got;
    while (got.size() < count && WaitReadable(fd, ms)) {
        uint8_t buf[4096];
        const ssize_t n = read(fd, buf, std::min(sizeof buf, count - got.size()));
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

void PeerWrites(int fd, const Bytes& bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

struct SocketPair {
    int door = -1;
    int caller = -1;
    SocketPair() {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0) door = sv[0], caller = sv[1];
    }
    ~SocketPair() {
        if (door >= 0) close(door);
        if (caller >= 0) close(caller);
    }
    std::string Link(const char* suffix = "") const { return "fd:" + std::to_string(door) + suffix; }
};

int LoopbackListener(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// A loopback port nobody listens on (just now).
int FreePort() {
    int port = 0;
    const int fd = LoopbackListener(port);
    close(fd);
    return port;
}

int ConnectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

const Bytes kAnnounce = {255, 251, 1, 255, 251, 3};

// ------------------------------------------------------- inherited socket

TEST(LinkFd, StatusBitsAndBytesBothWays) {
    SocketPair sp;
    auto link = OpenLink(sp.Link());
    ASSERT_TRUE(link);
    EXPECT_EQ(link->RequestStatus(0), kFossilCarrier);  // carrier, nothing waiting
    EXPECT_EQ(link->InputFd(), sp.door);

    PeerWrites(sp.caller, {'h', 'i', 0xFF, 0x00});
    ASSERT_TRUE(WaitReadable(link->InputFd()));
    EXPECT_EQ(link->RequestStatus(0), kFossilCarrier | kFossilCharWaiting);
    EXPECT_EQ(DoorReads(*link, 4), (Bytes{'h', 'i', 0xFF, 0x00}));
    EXPECT_EQ(link->RequestStatus(0), kFossilCarrier);

    const Bytes text = {'H', 'e', 'l', 'l', 'o', '\r', '\n', 0xFE, 0xFF};
    DoorSends(*link, text);
    link->Flush();
    EXPECT_EQ(PeerReads(sp.caller, text.size()), text);
}

TEST(LinkFd, CarrierLostWhenThePeerCloses) {
    SocketPair sp;
    auto link = OpenLink(sp.Link());
    ASSERT_TRUE(link);
    ASSERT_TRUE(Carrier(*link));
    close(sp.caller);
    sp.caller = -1;
    EXPECT_FALSE(Carrier(*link));
    // From then on: no carrier, nothing to poll, characters go nowhere.
    link->Transmit(0, 'x');
    link->Flush();
    EXPECT_FALSE(Carrier(*link));
    EXPECT_EQ(link->InputFd(), -1);
}

TEST(LinkFd, CarrierLostEvenInARunOfTransmits) {
    SocketPair sp;
    auto link = OpenLink(sp.Link());
    ASSERT_TRUE(link);
    close(sp.caller);
    sp.caller = -1;
    int sent = 0;
    while (sent < 10000 && (link->RequestStatus(0) & kFossilCarrier)) link->Transmit(0, 'a'), ++sent;
    EXPECT_LT(sent, 10000);
}

TEST(LinkFd, OutputGoesOutOnFlushBeforeReceiveAndWhenTheBufferFills) {
    SocketPair sp;
    auto link = OpenLink(sp.Link());
    ASSERT_TRUE(link);

    DoorSends(*link, {'a', 'b'});
    link->Flush();
    EXPECT_EQ(PeerReads(sp.caller, 2), (Bytes{'a', 'b'}));

    // A prompt the door sends before reading the answer reaches the caller
    // before the door reads.
    DoorSends(*link, {'?'});
    PeerWrites(sp.caller, {'y'});
    ASSERT_EQ(DoorReads(*link, 1), Bytes{'y'});
    EXPECT_EQ(PeerReads(sp.caller, 1), Bytes{'?'});

    // A long run leaves in full buffers without a flush.
    Bytes run(3 * LineLink::kTxRoom, 'z');
    DoorSends(*link, run);
    EXPECT_GE(PeerReads(sp.caller, run.size(), 200).size(), run.size() - LineLink::kTxRoom);
}

TEST(LinkFd, InputLongerThanTheBufferArrivesWholeAndInOrder) {
    SocketPair sp;
    auto link = OpenLink(sp.Link());
    ASSERT_TRUE(link);
    Bytes sent;
    for (int i = 0; i < 5 * LineLink::kRxRoom + 77; ++i) sent.push_back(static_cast<uint8_t>(i * 7));
    std::thread peer([&] { PeerWrites(sp.caller, sent); });
    EXPECT_EQ(DoorReads(*link, sent.size()), sent);
    peer.join();
}

TEST(LinkFd, LowerDtrShutsTheSocketDownAndClosesIt) {
    SocketPair sp;
    auto link = OpenLink(sp.Link());
    ASSERT_TRUE(link);
    DoorSends(*link, {'b', 'y', 'e'});
    link->LowerDtr(0);
    EXPECT_EQ(PeerReads(sp.caller, 10), (Bytes{'b', 'y', 'e'}));  // then end of stream
    char c;
    EXPECT_EQ(read(sp.caller, &c, 1), 0);
    EXPECT_FALSE(IsOpen(sp.door));
    sp.door = -1;
    EXPECT_FALSE(Carrier(*link));
}

TEST(LinkFd, APeerThatReadsNothingIsGoneAfterTheTimeout) {
    SocketPair sp;
    int small = 4096;
    setsockopt(sp.door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(sp.caller, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    auto link = OpenLink(sp.Link(), nullptr, 1);
    ASSERT_TRUE(link);
    long sent = 0;
    while (sent < (8L << 20) && (link->RequestStatus(0) & kFossilCarrier)) link->Transmit(0, 'x'), ++sent;
    EXPECT_LT(sent, 8L << 20);
    EXPECT_FALSE(Carrier(*link));
    EXPECT_TRUE(IsOpen(sp.caller));  // the peer is still there, only silent
}

TEST(LinkFd, TelnetNegotiationIsAnsweredAndNeverReachesTheDoor) {
    SocketPair sp;
    auto link = OpenLink(sp.Link(",telnet"));
    ASSERT_TRUE(link);
    EXPECT_EQ(PeerReads(sp.caller, kAnnounce.size()), kAnnounce);

    // DO ECHO and DO SGA accept the offer; TTYPE is refused; split over two
    // writes in the middle of a command.
    PeerWrites(sp.caller, {255, 253, 1, 255, 253, 3, 255, 253});
    link->RequestStatus(0);
    PeerWrites(sp.caller, {24, 'o', 'k', 255, 255, '\r', 0, '\r', '\n'});
    EXPECT_EQ(DoorReads(*link, 6), (Bytes{'o', 'k', 255, '\r', '\r', '\n'}));
    link->Flush();
    EXPECT_EQ(PeerReads(sp.caller, 3), (Bytes{255, 252, 24}));

    DoorSends(*link, {'a', 255, 'b'});
    link->Flush();
    EXPECT_EQ(PeerReads(sp.caller, 4), (Bytes{'a', 255, 255, 'b'}));
}

TEST(LinkFd, Utf8OverTelnet) {
    SocketPair sp;
    auto link = OpenLink(sp.Link(",telnet,utf8"));
    ASSERT_TRUE(link);
    EXPECT_EQ(PeerReads(sp.caller, kAnnounce.size()), kAnnounce);

    DoorSends(*link, {'[', 0xFE, 0xFF, ']'});
    link->Flush();
    EXPECT_EQ(PeerReads(sp.caller, 7), (Bytes{'[', 0xE2, 0x96, 0xA0, 0xC2, 0xA0, ']'}));

    // A glyph split across two reads; a euro sign the code page lacks.
    PeerWrites(sp.caller, {0xE2, 0x96});
    ASSERT_TRUE(WaitReadable(link->InputFd()));
    EXPECT_FALSE(link->RequestStatus(0) & kFossilCharWaiting);
    PeerWrites(sp.caller, {0xA0, 0xE2, 0x82, 0xAC, 'e'});
    EXPECT_EQ(DoorReads(*link, 2), (Bytes{0xFE, 'e'}));
}

TEST(LinkFd, Utf8Alone) {
    SocketPair sp;
    auto link = OpenLink(sp.Link(",utf8"));
    ASSERT_TRUE(link);
    DoorSends(*link, {0xC9, 0xCD, 0xBB});
    link->Flush();
    EXPECT_EQ(PeerReads(sp.caller, 9), (Bytes{0xE2, 0x95, 0x94, 0xE2, 0x95, 0x90, 0xE2, 0x95, 0x97}));
    PeerWrites(sp.caller, {0xC3, 0xA9, 0xFF, 'x'});
    EXPECT_EQ(DoorReads(*link, 2), (Bytes{0x82, 'x'}));
}

// -------------------------------------------------------------- stdio

struct Pipes {
    int callerToDoor[2] = {-1, -1};
    int doorToCaller[2] = {-1, -1};
    Pipes() {
        if (pipe(callerToDoor) != 0 || pipe(doorToCaller) != 0) return;
    }
    ~Pipes() {
        for (int fd : {callerToDoor[0], callerToDoor[1], doorToCaller[0], doorToCaller[1]})
            if (fd >= 0) close(fd);
    }
    void Close(int& fd) {
        close(fd);
        fd = -1;
    }
};

std::unique_ptr<LineLink> OpenStdio(const Pipes& p) {
    LinkConfig config;
    char error[160];
    if (!ParseLinkConfig("stdio", config, error, sizeof error)) return nullptr;
    config.inFd = p.callerToDoor[0];
    config.outFd = p.doorToCaller[1];
    auto link = std::make_unique<LineLink>(config);
    if (!link->Open(0, error, sizeof error)) return nullptr;
    return link;
}

TEST(LinkStdio, PipesBothWaysAndEndOfInputIsCarrierLoss) {
    Pipes p;
    auto link = OpenStdio(p);
    ASSERT_TRUE(link);
    PeerWrites(p.callerToDoor[1], {'q'});
    EXPECT_EQ(DoorReads(*link, 1), Bytes{'q'});
    DoorSends(*link, {'o', 'k'});
    link->Flush();
    EXPECT_EQ(PeerReads(p.doorToCaller[0], 2), (Bytes{'o', 'k'}));
    p.Close(p.callerToDoor[1]);
    EXPECT_FALSE(Carrier(*link));
}

TEST(LinkStdio, OutputNobodyReadsIsCarrierLoss) {
    std::signal(SIGPIPE, SIG_IGN);  // as the program has it
    Pipes p;
    auto link = OpenStdio(p);
    ASSERT_TRUE(link);
    p.Close(p.doorToCaller[0]);
    DoorSends(*link, {'x'});
    link->Flush();
    EXPECT_FALSE(Carrier(*link));
}

TEST(LinkStdio, DescriptorFlagsGivenBack) {
    Pipes p;
    const int before = fcntl(p.callerToDoor[0], F_GETFL);
    ASSERT_FALSE(before & O_NONBLOCK);
    auto link = OpenStdio(p);
    ASSERT_TRUE(link);
    link->Release();
    EXPECT_EQ(fcntl(p.callerToDoor[0], F_GETFL), before);
    EXPECT_FALSE(fcntl(p.doorToCaller[1], F_GETFL) & O_NONBLOCK);
}

TEST(LinkStdio, OnlyTheStdioLinkUsesStdio) {
    const struct {
        const char* text;
        bool stdio;
    } cases[] = {{"stdio", true}, {"stdio,utf8,telnet", true}, {"", false},
                 {"fd:3", false}, {"serial:/dev/ttyS1", false}, {"stdiox", false}};
    for (const auto& c : cases) {
        HostOptions options;
        std::snprintf(options.link, sizeof options.link, "%s", c.text);
        EXPECT_EQ(LinkUsesStdio(options), c.stdio) << c.text;
    }
}

// ------------------------------------------------------- serial on a pty

struct Pty {
    int master = -1;
    std::string slave;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        slave = ptsname(master);
    }
    ~Pty() {
        if (master >= 0) close(master);
    }
};

TEST(LinkSerial, PtyInRawModeAndGivenBackAsFound) {
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    // Hold the slave open so its settings outlive the link.
    const int watch = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(watch, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(watch, &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON);
    const speed_t speed = cfgetospeed(&before);

    auto link = OpenLink("serial:" + pty.slave);
    ASSERT_TRUE(link);
    termios during{};
    ASSERT_EQ(tcgetattr(watch, &during), 0);
    EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(during.c_oflag & OPOST);
    EXPECT_EQ(during.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(cfgetospeed(&during), speed);
    EXPECT_TRUE(Carrier(*link));  // a pty has no DCD: carrier is the line

    // Eight bits in and out, nothing translated or echoed.
    PeerWrites(pty.master, {'a', '\r', 0xFE, 0x03});
    EXPECT_EQ(DoorReads(*link, 4), (Bytes{'a', '\r', 0xFE, 0x03}));
    DoorSends(*link, {'\n', 0x80});
    link->Flush();
    EXPECT_EQ(PeerReads(pty.master, 3, 200), (Bytes{'\n', 0x80}));

    link.reset();
    termios after{};
    ASSERT_EQ(tcgetattr(watch, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    close(watch);
}

TEST(LinkSerial, CarrierLostWhenTheOtherSideHangsUp) {
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    auto link = OpenLink("serial:" + pty.slave + ",clocal");
    ASSERT_TRUE(link);
    ASSERT_TRUE(Carrier(*link));
    close(pty.master);
    pty.master = -1;
    EXPECT_FALSE(Carrier(*link));
    DoorSends(*link, {'x'});
    link->Flush();
    EXPECT_FALSE(Carrier(*link));
}

// The program's end, in a child: what the driver still holds goes out and
// the terminal settings go back before the process is gone.
TEST(LinkSerial, ProgramEndSendsTheBufferAndGivesTheLineBack) {
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    const int watch = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(watch, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(watch, &before), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Host().end = [](int code) { _exit(code); };
        auto link = OpenLink("serial:" + pty.slave);
        if (!link) _exit(2);
        DoorSends(*link, {'b', 'y', 'e'});
        EndProgram(7, EndReason::Failure);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(PeerReads(pty.master, 3, 500), (Bytes{'b', 'y', 'e'}));
    termios after{};
    ASSERT_EQ(tcgetattr(watch, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    close(watch);
}

// ---------------------------------------------------------------- TCP

TEST(LinkTcp, ListenTakesOneCallerAndTalksTelnet) {
    for (const char* form : {"listen:%d", "listen:127.0.0.1:%d"}) {
        SCOPED_TRACE(form);
        const int port = FreePort();
        char text[64];
        std::snprintf(text, sizeof text, form, port);
        int caller = -1;
        std::thread dialer([&] {
            for (int i = 0; i < 500 && caller < 0; ++i) {
                caller = ConnectLoopback(port);
                if (caller < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        std::string error;
        auto link = OpenLink(text, &error);
        dialer.join();
        ASSERT_TRUE(link) << error;
        ASSERT_GE(caller, 0);
        EXPECT_EQ(PeerReads(caller, kAnnounce.size()), kAnnounce);
        PeerWrites(caller, {'h', 'i', '\r', 0});
        EXPECT_EQ(DoorReads(*link, 3), (Bytes{'h', 'i', '\r'}));
        DoorSends(*link, {'A', 255});
        link->Flush();
        EXPECT_EQ(PeerReads(caller, 3), (Bytes{'A', 255, 255}));
        // The listening socket is gone: one caller per run.
        EXPECT_LT(ConnectLoopback(port), 0);
        close(caller);
        EXPECT_FALSE(Carrier(*link));
    }
}

TEST(LinkTcp, ConnectReachesTheBbsPort) {
    int port = 0;
    const int bbs = LoopbackListener(port);
    ASSERT_GE(bbs, 0);
    auto link = OpenLink("connect:127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(link);
    const int caller = accept(bbs, nullptr, nullptr);
    ASSERT_GE(caller, 0);
    PeerWrites(caller, {'1', '2'});
    EXPECT_EQ(DoorReads(*link, 2), (Bytes{'1', '2'}));
    DoorSends(*link, {'o', 'k'});
    link->Flush();
    EXPECT_EQ(PeerReads(caller, 2), (Bytes{'o', 'k'}));
    link->LowerDtr(0);
    char c;
    EXPECT_EQ(read(caller, &c, 1), 0);
    close(caller);
    close(bbs);
}

// ---------------------------------------------------------- open failures

TEST(LinkOpen, FailuresGiveAOneLineReason) {
    int port = 0;
    const int busy = LoopbackListener(port);
    ASSERT_GE(busy, 0);
    const int unconnected = socket(AF_INET, SOCK_STREAM, 0);
    const struct {
        std::string text;
        const char* reason;  // part of the message
    } cases[] = {
        {"serial:/dev/no-such-tty", "No such file"},
        {"serial:/dev/null", "not a terminal"},
        {"fd:987", "not open"},
        {"fd:" + std::to_string(unconnected), "no caller"},
        {"connect:127.0.0.1:" + std::to_string(FreePort()), "refused"},
        {"listen:" + std::to_string(port), "in use"},
        {"bogus", "unknown link"},
        {"fd:", "fd:N"},
        {"fd:x", "fd:N"},
        {"stdio:1", "no argument"},
        {"connect:localhost", "HOST:PORT"},
        {"connect:127.0.0.1:99999", "HOST:PORT"},
        {"listen:", "PORT"},
        {"fd:3,nope", "unknown option"},
    };
    for (const auto& c : cases) {
        std::string error;
        auto link = OpenLink(c.text, &error);
        EXPECT_FALSE(link) << c.text;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    close(unconnected);
    close(busy);
}

TEST(LinkOpen, DefaultIsTheSerialPortOfTheComPortNumber) {
    auto link = MakeLink("");
    char error[256] = {};
    ASSERT_FALSE(link->Open(57, error, sizeof error));  // no such port here
    EXPECT_NE(std::string(error).find("/dev/ttyS57"), std::string::npos) << error;
}

// ---------------------------------------------------------------- signals

// Each in a child process: a SIGHUP stays noted for the rest of the run.
TEST(LinkSignalsDeathTest, HangupIsCarrierLoss) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SocketPair sp;
            InstallSignalHandlers();
            auto link = OpenLink(sp.Link());
            const bool before = link && Carrier(*link);
            raise(SIGHUP);
            const bool after = Carrier(*link);
            std::_Exit(before && !after ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// A signal stops the wait for a listen caller: Open returns without a
// caller and says it was interrupted (the door takes the signal); called
// again, it still takes the caller on the same port.
TEST(LinkSignalsDeathTest, ListenWaitStopsForASignalAndGoesOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            InstallSignalHandlers();
            const int port = FreePort();
            std::thread([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                kill(getpid(), SIGTERM);
            }).detach();
            auto link = MakeLink("listen:" + std::to_string(port));
            char reason[256] = {};
            const bool first = link->Open(0, reason, sizeof reason);
            const bool interrupted = link->Interrupted();
            std::fprintf(stderr, "first open: %d, interrupted: %d, signal: %d\n", first,
                         interrupted, TakeHostSignal() == HostSignal::Terminate);
            std::thread([port] {
                int fd = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(static_cast<uint16_t>(port));
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
                std::this_thread::sleep_for(std::chrono::seconds(2));
                close(fd);
            }).detach();
            const bool second = link->Open(0, reason, sizeof reason);
            std::_Exit(!first && interrupted && second && !link->Interrupted() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "first open: 0, interrupted: 1, signal: 1");
}

}  // namespace
}  // namespace tarnix
