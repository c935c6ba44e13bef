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

#include "e2e/e2e_util.h"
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

// A private folder: the node the door reported (an event command writes
// TARNIX_NODE there) and the file an entry writes its result to.
struct Probe {
    Probe() {
        char tmpl[] = "/tmp/tarnix-recipe-XXXXXX";
        dir = ::mkdtemp(tmpl) ? tmpl : "";
        std::ofstream(Hook()) << "#!/bin/sh\necho \"$TARNIX_NODE\" > " << dir << "/node\n";
        ::chmod(Hook().c_str(), 0755);
    }
    ~Probe() {
        std::string rm = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(rm.c_str()), 0);
    }
    std::string Hook() const { return dir + "/hook.sh"; }
    std::string Result() const { return dir + "/result"; }
    // The node of the last event, once the command has run.
    std::string Node() const {
        for (int i = 0; i < 400; ++i) {
            std::string n = Slurp(dir + "/node");
            if (!n.empty() && n.back() == '\n') return n.substr(0, n.size() - 1);
            ::usleep(10000);
        }
        return "";
    }
    std::string dir;
};

SpawnOptions Script(const Entries& e, const char* name, std::vector<std::string> args,
                    const Probe& probe) {
    SpawnOptions o;
    o.program = "/bin/sh";
    o.args = {e.dir + "/" + name};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = {"TARNIX=" + e.tarnix + " --audio=null --log=none --on-event=" + probe.Hook(),
             "RESULT_FILE=" + probe.Result()};
    if (!e.installed) o.env.push_back("MODULE=" + Module());
    return o;
}

// The exit code the script saw, as it printed it.
struct End {
    bool sysop;  // the sysop answers; else the caller gives up
    const char* printed;
};
const End kEnds[] = {{true, "SYSOP ANSWERED"}, {false, "NO ANSWER"}};

// The BBS hands the caller's telnet socket over as descriptor fd; each end
// of the page, and the entry says how it ended: on its own output, or
// (resultInFile) in its RESULT_FILE.
void PageOverAHandedSocket(const Entries& e, const char* script, const std::vector<std::string>& args,
                           int fd, const char* node, bool resultInFile) {
    for (const End& end : kEnds) {
        SCOPED_TRACE(end.printed);
        int childEnd = -1;
        auto caller = CallerScreen::SocketPair(childEnd, false, true);
        PtyProcess bbs;
        Probe probe;
        SpawnOptions o = Script(e, script, args, probe);
        o.fds = {{fd, childEnd}};
        ASSERT_TRUE(bbs.Start(o)) << bbs.Error();
        ::close(childEnd);
        ASSERT_TRUE(caller->WaitForText(kPaging)) << caller->Dump() << bbs.Dump();
        ASSERT_TRUE(bbs.WaitForText(kPaging)) << bbs.Dump();
        EXPECT_FALSE(caller->TelnetCommands().empty());
        if (end.sysop)
            bbs.Send("\r");
        else
            caller->Send("\r");
        if (!resultInFile) {
            ASSERT_TRUE(bbs.WaitForText(end.printed)) << bbs.Dump();
        }
        EXPECT_EQ(bbs.WaitExit().code, 0);
        if (resultInFile) {
            EXPECT_EQ(Slurp(probe.Result()), std::string(end.printed) + "\n");
        }
        EXPECT_EQ(probe.Node(), node);
    }
}

// Socket and node as two positional arguments; the socket is the caller's
// telnet connection.
void SocketHandedOverAsADescriptor(const Entries& e) {
    PageOverAHandedSocket(e, "page-fd.sh", {"3", "14"}, 3, "14", false);
    // An SSH caller through a raw socket: TELNET=no, no telnet spoken.
    int childEnd = -1;
    e2e::RawCaller raw(childEnd);
    PtyProcess bbs;
    Probe probe;
    SpawnOptions o = Script(e, "page-fd.sh", {"3", "2"}, probe);
    o.env.push_back("TELNET=no");
    o.fds = {{3, childEnd}};
    ASSERT_TRUE(bbs.Start(o)) << bbs.Error();
    ::close(childEnd);
    ASSERT_TRUE(bbs.WaitForText(kPaging)) << bbs.Dump();
    ASSERT_TRUE(e2e::WaitUntil([&] { return raw.Received().find(kPaging) != std::string::npos; }));
    bbs.Send("\r");
    ASSERT_TRUE(bbs.WaitForText("SYSOP ANSWERED")) << bbs.Dump();
    EXPECT_EQ(raw.Received().find('\xff'), std::string::npos);
}

// DOOR32.SYS names the socket, telnet on it, and the caller; the node
// comes as the second argument. With TELNET=no (an SSH caller's raw
// socket) no telnet is spoken. Without a terminal (a daemon BBS gives its
// doors /dev/null) the page runs headless.
void Door32DropFile(const Entries& e) {
    struct Case {
        const char* what;
        bool sysop;
        const char* printed;
        bool telnet;
        bool terminal;
    };
    const Case cases[] = {
        {"sysop answers", true, "SYSOP ANSWERED", true, true},
        {"caller gives up", false, "NO ANSWER", true, true},
        {"TELNET=no", false, "NO ANSWER", false, true},
        {"no terminal", false, "NO ANSWER", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Probe probe;
        std::string drop = probe.dir + "/DOOR32.SYS";
        std::ofstream(drop) << "2\r\n3\r\n38400\r\nMystic\r\n1\r\nBruce Wayne\r\nDark Knight\r\n"
                               "20\r\n45\r\n1\r\n2\r\n";
        int childEnd = -1;
        auto caller = CallerScreen::SocketPair(childEnd, false, true);
        PtyProcess bbs;
        SpawnOptions o = Script(e, "page-door32.sh", {drop, "17"}, probe);
        if (!c.telnet) o.env.push_back("TELNET=no");
        int null = -1, err = -1;
        if (!c.terminal) {
            // A session of its own without a terminal, /dev/null for
            // standard input and output, the log to a file.
            null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            err = ::open((probe.dir + "/log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            o.fds = {{0, null}, {1, null}, {2, err}};
            o.args.insert(o.args.begin(), {"-w", o.program});
            o.program = "/usr/bin/setsid";
            o.env[0] += " --log=stderr";
        }
        o.fds.push_back({3, childEnd});
        ASSERT_TRUE(bbs.Start(o)) << bbs.Error();
        ::close(childEnd);
        if (null >= 0) ::close(null);
        if (err >= 0) ::close(err);
        ASSERT_TRUE(caller->WaitForText(kPaging)) << caller->Dump() << bbs.Dump();
        EXPECT_EQ(caller->TelnetCommands().empty(), !c.telnet);
        if (c.terminal) {
            ASSERT_TRUE(bbs.WaitForRowText(23, "Dark Knight, From")) << bbs.Dump();
        }
        if (c.sysop)
            bbs.Send("\r");
        else
            caller->Send("\r");
        if (c.terminal) {
            ASSERT_TRUE(bbs.WaitForText(c.printed)) << bbs.Dump();
        }
        EXPECT_EQ(bbs.WaitExit().code, 0);
        EXPECT_EQ(probe.Node(), "17");
        if (!c.terminal) {
            EXPECT_NE(Slurp(probe.dir + "/log").find("node 17: no local terminal: the page shows "
                                                     "only through the console service"),
                      std::string::npos)
                << Slurp(probe.dir + "/log");
        }
    }
}

// The BBS's pty for the door is the caller's line, standard error too (as
// ENiGMA½'s stdio mode gives it); the sysop keeps a terminal of their own
// open. What happened goes to RESULT_FILE or the system log, never onto the
// caller's line.
// Magicka's stdio mode is the same with the node first.
void CallerOnAPseudoTerminal(const Entries& e, const char* entry,
                             std::vector<std::string> args) {
    for (const End& end : kEnds) {
        SCOPED_TRACE(end.printed);
        SparePty sysop;
        ASSERT_TRUE(sysop.Open());
        SparePty line;
        ASSERT_TRUE(line.Open());
        int slave = ::open(line.SlavePath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        Probe probe;
        PtyProcess door;
        SpawnOptions o = Script(e, entry, args, probe);
        o.env.push_back("SYSOP_TTY=" + sysop.SlavePath());
        // Once to RESULT_FILE, once without it: to the system log.
        const bool toFile = end.sysop;
        if (!toFile) o.env.push_back("-RESULT_FILE");
        o.fds = {{0, slave}, {1, slave}, {2, slave}};
        ASSERT_TRUE(door.Start(o)) << door.Error();
        ::close(slave);
        ASSERT_TRUE(line.WaitForText(kPaging)) << line.Dump();
        ASSERT_TRUE(sysop.WaitForText(kPaging)) << sysop.Dump();
        if (end.sysop)
            sysop.Send("\r");
        else
            line.Send("\r");
        EXPECT_EQ(door.WaitExit().code, 0);
        EXPECT_EQ(Slurp(probe.Result()), toFile ? std::string(end.printed) + "\n" : "");
        line.WaitQuiet(100, 1000);
        EXPECT_EQ(line.Raw().find(end.printed), std::string::npos) << line.Dump();
        EXPECT_TRUE(sysop.TermiosUnchanged());
        EXPECT_EQ(probe.Node(), "12");
    }
}

void NativeDoorOnAPseudoTerminal(const Entries& e) {
    CallerOnAPseudoTerminal(e, "page-stdio.sh", {"1", "12"});
}

// Magicka passes the node, then the socket of a caller it hands over; the
// door's standard streams are Magicka's own console, never the caller.
void MagickaSocketInheritance(const Entries& e) {
    PageOverAHandedSocket(e, "page-magicka.sh", {"6", "5"}, 5, "6", true);
}

void MagickaStdio(const Entries& e) { CallerOnAPseudoTerminal(e, "page-magicka.sh", {"12"}); }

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
        Probe probe;
        SpawnOptions o = Script(e, "page-connect.sh", {std::to_string(port), "3"}, probe);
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
        EXPECT_EQ(probe.Node(), "3");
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
        Probe probe;
        SpawnOptions o = Script(e, "page-modem.sh", {"1", "21"}, probe);
        o.env.push_back("LINE=" + line.SlavePath() + ",clocal");
        ASSERT_TRUE(bbs.Start(o)) << bbs.Error();
        ASSERT_TRUE(line.WaitForText(kPaging)) << line.Dump() << bbs.Dump();
        if (end.sysop)
            bbs.Send("\r");
        else
            line.Send("\r");
        ASSERT_TRUE(bbs.WaitForText(end.printed)) << bbs.Dump();
        EXPECT_EQ(bbs.WaitExit().code, 0);
        EXPECT_EQ(probe.Node(), "21");
    }
}

void TelnetTryOut(const Entries& e) {
    int port = FreeTcpPort();
    PtyProcess door;
    Probe probe;
    ASSERT_TRUE(door.Start(Script(e, "page-telnet-test.sh", {std::to_string(port)}, probe)));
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
TEST(RecipeE2E, MagickaSocketInheritance) { MagickaSocketInheritance(FromSource()); }
TEST(RecipeE2E, MagickaStdio) { MagickaStdio(FromSource()); }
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
    MagickaSocketInheritance(e);
    MagickaStdio(e);
    TelnetTryOut(e);
    std::string rm = "rm -rf '" + prefix + "'";
    EXPECT_EQ(std::system(rm.c_str()), 0);
}

}  // namespace
}  // namespace tarnix::test
