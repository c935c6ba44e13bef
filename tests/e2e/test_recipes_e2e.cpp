// The door entries of examples/, launched the way each kind of BBS launches
// a door, by small stand-ins: the script, its arguments and descriptors as
// the BBS would give them, and a caller on the far end. Each is run to both
// ends: the sysop answers (55) and the caller gives up (0).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/pty_harness.h"

namespace tarnix::test {
namespace {

const std::string kPaging = "PaGiNG SySoP Please WaiT";

std::string Example(const char* name) { return std::string(SourceDir()) + "/examples/" + name; }
std::string Module() { return std::string(SourceDir()) + "/assets/tarnix.hsc"; }

SpawnOptions Script(const char* name, std::vector<std::string> args) {
    SpawnOptions o;
    o.program = "/bin/sh";
    o.args = {Example(name)};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = {std::string("TARNIX=") + TarnixBin() + " --audio=null"};
    return o;
}

// The exit code the script saw, as it printed it.
struct End {
    bool sysop;  // the sysop answers; else the caller gives up
    const char* printed;
};
const End kEnds[] = {{true, "SYSOP ANSWERED"}, {false, "NO ANSWER"}};

TEST(RecipeE2E, SocketHandedOverAsADescriptor) {
    for (const End& end : kEnds) {
        SCOPED_TRACE(end.printed);
        int childEnd = -1;
        auto caller = CallerScreen::SocketPair(childEnd);
        PtyProcess bbs;
        SpawnOptions o = Script("page-fd.sh", {"3", Module()});
        o.fds = {{3, childEnd}};
        ASSERT_TRUE(bbs.Start(o)) << bbs.Error();
        ::close(childEnd);
        ASSERT_TRUE(caller->WaitForText(kPaging)) << caller->Dump() << bbs.Dump();
        ASSERT_TRUE(bbs.WaitForText(kPaging)) << bbs.Dump();
        if (end.sysop)
            bbs.Send("\r");
        else
            caller->Send("\r");
        ASSERT_TRUE(bbs.WaitForText(end.printed)) << bbs.Dump();
        EXPECT_EQ(bbs.WaitExit().code, 0);
    }
}

TEST(RecipeE2E, NativeDoorOnAPseudoTerminal) {
    for (const End& end : kEnds) {
        SCOPED_TRACE(end.printed);
        // The BBS's pty for the door is the caller's line; the sysop keeps a
        // terminal of their own open.
        SparePty sysop;
        ASSERT_TRUE(sysop.Open());
        SparePty line;
        ASSERT_TRUE(line.Open());
        int slave = ::open(line.SlavePath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        PtyProcess door;
        SpawnOptions o = Script("page-stdio.sh", {"1", Module()});
        o.env.push_back("SYSOP_TTY=" + sysop.SlavePath());
        o.fds = {{0, slave}, {1, slave}};
        ASSERT_TRUE(door.Start(o)) << door.Error();
        ::close(slave);
        ASSERT_TRUE(line.WaitForText(kPaging)) << line.Dump();
        ASSERT_TRUE(sysop.WaitForText(kPaging)) << sysop.Dump();
        if (end.sysop)
            sysop.Send("\r");
        else
            line.Send("\r");
        ASSERT_TRUE(line.WaitForText(end.printed)) << line.Dump();
        EXPECT_EQ(door.WaitExit().code, 0);
        EXPECT_TRUE(sysop.TermiosUnchanged());
    }
}

TEST(RecipeE2E, DoorConnectsBackToThePortTheBbsOpened) {
    for (const End& end : kEnds) {
        SCOPED_TRACE(end.printed);
        int port = -1;
        int listener = LoopbackListener(port);
        ASSERT_GE(listener, 0);
        PtyProcess door;
        ASSERT_TRUE(door.Start(Script("page-connect.sh", {std::to_string(port), Module()})));
        int fd = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        ASSERT_GE(fd, 0);
        CallerScreen caller(fd);
        ASSERT_TRUE(caller.WaitForText(kPaging)) << caller.Dump();
        ASSERT_TRUE(door.WaitForText(kPaging)) << door.Dump();
        if (end.sysop)
            door.Send("\r");
        else
            caller.Send("\r");
        ASSERT_TRUE(door.WaitForText(end.printed)) << door.Dump();
        EXPECT_EQ(door.WaitExit().code, 0);
    }
}

TEST(RecipeE2E, ModemOnASerialLine) {
    for (const End& end : kEnds) {
        SCOPED_TRACE(end.printed);
        // A pseudo-terminal stands in for the serial line; it has no DCD,
        // as a null-modem cable has none.
        SparePty line;
        ASSERT_TRUE(line.Open());
        PtyProcess bbs;
        SpawnOptions o = Script("page-modem.sh", {"1", Module()});
        o.env.push_back("LINE=" + line.SlavePath() + ",clocal");
        ASSERT_TRUE(bbs.Start(o)) << bbs.Error();
        ASSERT_TRUE(line.WaitForText(kPaging)) << line.Dump() << bbs.Dump();
        if (end.sysop)
            bbs.Send("\r");
        else
            line.Send("\r");
        ASSERT_TRUE(bbs.WaitForText(end.printed)) << bbs.Dump();
        EXPECT_EQ(bbs.WaitExit().code, 0);
    }
}

TEST(RecipeE2E, TelnetTryOut) {
    int port = FreeTcpPort();
    PtyProcess door;
    ASSERT_TRUE(door.Start(Script("page-telnet-test.sh", {std::to_string(port), Module()})));
    auto caller = CallerScreen::Connect("127.0.0.1", port, true, true);
    ASSERT_TRUE(caller);
    ASSERT_TRUE(caller->WaitForText(kPaging)) << caller->Dump();
    caller->Send("\r\n");
    ASSERT_TRUE(door.WaitForText("tarnix ended with exit code 0")) << door.Dump();
    EXPECT_EQ(door.WaitExit().code, 0);
}

}  // namespace
}  // namespace tarnix::test
