// The caller's side of the real binary: every way a BBS hands over a caller,
// ANSI and plain terminals, telnet and UTF-8, and the line's two ends.
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/pty_harness.h"

namespace tarnix::test {
namespace {

const std::string kPagingLine = "PaGiNG SySoP Please WaiT , PReSS ENTER To ABoRT CHAT";

std::string Module() { return std::string(SourceDir()) + "/assets/tarnix.hsc"; }

struct Door {
    PtyProcess local;
    std::unique_ptr<CallerScreen> caller;
};

// The door with a caller on a socketpair as descriptor 5.
bool StartWithCaller(Door& d, const std::string& ansi, const std::string& suffix = "",
                     bool utf8 = false, bool telnet = false) {
    int childEnd = -1;
    d.caller = CallerScreen::SocketPair(childEnd, utf8, telnet);
    SpawnOptions opt;
    opt.fds = {{5, childEnd}};
    opt.args = {"--audio=null", "--link=fd:5" + suffix, "1", "1", ansi, Module()};
    bool ok = d.local.Start(opt);
    ::close(childEnd);
    return ok;
}

TEST(LinkE2E, AnsiCallerSeesTheGreenPagingLine) {
    Door d;
    ASSERT_TRUE(StartWithCaller(d, "1")) << d.local.Error();
    ASSERT_TRUE(d.caller->WaitForRowText(0, kPagingLine)) << d.caller->Dump();
    EXPECT_EQ(d.caller->PcAttr(0, 0) & 0x0F, 2);
    ASSERT_TRUE(d.caller->WaitForText("PaGiNG :")) << d.caller->Dump();
    ASSERT_TRUE(d.local.WaitForRowText(0, kPagingLine)) << d.local.Dump();
    d.caller->Send("\r");
    ExitResult r = d.local.WaitExit();
    EXPECT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(r.code, 0);
}

TEST(LinkE2E, PlainCallerGetsNoEscapes) {
    Door d;
    ASSERT_TRUE(StartWithCaller(d, "0")) << d.local.Error();
    ASSERT_TRUE(d.caller->WaitForText("PaGiNG :")) << d.caller->Dump();
    ASSERT_TRUE(d.caller->WaitQuiet(300));
    d.caller->Send("\r");
    ExitResult r = d.local.WaitExit();
    EXPECT_EQ(r.code, 0) << r.Describe();
    EXPECT_EQ(d.caller->Raw().find('\x1b'), std::string::npos);
    EXPECT_EQ(d.caller->Raw().find(kPagingLine + "\r\n"), 0u);
}

TEST(LinkE2E, TelnetNegotiationNeverShows) {
    int port = FreeTcpPort();
    PtyProcess local;
    SpawnOptions opt;
    opt.args = {"--audio=null", "--link=listen:" + std::to_string(port), "1", "1", "1", Module()};
    ASSERT_TRUE(local.Start(opt)) << local.Error();
    auto caller = CallerScreen::Connect("127.0.0.1", port, false, true);
    ASSERT_TRUE(caller) << local.Dump();
    // A telnet client's opening: DO ECHO, WILL TTYPE, DO SGA, a subnegotiation.
    caller->Send(std::string("\xff\xfd\x01\xff\xfb\x18\xff\xfd\x03\xff\xfa\x18\x00xterm\xff\xf0", 20));
    ASSERT_TRUE(caller->WaitForRowText(0, kPagingLine)) << caller->Dump();
    caller->Send("\r\n");  // a telnet Enter: CR LF is CR then LF
    ExitResult r = local.WaitExit();
    EXPECT_EQ(r.code, 0) << r.Describe();
    EXPECT_FALSE(caller->TelnetCommands().empty());
    std::string screen = local.Dump();
    EXPECT_EQ(screen.find("xterm"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Exit Code Is:0"), std::string::npos) << screen;
}

TEST(LinkE2E, Utf8CallerSeesGlyphs) {
    Door d;
    ASSERT_TRUE(StartWithCaller(d, "1", ",utf8", true)) << d.local.Error();
    // The squares of the page come as U+25A0; wait for one.
    ASSERT_TRUE(d.caller->WaitForText("\xe2\x96\xa0", 60000)) << d.caller->Dump();
    d.caller->Send("\r");
    EXPECT_EQ(d.local.WaitExit().code, 0);
}

TEST(LinkE2E, ConnectToAPortTheBbsOpened) {
    int port = -1;
    int listener = LoopbackListener(port);
    ASSERT_GE(listener, 0);
    PtyProcess local;
    SpawnOptions opt;
    opt.args = {"--audio=null", "--link=connect:127.0.0.1:" + std::to_string(port), "1", "1", "1",
                Module()};
    ASSERT_TRUE(local.Start(opt)) << local.Error();
    int fd = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    ASSERT_GE(fd, 0);
    CallerScreen caller(fd);
    ASSERT_TRUE(caller.WaitForRowText(0, kPagingLine)) << caller.Dump();
    caller.Send("\r");
    EXPECT_EQ(local.WaitExit().code, 0);
}

TEST(LinkE2E, StdioCallerWithTheLocalScreenOnTheTerminal) {
    int childEnd = -1;
    auto caller = CallerScreen::SocketPair(childEnd);
    PtyProcess local;
    SpawnOptions opt;
    opt.fds = {{0, childEnd}, {1, childEnd}};
    opt.args = {"--audio=null", "--link=stdio", "1", "1", "1", Module()};
    ASSERT_TRUE(local.Start(opt)) << local.Error();
    ::close(childEnd);
    ASSERT_TRUE(caller->WaitForRowText(0, kPagingLine)) << caller->Dump();
    ASSERT_TRUE(local.WaitForRowText(0, kPagingLine)) << local.Dump();
    caller->HangUp();
    ExitResult r = local.WaitExit();
    EXPECT_EQ(r.code, 0) << r.Describe();
    EXPECT_NE(local.Dump().find("Carrier lost, returning to board..."), std::string::npos);
    EXPECT_TRUE(local.TermiosUnchanged());
}

TEST(LinkE2E, CallerHangingUpMidOutputIsCarrierLoss) {
    Door d;
    ASSERT_TRUE(StartWithCaller(d, "1")) << d.local.Error();
    ASSERT_TRUE(d.caller->WaitForText("PaGiNG :")) << d.caller->Dump();
    d.caller->HangUp();
    ExitResult r = d.local.WaitExit();
    EXPECT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(d.local.WaitForText("Carrier lost, returning to board...")) << d.local.Dump();
}

// A caller who reads nothing fills the line; SIGTERM still ends the door
// without waiting out the send time-out.
TEST(LinkE2E, TerminateEndsADoorStuckOnACallerWhoNeverReads) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int small = 4096;
    for (int fd : pair) {
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    PtyProcess local;
    SpawnOptions opt;
    opt.fds = {{5, pair[1]}};
    opt.args = {"--audio=null", "--link=fd:5", "--tx-timeout=600", "--pass-ms=0",
                "1", "1", "1", Module()};
    ASSERT_TRUE(local.Start(opt)) << local.Error();
    ::close(pair[1]);
    // The page's colour changes fill the line within moments: bytes wait
    // on it and no more come.
    auto waiting = [&] {
        int n = 0;
        return ::ioctl(pair[0], FIONREAD, &n) == 0 ? n : 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int last = -1, still = 0; still < 100 && std::chrono::steady_clock::now() < deadline;) {
        ::usleep(5000);
        const int now = waiting();
        still = now > 0 && now == last ? still + 1 : 0;
        last = now;
    }
    ASSERT_GT(waiting(), 0);
    ASSERT_TRUE(local.Running());
    local.Kill(SIGTERM);
    ExitResult r = local.WaitExit(60000);
    EXPECT_TRUE(r.exited && r.code == 0) << r.Describe();
    EXPECT_FALSE(local.Screen().Find("Carrier lost")) << local.Dump();
    EXPECT_TRUE(local.TermiosUnchanged());
    ::close(pair[0]);
}

TEST(LinkE2E, LinesThatCannotBeOpened) {
    for (const char* link : {"--link=serial:/dev/nonexistent-tty", "--link=fd:77",
                             "--link=connect:127.0.0.1:1"}) {
        SCOPED_TRACE(link);
        PtyProcess local;
        SpawnOptions opt;
        opt.args = {"--audio=null", link, "1", "1", "1", Module()};
        ASSERT_TRUE(local.Start(opt)) << local.Error();
        ExitResult r = local.WaitExit();
        EXPECT_EQ(r.code, 1) << r.Describe() << local.Dump();
        EXPECT_EQ(local.Dump().find("PaGiNG"), std::string::npos);
    }
}

}  // namespace
}  // namespace tarnix::test
