// The door's log on the real binary, where the syslog fails it: a syslog
// that stops reading never holds the door (its lines are dropped and
// counted), and without any syslog the event command's output goes where
// the door's own lines go.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "e2e/e2e_util.h"
#include "support/pty_harness.h"

namespace tarnix::test::e2e {
namespace {

// A door paging locally with its syslog stalled and its standard error in
// a file.
struct StalledSyslogPage {
    TempDir dir;
    SyslogSocket syslog{dir.File("log.sock")};
    StderrFile err{dir};
    PtyProcess door;

    testing::AssertionResult Start() {
        if (!syslog.Stall()) return testing::AssertionFailure() << "the syslog could not be stalled";
        SpawnOptions o = Door(false, true, {"--log=syslog:" + dir.File("log.sock")});
        o.fds.push_back({2, err.fd});
        int none = -1;
        if (!Launch(door, o, none, dir)) return testing::AssertionFailure() << door.Error();
        if (!door.WaitForText("PaGiNG :", 8000)) return testing::AssertionFailure() << door.Dump();
        return testing::AssertionSuccess();
    }
};

// A syslog that reads nothing: the page comes all the same, SIGTERM, SIGINT
// and SIGHUP end the door with their codes, and the lines it never took are
// counted on standard error at the end.
TEST(LogE2E, SyslogThatStopsReadingNeverHoldsTheDoor) {
    struct Case {
        int sig;
        int code;
    } cases[] = {{SIGTERM, 0}, {SIGINT, 255}, {SIGHUP, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(strsignal(c.sig));
        StalledSyslogPage page;
        ASSERT_TRUE(page.Start());
        auto& [dir, syslog, err, door] = page;
        ASSERT_TRUE(door.Kill(c.sig));
        ExitResult r = door.WaitExit(8000);
        EXPECT_FALSE(r.timedOut) << door.Dump();
        EXPECT_TRUE(r.exited && r.code == c.code) << r.Describe() << door.Dump();
        EXPECT_NE(err.Text().find("tarnix: node 1: 2 log lines dropped: the syslog at " +
                                  dir.File("log.sock") + " was not reading"),
                  std::string::npos)
            << err.Text();
        ExpectTerminalGivenBack(door);
        ExpectNothingLeftBehind(door.Pid());
    }
}

// A syslog that reads again: the count of what it missed comes before the
// next line, and nothing goes to standard error.
TEST(LogE2E, SyslogThatReadsAgainGetsTheCount) {
    StalledSyslogPage page;
    ASSERT_TRUE(page.Start());
    auto& [dir, syslog, err, door] = page;
    EXPECT_EQ(syslog.Drain(), "");  // the start line was dropped
    ASSERT_TRUE(door.Send(keys::kEnter));
    ExitResult r = door.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 55) << r.Describe();
    const std::string lines = syslog.Drain();
    const size_t note = lines.find("]: node 1: 1 log line dropped: the syslog was not reading\n");
    const size_t end = lines.find("]: node 1: end, caller \"\", answered, exit code 55");
    EXPECT_NE(note, std::string::npos) << lines;
    EXPECT_NE(end, std::string::npos) << lines;
    EXPECT_LT(note, end) << lines;
    EXPECT_EQ(err.Text(), "");
}

// No syslog at all: the door's lines fall back to standard error, and the
// event command's output comes there too, for both events.
TEST(LogE2E, HookOutputFollowsTheDoorsLinesWithoutSyslog) {
    TempDir dir;
    StderrFile err(dir);
    PtyProcess door;
    SpawnOptions o = Door(false, true,
                          {"--log=syslog:" + dir.File("nobody.sock"),
                           "--on-event=echo \"hook says $TARNIX_EVENT\"; echo \"hook warns\" >&2"});
    o.fds.push_back({2, err.fd});
    int none = -1;
    ASSERT_TRUE(Launch(door, o, none, dir)) << door.Error();
    ASSERT_TRUE(door.WaitForText("PaGiNG :")) << door.Dump();
    ASSERT_TRUE(WaitUntil([&] { return err.Text().find("hook says page") != std::string::npos; }))
        << err.Text();
    ASSERT_TRUE(door.Send(keys::kEnter));
    ExitResult r = door.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 55) << r.Describe();
    ASSERT_TRUE(WaitUntil([&] { return err.Text().find("hook says ended") != std::string::npos; }))
        << err.Text();
    const std::string text = err.Text();
    EXPECT_NE(text.find("tarnix: node 1: start, caller \"\""), std::string::npos) << text;
    EXPECT_NE(text.find("tarnix: node 1: end, caller \"\", answered, exit code 55"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("hook warns"), std::string::npos) << text;
    // Nothing of it on the sysop's screen.
    EXPECT_FALSE(door.Screen().Find("hook")) << door.Dump();
}

}  // namespace
}  // namespace tarnix::test::e2e
