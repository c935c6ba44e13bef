// The door entries of examples/, launched the way each kind of BBS launches
// a door, by small stand-ins: the script, its arguments and descriptors as
// the BBS would give them, and a caller on the far end. Each is run to both
// ends: the sysop answers (55) and the caller gives up (0). The entries run
// from the source tree, and once more as `cmake --install` puts them under a
// prefix: the installed binary, the installed module path filled in.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/pty_harness.h"

namespace tarnix::test {
namespace {

const std::string kPaging = "PaGiNG SySoP Please WaiT";

std::string Module() { return std::string(SourceDir()) + "/assets/tarnix.hsc"; }

std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Where the entries come from: the source tree (the door from the build,
// the module named by MODULE) or an install prefix (everything installed).
struct Entries {
    std::string dir;
    std::string tarnix;
    bool installed = false;
};

Entries FromSource() {
    return {std::string(SourceDir()) + "/examples", TarnixBin(), false};
}

SpawnOptions Script(const Entries& e, const char* name, std::vector<std::string> args) {
    SpawnOptions o;
    o.program = "/bin/sh";
    o.args = {e.dir + "/" + name};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = {"TARNIX=" + e.tarnix + " --audio=null --log=none"};
    if (!e.installed) o.env.push_back("MODULE=" + Module());
    return o;
}

// The exit code the script saw, as it printed it.
struct End {
    bool sysop;  // the sysop answers; else the caller gives up
    const char* printed;
};
const End kEnds[] = {{true, "SYSOP ANSWERED"}, {false, "NO ANSWER"}};

// Socket and node as two positional arguments; the socket is the caller's
// telnet connection.
void SocketHandedOverAsADescriptor(const Entries& e) {
    for (const End& end : kEnds) {
        SCOPED_TRACE(end.printed);
        int childEnd = -1;
        auto caller = CallerScreen::SocketPair(childEnd, false, true);
        PtyProcess bbs;
        SpawnOptions o = Script(e, "page-fd.sh", {"3", "4"});
        o.fds = {{3, childEnd}};
        ASSERT_TRUE(bbs.Start(o)) << bbs.Error();
        ::close(childEnd);
        ASSERT_TRUE(caller->WaitForText(kPaging)) << caller->Dump() << bbs.Dump();
        ASSERT_TRUE(bbs.WaitForText(kPaging)) << bbs.Dump();
        EXPECT_FALSE(caller->TelnetCommands().empty());
        if (end.sysop)
            bbs.Send("\r");
        else
            caller->Send("\r");
        ASSERT_TRUE(bbs.WaitForText(end.printed)) << bbs.Dump();
        EXPECT_EQ(bbs.WaitExit().code, 0);
    }
}

// DOOR32.SYS names the socket, telnet on it, and the caller.
void Door32DropFile(const Entries& e) {
    for (const End& end : kEnds) {
        SCOPED_TRACE(end.printed);
        char tmpl[] = "/tmp/tarnix-recipe-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        std::string drop = std::string(tmpl) + "/DOOR32.SYS";
        std::ofstream(drop) << "2\r\n3\r\n38400\r\nMystic\r\n1\r\nBruce Wayne\r\nDark Knight\r\n"
                               "20\r\n45\r\n1\r\n2\r\n";
        int childEnd = -1;
        auto caller = CallerScreen::SocketPair(childEnd, false, true);
        PtyProcess bbs;
        SpawnOptions o = Script(e, "page-door32.sh", {drop});
        o.fds = {{3, childEnd}};
        ASSERT_TRUE(bbs.Start(o)) << bbs.Error();
        ::close(childEnd);
        ASSERT_TRUE(caller->WaitForText(kPaging)) << caller->Dump() << bbs.Dump();
        ASSERT_TRUE(bbs.WaitForRowText(23, "Dark Knight, From")) << bbs.Dump();
        if (end.sysop)
            bbs.Send("\r");
        else
            caller->Send("\r");
        ASSERT_TRUE(bbs.WaitForText(end.printed)) << bbs.Dump();
        EXPECT_EQ(bbs.WaitExit().code, 0);
        ::unlink(drop.c_str());
        ::rmdir(tmpl);
    }
}

// The BBS's pty for the door is the caller's line; the sysop keeps a
// terminal of their own open. What happened goes to standard error, never
// onto the caller's line.
void NativeDoorOnAPseudoTerminal(const Entries& e) {
    for (const End& end : kEnds) {
        SCOPED_TRACE(end.printed);
        SparePty sysop;
        ASSERT_TRUE(sysop.Open());
        SparePty line;
        ASSERT_TRUE(line.Open());
        int slave = ::open(line.SlavePath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        char errPath[] = "/tmp/tarnix-recipe-err-XXXXXX";
        int err = ::mkstemp(errPath);
        ASSERT_GE(err, 0);
        PtyProcess door;
        SpawnOptions o = Script(e, "page-stdio.sh", {"1", "2"});
        o.env.push_back("SYSOP_TTY=" + sysop.SlavePath());
        o.fds = {{0, slave}, {1, slave}, {2, err}};
        ASSERT_TRUE(door.Start(o)) << door.Error();
        ::close(slave);
        ::close(err);
        ASSERT_TRUE(line.WaitForText(kPaging)) << line.Dump();
        ASSERT_TRUE(sysop.WaitForText(kPaging)) << sysop.Dump();
        if (end.sysop)
            sysop.Send("\r");
        else
            line.Send("\r");
        EXPECT_EQ(door.WaitExit().code, 0);
        EXPECT_NE(Slurp(errPath).find(end.printed), std::string::npos) << Slurp(errPath);
        line.WaitQuiet(100, 1000);
        EXPECT_FALSE(line.Screen().Find(end.printed)) << line.Dump();
        EXPECT_TRUE(sysop.TermiosUnchanged());
        ::unlink(errPath);
    }
}

// The sysop's screen on SYSOP_TTY, as with the pseudo-terminal entry.
void DoorConnectsBackToThePortTheBbsOpened(const Entries& e) {
    for (const End& end : kEnds) {
        SCOPED_TRACE(end.printed);
        int port = -1;
        int listener = LoopbackListener(port);
        ASSERT_GE(listener, 0);
        SparePty sysop;
        ASSERT_TRUE(sysop.Open());
        PtyProcess bbs;
        SpawnOptions o = Script(e, "page-connect.sh", {std::to_string(port), "3"});
        o.env.push_back("SYSOP_TTY=" + sysop.SlavePath());
        ASSERT_TRUE(bbs.Start(o));
        int fd = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        ASSERT_GE(fd, 0);
        CallerScreen caller(fd);
        ASSERT_TRUE(caller.WaitForText(kPaging)) << caller.Dump();
        ASSERT_TRUE(sysop.WaitForText(kPaging)) << sysop.Dump();
        if (end.sysop)
            sysop.Send("\r");
        else
            caller.Send("\r");
        ASSERT_TRUE(bbs.WaitForText(end.printed)) << bbs.Dump();
        EXPECT_EQ(bbs.WaitExit().code, 0);
    }
}

// A pseudo-terminal stands in for the serial line; it has no DCD, as a
// null-modem cable has none.
void ModemOnASerialLine(const Entries& e) {
    for (const End& end : kEnds) {
        SCOPED_TRACE(end.printed);
        SparePty line;
        ASSERT_TRUE(line.Open());
        PtyProcess bbs;
        SpawnOptions o = Script(e, "page-modem.sh", {"1"});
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

void TelnetTryOut(const Entries& e) {
    int port = FreeTcpPort();
    PtyProcess door;
    ASSERT_TRUE(door.Start(Script(e, "page-telnet-test.sh", {std::to_string(port)})));
    auto caller = CallerScreen::Connect("127.0.0.1", port, true, true);
    ASSERT_TRUE(caller);
    ASSERT_TRUE(caller->WaitForText(kPaging)) << caller->Dump();
    caller->Send("\r\n");
    ASSERT_TRUE(door.WaitForText("tarnix ended with exit code 0")) << door.Dump();
    EXPECT_EQ(door.WaitExit().code, 0);
}

// The event commands of examples/events/ parse, and do nothing (no tool
// run: none is on PATH here) for the events they do not act on, nor
// without the settings they need.
TEST(RecipeE2E, EventCommandsSkipTheEventsTheyIgnore) {
    struct Case {
        const char* script;
        const char* event;
        const char* reason;
    };
    const Case cases[] = {
        {"notify-ntfy.sh", "ended", "answered"},
        // No NTFY_URL: nothing is sent (curl, not on PATH, is never run).
        {"notify-ntfy.sh", "page", ""},
        {"notify-mail.sh", "page", ""},
        {"notify-mail.sh", "ended", "answered"},
        {"notify-apprise.sh", "other", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.script) + " " + c.event);
        std::string path = std::string(SourceDir()) + "/examples/events/" + c.script;
        std::string check = "sh -n '" + path + "'";
        EXPECT_EQ(std::system(check.c_str()), 0);
        std::string run = "env -i PATH=/nonexistent TARNIX_EVENT='" + std::string(c.event) +
                          "' TARNIX_REASON='" + c.reason + "' TARNIX_CALLER='$(x)' /bin/sh '" +
                          path + "'";
        EXPECT_EQ(std::system(run.c_str()), 0) << run;
    }
}

TEST(RecipeE2E, SocketHandedOverAsADescriptor) { SocketHandedOverAsADescriptor(FromSource()); }
TEST(RecipeE2E, Door32DropFile) { Door32DropFile(FromSource()); }
TEST(RecipeE2E, NativeDoorOnAPseudoTerminal) { NativeDoorOnAPseudoTerminal(FromSource()); }
TEST(RecipeE2E, DoorConnectsBackToThePortTheBbsOpened) {
    DoorConnectsBackToThePortTheBbsOpened(FromSource());
}
TEST(RecipeE2E, ModemOnASerialLine) { ModemOnASerialLine(FromSource()); }
TEST(RecipeE2E, TelnetTryOut) { TelnetTryOut(FromSource()); }

// `cmake --install` into a prefix of its own: the entries, the event
// commands and the manual pages name the prefix's files, and the entries
// run as the stand-ins run them, on the installed door and module.
TEST(RecipeE2E, InstalledEntriesRunFromTheInstallPrefix) {
    char tmpl[] = "/tmp/tarnix-prefix-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string prefix = tmpl;
    std::string cmd = "cmake --install '" TARNIX_BUILD_DIR "' --prefix '" + prefix + "' >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    Entries e{prefix + "/share/doc/tarnix/examples", prefix + "/bin/tarnix", true};
    std::string entry = Slurp(e.dir + "/page-fd.sh");
    EXPECT_NE(entry.find("MODULE=${MODULE:-" + prefix + "/share/tarnix/tarnix.hsc}"),
              std::string::npos)
        << entry;
    struct stat st {};
    ASSERT_EQ(::stat((e.dir + "/events/notify-ntfy.sh").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    std::string man = Slurp(prefix + "/share/man/man1/tarnix.1");
    EXPECT_NE(man.find(prefix + "/share/tarnix/tarnix.hsc"), std::string::npos);
    EXPECT_EQ(man.find("/usr/local/"), std::string::npos);
    EXPECT_EQ(::stat((prefix + "/share/man/man1/tarnix-render.1").c_str(), &st), 0);

    SocketHandedOverAsADescriptor(e);
    Door32DropFile(e);
    NativeDoorOnAPseudoTerminal(e);
    DoorConnectsBackToThePortTheBbsOpened(e);
    ModemOnASerialLine(e);
    TelnetTryOut(e);
    std::string rm = "rm -rf '" + prefix + "'";
    EXPECT_EQ(std::system(rm.c_str()), 0);
}

}  // namespace
}  // namespace tarnix::test
