// The door as Linux BBSes run it, on the real binary: drop files read into
// the status area and the chats, the DOOR32.SYS link, the sysop's event
// command, the log, the command line's own options and errors, the colour
// reset at the end, answering into the door's own chat, and a hang-up that
// drops a caller whose descriptor the BBS still holds.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#include "support/bbs_drop_files.h"
#include "support/pty_harness.h"

namespace tarnix::test::e2e {
namespace {

const char* kPaging = "PaGiNG SySoP Please WaiT";

std::string Door32(const std::string& handle, const std::string& minutes = "45",
                   const std::string& type = "2", const std::string& fd = "5",
                   const char* eol = "\r\n") {
    return Lines({type, fd, "115200", "Mystic BBS 1.12", "12", "Bruce Wayne", handle, "20",
                  minutes, "1", "3"},
                 eol);
}

std::string DoorSys(const std::string& speed, const std::string& location) {
    std::string s = Lines({"COM1:", speed, "8", "4", speed, "Y", "Y", "Y", "Y", "Rick Greer",
                           location, "214 221-7814", "214 221-7814", "PASSWORD", "110", "1456",
                           "03/14/88", "7560", "126", "GR", "23", "Y", "1,2,3", "7", "01/01/99",
                           "1", "Y", "0", "0", "0", "999999", "10/22/88", "C:\\MAIN", "C:\\GEN",
                           "Michael Sysop", "Stud"});
    for (int i = 37; i <= 52; ++i) s += "0\r\n";
    return s;
}

std::string DorInfo() {
    return Lines({"Night Owl BBS", "Michael", "Sysop", "COM1", "2400 BAUD,N,8,1", "0", "Rick",
                  "Greer", "Lewisville, Tx.", "1", "110", "33", "-1"},
                 "\n");
}

// What the status area shows: row 24 and row 25 as text.
struct Status {
    std::string row24, row25;
};
Status StatusOf(const PtyProcess& p) {
    Status s;
    p.WithScreen([&](const VtScreen& v) {
        s.row24 = v.RowText(23);
        s.row25 = v.RowText(24);
    });
    return s;
}

std::string Padded(const std::string& left, const std::string& baud) {
    std::string row = left;
    row.resize(63, ' ');
    return row + "Baud: " + baud;
}

TEST(BbsFitE2E, DropFilesFillTheStatusArea) {
    struct Case {
        const char* what;
        const char* name;
        std::string text;
        std::string row24;
        std::string row25;
        const char* warning;  // in the log, or nullptr for none
    };
    const Case cases[] = {
        {"DOOR32.SYS", "DOOR32.SYS", Door32("Dark Knight"), Padded("Dark Knight, From ", "115200"),
         "Time left: 45", nullptr},
        {"DOOR32.SYS with LF ends", "DOOR32.SYS", Door32("Dark Knight", "45", "2", "5", "\n"),
         Padded("Dark Knight, From ", "115200"), "Time left: 45", nullptr},
        {"DOOR.SYS, speed above 65535", "DOOR.SYS", DoorSys("230400", "Lewisville, Tx."),
         Padded("Rick Greer, From Lewisville, Tx.", "230400"), "Time left: 126", nullptr},
        {"DORINFO1.DEF", "DORINFO1.DEF", DorInfo(), Padded("Rick Greer, From Lewisville, Tx.", "2400"),
         "Time left: 33", nullptr},
        {"overlong location cut at 25", "DOOR.SYS",
         DoorSys("9600", "Llanfairpwllgwyngyllgogerychwyrndrobwll"),
         Padded("Rick Greer, From Llanfairpwllgwyngyllgoger", "9600"), "Time left: 126", nullptr},
        {"malformed minutes: empty, a warning", "DOOR32.SYS", Door32("Dark Knight", "soon"),
         Padded("Dark Knight, From ", "115200"), "Time left: 0", "line 9 (minutes left) is malformed"},
        {"ENiGMA's DOOR32.SYS, handle -1: no warning", "DOOR32.SYS", EnigmaDoor32(),
         Padded("NuSkooler, From ", "38400"), "Time left: 546", nullptr},
        {"ENiGMA's DORINFO, the name once", "DORINFO1.DEF", EnigmaDorInfo(),
         Padded("NuSkooler, From Earth", "38400"), "Time left: 546", nullptr},
        {"Magicka's dorinfo1.def", "dorinfo1.def", MagickaDorInfo(),
         Padded("Rick Greer, From Somewhere", "38400"), "Time left: 37", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_TRUE(dir.Write(c.name, c.text));
        StderrFile err(dir);
        int childEnd = -1;
        auto caller = CallerScreen::SocketPair(childEnd);
        PtyProcess door;
        SpawnOptions o = Door(true, true, {"--dropfile=" + dir.File(c.name), "--log=stderr"});
        o.fds.push_back({2, err.fd});
        ASSERT_TRUE(Launch(door, o, childEnd, dir)) << door.Error();
        ASSERT_TRUE(door.WaitForRowText(24, "Time left: ")) << door.Dump();
        ASSERT_TRUE(caller->WaitForText(kPaging)) << caller->Dump();
        Status s = StatusOf(door);
        EXPECT_EQ(s.row24, c.row24);
        // A minute may turn while the test runs.
        EXPECT_TRUE(s.row25 == c.row25 || s.row25.rfind("Time left: ", 0) == 0) << s.row25;
        if (c.row25 != "Time left: 0") {
            EXPECT_NE(s.row25, "Time left: 65535");
        }
        caller->Send("\r");
        ExitResult r = door.WaitExit();
        EXPECT_TRUE(r.exited && r.code == 0) << r.Describe();
        std::string log = err.Text();
        if (c.warning) {
            EXPECT_NE(log.find(c.warning), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("malformed"), std::string::npos) << log;
        }
    }
}

// Drop files the door cannot start with: a clear message, exit code 1,
// before the page starts.
TEST(BbsFitE2E, UnusableDropFilesEndWithOneBeforeThePage) {
    struct Case {
        const char* what;
        const char* name;  // nullptr: no file at all
        std::string text;
        std::vector<std::string> host;
        const char* message;
    };
    const Case cases[] = {
        {"missing", nullptr, "", {}, "cannot read drop file"},
        {"empty", "DOOR32.SYS", "", {}, "is empty"},
        {"a DOOR32.SYS handle that is not open", "DOOR32.SYS", Door32("Dark Knight", "45", "2", "9"),
         {"--link=door32"}, "descriptor 9 is not open"},
        {"DOOR32.SYS says local, ONLINE says a caller", "DOOR32.SYS", Door32("X", "45", "0", "0"),
         {"--link=door32"}, "comm type 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (c.name) {
            ASSERT_TRUE(dir.Write(c.name, c.text));
        }
        StderrFile err(dir);
        std::vector<std::string> host = c.host;
        host.push_back("--dropfile=" + dir.File(c.name ? c.name : "DOOR32.SYS"));
        host.push_back("--log=stderr");
        host.push_back("--local=none");
        SpawnOptions o;
        o.args = {"--audio=null"};
        o.args.insert(o.args.end(), host.begin(), host.end());
        o.args.insert(o.args.end(), {"1", "1", "1", BundledModule()});
        o.fds.push_back({2, err.fd});
        PtyProcess door;
        ASSERT_TRUE(door.Start(o)) << door.Error();
        ExitResult r = door.WaitExit();
        EXPECT_TRUE(r.exited && r.code == 1) << r.Describe();
        std::string log = err.Text();
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_FALSE(door.Screen().Find(kPaging)) << door.Dump();
    }
}

// Every run that got as far as reading its options ends with the log's
// end line and the ended event, a failure before the page too: the drop
// file gone (ENiGMA½ deletes its drop files after each run), a DOOR32.SYS
// without a handle for --link=door32, a local terminal that is none, a
// module that is not there.
TEST(BbsFitE2E, FailuresBeforeThePageLogTheEndAndSendEnded) {
    struct Case {
        const char* what;
        const char* dropName;  // written with dropText; nullptr: none
        std::string dropText;
        std::vector<std::string> host;
        std::string module;  // empty: the bundled one
        const char* message;
        const char* node;
        const char* caller;
    };
    const Case cases[] = {
        {"the drop file is gone", nullptr, "", {"--dropfile=GONE"}, "", "cannot read drop file",
         "3", ""},
        {"--link=door32, DOOR32.SYS handle -1", "DOOR32.SYS", EnigmaDoor32(),
         {"--link=door32", "--dropfile=DOOR32.SYS"}, "", "gives no comm handle", "12", "NuSkooler"},
        {"--link=door32 without a drop file", nullptr, "", {"--link=door32", "--node=8"}, "",
         "--link=door32 needs --dropfile", "8", ""},
        {"a local terminal that is no terminal", nullptr, "", {"--local=/dev/null"}, "",
         "/dev/null is not a terminal", "3", ""},
        {"no module", "DORINFO1.DEF", MagickaDorInfo(), {"--dropfile=DORINFO1.DEF", "--node=4"},
         "no-such.hsc", "The filename you passed is NOT found", "4", "Rick Greer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (c.dropName) {
            ASSERT_TRUE(dir.Write(c.dropName, c.dropText));
        }
        ASSERT_TRUE(dir.Write("hook.sh",
                              "#!/bin/sh\n"
                              "env | grep '^TARNIX_' | sort > \"$0.$TARNIX_EVENT\"\n",
                              0755));
        StderrFile err(dir);
        SpawnOptions o;
        o.args = {"--audio=null", "--log=stderr", "--on-event=" + dir.File("hook.sh")};
        bool local = false;
        for (std::string h : c.host) {
            if (h.rfind("--dropfile=", 0) == 0) h = "--dropfile=" + dir.File(h.substr(11));
            local = local || h.rfind("--local=", 0) == 0;
            o.args.push_back(h);
        }
        if (!local) o.args.push_back("--local=none");
        o.args.insert(o.args.end(), {"3", "0", "1", c.module.empty() ? BundledModule()
                                                                     : dir.File(c.module)});
        o.fds.push_back({2, err.fd});
        PtyProcess door;
        ASSERT_TRUE(door.Start(o)) << door.Error();
        ExitResult r = door.WaitExit();
        EXPECT_TRUE(r.exited && r.code == 1) << r.Describe();
        const std::string node = c.node;
        ASSERT_TRUE(WaitUntil([&] { return !ReadFile(dir.File("hook.sh.ended")).empty(); }))
            << err.Text();
        EXPECT_EQ(ReadFile(dir.File("hook.sh.ended")),
                  std::string("TARNIX_CALLER=") + c.caller +
                      "\nTARNIX_EVENT=ended\nTARNIX_EXIT=1\nTARNIX_NODE=" + node +
                      "\nTARNIX_REASON=failure\n");
        EXPECT_TRUE(ReadFile(dir.File("hook.sh.page")).empty());
        std::string log = err.Text();
        EXPECT_NE(log.find("tarnix: node " + node + ": "), std::string::npos) << log;
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_NE(log.find("tarnix: node " + node + ": end, caller \"" + c.caller +
                           "\", failure, exit code 1, page 0.0 s\n"),
                  std::string::npos)
            << log;
        // The message once, the end line once.
        EXPECT_EQ(log.find(c.message), log.rfind(c.message)) << log;
        EXPECT_EQ(log.find(": end, "), log.rfind(": end, ")) << log;
    }
}

// --link=door32 takes the caller's socket from the drop file, telnet
// spoken on it; the split chat's name rows show the drop file's names.
TEST(BbsFitE2E, Door32LinkAndNamesInTheSplitChat) {
    TempDir dir;
    ASSERT_TRUE(dir.Write("DOOR32.SYS", Door32("Dark Knight", "45", "2", std::to_string(kLinkFd))));
    int childEnd = -1;
    auto caller = CallerScreen::SocketPair(childEnd, false, true);
    PtyProcess door;
    SpawnOptions o;
    o.args = {"--audio=null", "--link=door32", "--dropfile=" + dir.File("DOOR32.SYS"), "1", "1",
              "1", BundledModule()};
    ASSERT_TRUE(Launch(door, o, childEnd, dir, keys::Alt('c'))) << door.Error();
    ASSERT_TRUE(caller->WaitForText("Dark Knight")) << caller->Dump() << door.Dump();
    EXPECT_FALSE(caller->TelnetCommands().empty());
    ASSERT_TRUE(door.WaitForRowText(11, " Dark Knight")) << door.Dump();
    door.Send(keys::kEsc);
    door.WaitQuiet(300, 3000);
    door.Send("\r");
    ExitResult r = door.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 55) << r.Describe();
}

// The sysop's event command with a recording hook: both events, the right
// variables, and never a caller's name on a command line.
TEST(BbsFitE2E, EventsRunTheSysopsCommandWithTheDetailsInTheEnvironment) {
    const char* names[] = {"$(touch pwned)", "; rm -rf victim", "`touch pwned`"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        TempDir dir;
        ASSERT_TRUE(dir.Write("victim", "keep"));
        ASSERT_TRUE(dir.Write("DOOR32.SYS", Door32(name)));
        ASSERT_TRUE(dir.Write("hook.sh",
                              "#!/bin/sh\n"
                              "env | grep '^TARNIX_' | sort > \"$0.$TARNIX_EVENT\"\n",
                              0755));
        int childEnd = -1;
        auto caller = CallerScreen::SocketPair(childEnd);
        PtyProcess door;
        SpawnOptions o = Door(true, true,
                              {"--dropfile=" + dir.File("DOOR32.SYS"), "--node=7", "--log=none",
                               "--on-event=" + dir.File("hook.sh")});
        o.workdir = dir.Path();
        ASSERT_TRUE(Launch(door, o, childEnd, dir)) << door.Error();
        ASSERT_TRUE(WaitUntil([&] { return !ReadFile(dir.File("hook.sh.page")).empty(); }))
            << door.Dump();
        door.Send("\r");
        ExitResult r = door.WaitExit();
        EXPECT_TRUE(r.exited && r.code == 55) << r.Describe();
        ASSERT_TRUE(WaitUntil([&] { return !ReadFile(dir.File("hook.sh.ended")).empty(); }));
        std::string caller_ = std::string("TARNIX_CALLER=") + name + "\n";
        EXPECT_EQ(ReadFile(dir.File("hook.sh.page")),
                  caller_ + "TARNIX_EVENT=page\nTARNIX_NODE=7\n");
        EXPECT_EQ(ReadFile(dir.File("hook.sh.ended")),
                  caller_ + "TARNIX_EVENT=ended\nTARNIX_EXIT=55\nTARNIX_NODE=7\nTARNIX_REASON=answered\n");
        struct stat st {};
        EXPECT_NE(::stat(dir.File("pwned").c_str(), &st), 0);
        EXPECT_EQ(ReadFile(dir.File("victim")), "keep");
    }
}

// A hook that never ends and one that fails and prints: the page still
// answers at once with its exit code, the door's end waits for neither,
// nothing appears on either screen, and what the hook printed is in the log.
TEST(BbsFitE2E, HooksThatHangOrFailNeverHoldTheDoor) {
    struct Case {
        const char* what;
        std::string hook;
        bool sysopAnswers;
    };
    TempDir dir;
    const Case cases[] = {
        {"hangs", "echo $$ >> " + dir.File("hung.pid") + "; exec sleep 600", true},
        {"fails and prints", "echo hook-said-this; echo hook-complained >&2; exit 3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StderrFile err(dir);
        int childEnd = -1;
        auto caller = CallerScreen::SocketPair(childEnd);
        PtyProcess door;
        SpawnOptions o = Door(true, true, {"--log=stderr", "--on-event=" + c.hook});
        o.fds.push_back({2, err.fd});
        ASSERT_TRUE(Launch(door, o, childEnd, dir)) << door.Error();
        ASSERT_TRUE(caller->WaitForText(kPaging));
        ASSERT_TRUE(door.WaitForText(kPaging));
        // The page event's hook has started (and, for the first, hangs).
        ASSERT_TRUE(WaitUntil([&] {
            return c.sysopAnswers ? !ReadFile(dir.File("hung.pid")).empty()
                                  : err.Text().find("hook-complained") != std::string::npos;
        })) << err.Text();
        EXPECT_TRUE(door.Running());
        auto pressed = std::chrono::steady_clock::now();
        if (c.sysopAnswers)
            door.Send("\r");
        else
            caller->Send("\r");
        ExitResult r = door.WaitExit(10000);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
        EXPECT_TRUE(r.exited && r.code == (c.sysopAnswers ? 55 : 0)) << r.Describe();
        EXPECT_LT(seconds, 5.0);
        EXPECT_FALSE(door.Screen().Find("hook")) << door.Dump();
        EXPECT_FALSE(caller->Screen().Find("hook")) << caller->Dump();
        if (c.sysopAnswers) {
            // Both events' hooks still hang; end them here.
            ASSERT_TRUE(WaitUntil([&] {
                std::string pids = ReadFile(dir.File("hung.pid"));
                return std::count(pids.begin(), pids.end(), '\n') == 2;
            }));
            std::istringstream pids(ReadFile(dir.File("hung.pid")));
            for (int pid = 0; pids >> pid;) ::kill(pid, SIGKILL);
        } else {
            ASSERT_TRUE(WaitUntil([&] {
                // Once for each event.
                std::string t = err.Text();
                return t.find("hook-complained") != t.rfind("hook-complained");
            })) << err.Text();
            EXPECT_NE(err.Text().find("hook-said-this"), std::string::npos);
        }
        EXPECT_NE(err.Text().find(c.sysopAnswers ? "answered, exit code 55" : "caller gave up, exit code 0"),
                  std::string::npos)
            << err.Text();
    }
}

// The log: a line at the start and one at the end, and a headless door's
// fatal message, to a syslog socket of the test's own.
TEST(BbsFitE2E, LogLinesGoToSyslog) {
    TempDir dir;
    std::string path = dir.File("log.sock");
    SyslogSocket syslog(path);
    ASSERT_TRUE(syslog.Ready());
    ASSERT_TRUE(dir.Write("DOOR.SYS", DoorSys("33600", "Here")));

    {
        int childEnd = -1;
        auto caller = CallerScreen::SocketPair(childEnd);
        PtyProcess door;
        ASSERT_TRUE(Launch(door,
                           Door(true, true,
                                {"--log=syslog:" + path, "--dropfile=" + dir.File("DOOR.SYS"),
                                 "--on-event=echo \"hook on $TARNIX_EVENT\""}),
                           childEnd, dir))
            << door.Error();
        ASSERT_TRUE(caller->WaitForText(kPaging));
        door.Send("\r");
        EXPECT_EQ(door.WaitExit().code, 55);
        std::string log = syslog.Drain();
        EXPECT_NE(log.find("tarnix[" + std::to_string(door.Pid()) + "]: node 4: start, caller \"Rick Greer\""),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("node 4: end, caller \"Rick Greer\", answered, exit code 55, page "),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.rfind("<14>", 0), 0u) << log;
        // What the event command prints reaches the same log (by logger).
        struct stat st {};
        if (::stat("/usr/bin/logger", &st) == 0) {
            std::string more = log;
            WaitUntil([&] {
                more += syslog.Drain();
                return more.find("tarnix: hook on ended") != std::string::npos;
            });
            EXPECT_NE(more.find("tarnix: hook on page"), std::string::npos) << more;
            EXPECT_NE(more.find("tarnix: hook on ended"), std::string::npos) << more;
        }
    }
    {
        PtyProcess door;
        SpawnOptions o;
        o.args = {"--audio=null", "--local=none", "--log=syslog:" + path, "2", "0", "1",
                  dir.File("no-such.hsc")};
        ASSERT_TRUE(door.Start(o));
        EXPECT_EQ(door.WaitExit().code, 1);
        std::string log = syslog.Drain();
        EXPECT_NE(log.find("<11>"), std::string::npos) << log;
        EXPECT_NE(log.find("node 2: The filename you passed is NOT found..."), std::string::npos)
            << log;
        EXPECT_NE(log.find("node 2: end, caller \"\", failure, exit code 1"), std::string::npos)
            << log;
    }
}

// With --log=stderr on the very terminal the door draws on, the lines wait
// until the terminal has been given back: nothing lands inside the screen.
TEST(BbsFitE2E, StderrLogOnTheDoorsOwnTerminalWaitsForTheEnd) {
    TempDir dir;
    PtyProcess door;
    ASSERT_TRUE(door.Start(Door(false, true, {"--log=stderr", "--node=9"})));
    ASSERT_TRUE(door.WaitForText(kPaging)) << door.Dump();
    door.WaitQuiet(200, 2000);
    EXPECT_FALSE(door.Screen().Find("node 9")) << door.Dump();
    door.Send("\r");
    EXPECT_EQ(door.WaitExit().code, 55);
    EXPECT_TRUE(door.Screen().Find("tarnix: node 9: end")) << door.Dump();
    ExpectTerminalGivenBack(door);
}

// A BBS that gives the door one pseudo-terminal for the caller and for
// standard error (ENiGMA½'s stdio mode): no log line lands on the caller's
// screen, during the page or after it.
TEST(BbsFitE2E, StderrLogNeverLandsOnTheCallersLine) {
    SparePty line;
    ASSERT_TRUE(line.Open());
    int slave = ::open(line.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    PtyProcess door;
    SpawnOptions o;
    o.args = {"--audio=null", "--link=stdio", "--local=none", "--log=stderr", "--node=6",
              "1", "1", "1", BundledModule()};
    o.fds = {{0, slave}, {1, slave}, {2, slave}};
    ASSERT_TRUE(door.Start(o)) << door.Error();
    ::close(slave);
    ASSERT_TRUE(line.WaitForText(kPaging)) << line.Dump();
    line.WaitQuiet(200, 2000);
    EXPECT_FALSE(line.Screen().Find("node 6")) << line.Dump();
    line.Send("\r");
    EXPECT_EQ(door.WaitExit().code, 0);
    line.WaitQuiet(200, 2000);
    EXPECT_EQ(line.Raw().find("node 6"), std::string::npos) << line.Dump();
}

// The same terminal for all three, and the door cannot run: its error
// lines and its end line go to the log only, never onto the caller's line,
// with a syslog to take them and without one.
TEST(BbsFitE2E, ErrorsUnderStdioGoToTheLogOnly) {
    TempDir dir;
    std::string path = dir.File("log.sock");
    SyslogSocket syslog(path);
    ASSERT_TRUE(syslog.Ready());
    struct Case {
        const char* what;
        std::vector<std::string> host;
        std::string module;
        const char* message;
        bool syslog;
    };
    const Case cases[] = {
        {"drop file gone, syslog", {"--dropfile=" + dir.File("gone/DOOR32.SYS")}, BundledModule(),
         "cannot read drop file", true},
        {"drop file gone, no syslog", {"--dropfile=" + dir.File("gone/DOOR32.SYS")},
         BundledModule(), "cannot read drop file", false},
        {"a bad link option", {"--link=stdio,fast"}, BundledModule(), "unknown option", true},
        {"no module, no syslog", {}, dir.File("no-such.hsc"), "NOT found", false},
        {"no module, --log=stderr", {"--log=stderr"}, dir.File("no-such.hsc"), "NOT found", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SparePty line;
        ASSERT_TRUE(line.Open());
        int slave = ::open(line.SlavePath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        PtyProcess door;
        SpawnOptions o;
        o.args = {"--audio=null", "--local=none", "--node=5",
                  c.syslog ? "--log=syslog:" + path : "--log=syslog:" + dir.File("no.sock")};
        bool link = false;
        for (const std::string& h : c.host) {
            link = link || h.rfind("--link=", 0) == 0;
            o.args.push_back(h);
        }
        if (!link) o.args.push_back("--link=stdio");
        o.args.insert(o.args.end(), {"1", "1", "1", c.module});
        o.fds = {{0, slave}, {1, slave}, {2, slave}};
        ASSERT_TRUE(door.Start(o)) << door.Error();
        ::close(slave);
        EXPECT_EQ(door.WaitExit().code, 1);
        line.WaitQuiet(200, 2000);
        EXPECT_EQ(line.Raw().find("tarnix"), std::string::npos) << line.Dump();
        EXPECT_EQ(line.Raw().find(c.message), std::string::npos) << line.Dump();
        if (c.syslog) {
            std::string log = syslog.Drain();
            EXPECT_NE(log.find(c.message), std::string::npos) << log;
            EXPECT_NE(log.find("node 5: end, caller \"\", failure, exit code 1"), std::string::npos)
                << log;
        }
    }
}

TEST(BbsFitE2E, HelpVersionAndBadOptions) {
    {
        PtyProcess p;
        SpawnOptions o;
        o.args = {"--help"};
        ASSERT_TRUE(p.Start(o));
        ExitResult r = p.WaitExit();
        EXPECT_TRUE(r.exited && r.code == 0) << r.Describe();
        EXPECT_NE(p.Raw().find("usage: tarnix [HOST OPTIONS] PORT ONLINE ANSI MODULE [YES]"),
                  std::string::npos);
        EXPECT_NE(p.Raw().find("--dropfile=PATH"), std::string::npos);
    }
    {
        PtyProcess p;
        SpawnOptions o;
        o.args = {"--version"};
        ASSERT_TRUE(p.Start(o));
        EXPECT_EQ(p.WaitExit().code, 0);
        EXPECT_NE(p.Raw().find("tarnix 1.0"), std::string::npos) << p.Raw();
    }
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"--link=carrier-pigeon"}, "unknown link"},
        {{"--link=fd:x"}, "expected fd:N"},
        {{"--link=connect:host"}, "expected connect:HOST:PORT"},
        {{"--link=listen:99999"}, "expected listen"},
        {{"--link=serial,fast"}, "unknown option"},
        {{"--local=/dev/null"}, "/dev/null is not a terminal"},
        {{"--local=/nonexistent/tty"}, "cannot open local terminal"},
        {{"--audio=wav:/nonexistent/dir/x.wav"}, "cannot create --audio=wav:"},
        {{"--node=0"}, "bad value in --node=0"},
        {{"--answer=maybe"}, "bad value in --answer=maybe"},
        {{"--log=file"}, "bad value in --log=file"},
        {{"--dropfile=/nonexistent/DOOR32.SYS"}, "cannot read drop file"},
        {{"--link=door32"}, "--link=door32 needs --dropfile"},
        {{"--help=me"}, "unknown option --help=me"},
        {{"--pass-ms"}, "--pass-ms needs a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        StderrFile err(dir);
        PtyProcess p;
        SpawnOptions o;
        o.args = c.args;
        o.args.insert(o.args.end(), {"1", "0", "1", BundledModule()});
        o.fds.push_back({2, err.fd});
        ASSERT_TRUE(p.Start(o));
        ExitResult r = p.WaitExit();
        EXPECT_TRUE(r.exited && r.code == 1) << r.Describe();
        std::string text = err.Text();
        // The message is the first line. An option the parser refuses stops
        // the door before its log exists; a value found bad later (a link,
        // a terminal, a drop file) is followed by the log's end line, on
        // standard error too where no syslog takes it.
        std::string firstLine = text.substr(0, text.find('\n'));
        EXPECT_NE(firstLine.find(c.message), std::string::npos) << text;
        EXPECT_EQ(firstLine.rfind("tarnix: ", 0), 0u) << text;
        std::string rest = text.substr(firstLine.size() + 1);
        EXPECT_TRUE(rest.empty() || rest.find("end, caller \"\", failure, exit code 1") != std::string::npos)
            << text;
        EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 2) << text;
        EXPECT_FALSE(p.Screen().Find(kPaging));
    }
}

// A serial line that is the machine's system console is refused unless it
// is named outright.
TEST(BbsFitE2E, SerialConsoleIsRefusedUnlessNamed) {
    std::string active = ReadFile("/sys/class/tty/console/active");
    if (active.find("ttyS0") == std::string::npos)
        GTEST_SKIP() << "/dev/ttyS0 is not the system console here";
    TempDir dir;
    StderrFile err(dir);
    PtyProcess p;
    SpawnOptions o;
    o.args = {"--audio=null", "1", "1", "1", BundledModule()};
    o.fds.push_back({2, err.fd});
    ASSERT_TRUE(p.Start(o));
    EXPECT_EQ(p.WaitExit().code, 1);
    EXPECT_NE(err.Text().find("/dev/ttyS0 is the system console; to page on it anyway, give "
                              "--link=serial:/dev/ttyS0"),
              std::string::npos)
        << err.Text();
}

// Every end that leaves an ANSI caller on line sends the attribute reset
// last; an end that dropped the caller sends nothing more.
TEST(BbsFitE2E, CallerGetsNormalColoursBack) {
    struct Case {
        const char* what;
        std::string sysopKey;  // typed mid-page; empty: the caller's Enter
        std::string typeAhead;
        int code;
        bool reset;
    };
    const Case cases[] = {
        {"sysop answers", "\r", "", 55, true},
        {"caller gives up", "", "", 0, true},
        {"break", keys::kCtrlC, "", 255, true},
        {"hang-up", "", keys::Alt('h'), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        int childEnd = -1;
        RawCaller caller(childEnd);
        PtyProcess door;
        ASSERT_TRUE(Launch(door, Door(true, true), childEnd, dir, c.typeAhead)) << door.Error();
        if (c.typeAhead.empty()) {
            ASSERT_TRUE(WaitUntil([&] { return caller.ReceivedContains(kPaging); }));
            if (!c.sysopKey.empty())
                door.Send(c.sysopKey);
            else
                caller.Send("\r");
        }
        ExitResult r = door.WaitExit();
        EXPECT_TRUE(r.exited && r.code == c.code) << r.Describe();
        ASSERT_TRUE(WaitUntil([&] { return caller.PeerClosed(); }));
        std::string got = caller.Received();
        const std::string reset = "\x1b[0m";
        bool endsWithReset = got.size() >= reset.size() &&
                             got.compare(got.size() - reset.size(), reset.size(), reset) == 0;
        EXPECT_EQ(endsWithReset, c.reset) << got.substr(got.size() > 40 ? got.size() - 40 : 0);
    }
}

// --answer=chat: the sysop's Enter opens the door's own chat; the door ends
// with 55 when the sysop ends it.
TEST(BbsFitE2E, AnswerIntoTheDoorsOwnChat) {
    for (bool ansi : {true, false}) {
        SCOPED_TRACE(ansi ? "split-screen" : "line chat");
        TempDir dir;
        int childEnd = -1;
        auto caller = CallerScreen::SocketPair(childEnd);
        PtyProcess door;
        ASSERT_TRUE(Launch(door, Door(true, ansi, {"--answer=chat"}), childEnd, dir)) << door.Error();
        ASSERT_TRUE(caller->WaitForText(kPaging)) << caller->Dump();
        door.Send("\r");
        ASSERT_TRUE(caller->WaitForText(ansi ? "Press Ctrl + R to re-draw" : "this is your Sysop"))
            << caller->Dump();
        EXPECT_TRUE(door.Running());
        caller->Send("hi");
        ASSERT_TRUE(door.WaitForText("hi")) << door.Dump();
        door.Send(keys::kEsc);
        ExitResult r = door.WaitExit();
        EXPECT_TRUE(r.exited && r.code == 55) << r.Describe() << door.Dump();
    }
}

// The BBS keeps its own copy of the caller's socket; the hang-up still
// drops the caller, since the connection is shut down, not only closed.
TEST(BbsFitE2E, HangUpDropsACallerTheBbsStillHolds) {
    TempDir dir;
    int childEnd = -1;
    auto caller = CallerScreen::SocketPair(childEnd);
    int bbsCopy = ::dup(childEnd);
    ASSERT_GE(bbsCopy, 0);
    PtyProcess door;
    ASSERT_TRUE(Launch(door, Door(true, true), childEnd, dir, keys::Alt('h'))) << door.Error();
    EXPECT_TRUE(caller->WaitClosed()) << caller->Dump();
    EXPECT_EQ(door.WaitExit().code, 0);
    ::close(bbsCopy);
}

// Keys waiting on a --local terminal before the door started are not the
// page's: a stray Enter there does not end it.
TEST(BbsFitE2E, KeysWaitingOnTheLocalTerminalBeforeTheStartAreDropped) {
    SparePty sysop;
    ASSERT_TRUE(sysop.Open());
    ASSERT_TRUE(sysop.Send("\r\r"));
    // The terminal is still in its own (echoing) mode: the echo shows the
    // keys are queued.
    ASSERT_TRUE(WaitUntil([&] { return sysop.RawSize() > 0; })) << sysop.Dump();
    sysop.WaitQuiet(50, 1000);
    PtyProcess door;
    ASSERT_TRUE(door.Start(Door(false, true, {"--local=" + sysop.SlavePath()})));
    ASSERT_TRUE(sysop.WaitForText(kPaging)) << sysop.Dump();
    ::usleep(300000);  // a window in which the Enters may not end it, so a fixed one
    EXPECT_TRUE(door.Running());
    sysop.Send("\r");
    EXPECT_EQ(door.WaitExit().code, 55);
}

// A BBS that starts its doors with no locale at all: the glyphs still come
// as UTF-8 when the terminal takes it (it is asked), and --charset decides
// outright.
TEST(BbsFitE2E, GlyphsFollowTheTerminalWithoutALocale) {
    struct Case {
        const char* what;
        std::vector<std::string> env;
        std::vector<std::string> host;
        bool glyphs;  // the title's line and square as themselves
    };
    const Case cases[] = {
        {"no locale, UTF-8 terminal", {"LC_ALL=C", "-LANG"}, {}, true},
        {"no locale, --charset=ascii", {"LC_ALL=C", "-LANG"}, {"--charset=ascii"}, false},
        {"UTF-8 locale, --charset=ascii", {}, {"--charset=ascii"}, false},
        {"no locale, --charset=utf8", {"LC_ALL=C", "-LANG"}, {"--charset=utf8"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PtyProcess p;
        SpawnOptions o;
        o.args = c.host;
        o.args.push_back("1");  // too few arguments: the title screen
        o.env = c.env;
        ASSERT_TRUE(p.Start(o));
        EXPECT_EQ(p.WaitExit().code, 0);
        EXPECT_EQ(p.Screen().Find(Glyph(0xC4) + Glyph(0xFE) + " TARNIX"), c.glyphs) << p.Dump();
        EXPECT_EQ(p.Screen().Find("-* TARNIX") || p.Screen().Find("-# TARNIX"), !c.glyphs)
            << p.Dump();
    }
}

}  // namespace
}  // namespace tarnix::test::e2e
