// What the door checks about the caller's line before it opens anything of
// its own or waits for anyone, on the real binary: a caller descriptor the
// BBS never passed, one that is the sysop's own terminal, and a module that
// cannot be read while a listen link would wait for a caller.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#include "support/pty_harness.h"

namespace tarnix::test::e2e {
namespace {

std::string Door32Sys(int commType, int handle) {
    std::string s;
    for (const std::string& line :
         {std::to_string(commType), std::to_string(handle), std::string("115200"),
          std::string("Mystic BBS 1.12"), std::string("12"), std::string("Bruce Wayne"),
          std::string("Dark Knight"), std::string("20"), std::string("45"), std::string("1"),
          std::string("3")})
        s += line + "\r\n";
    return s;
}

struct StartCase {
    const char* what;
    std::vector<std::string> host;  // besides --audio=null
    std::string dropFile;           // DOOR32.SYS text, or empty
    const char* message;
};

// Runs the door on a pseudo-terminal with nothing passed beyond its three
// standard descriptors: it must end with 1 and the message before the page,
// its terminal as it was.
void ExpectRefusedAtStart(const StartCase& c) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    SpawnOptions o;
    o.args = {"--audio=null"};
    o.args.insert(o.args.end(), c.host.begin(), c.host.end());
    if (!c.dropFile.empty()) {
        ASSERT_TRUE(dir.Write("DOOR32.SYS", c.dropFile));
        o.args.push_back("--link=door32");
        o.args.push_back("--dropfile=" + dir.File("DOOR32.SYS"));
    }
    o.args.insert(o.args.end(), {"1", "1", "1", BundledModule()});
    PtyProcess door;
    ASSERT_TRUE(door.Start(o)) << door.Error();
    ExitResult r = door.WaitExit(10000);
    EXPECT_TRUE(r.exited && r.code == 1) << r.Describe() << door.Dump();
    EXPECT_TRUE(Shows(door, std::string(": ") + c.message)) << door.Dump();
    EXPECT_FALSE(Shows(door, "PaGiNG")) << door.Dump();
    EXPECT_FALSE(Shows(door, "Carrier lost")) << door.Dump();
    // No telnet negotiation (IAC ...) ever reached the sysop's terminal.
    EXPECT_EQ(door.Raw().find('\xff'), std::string::npos);
    ExpectTerminalGivenBack(door);
}

// A descriptor the BBS never passed (or passed close-on-exec): numbers the
// door's own pipes would take are refused before the door opens them.
TEST(CallerLineE2E, CallerDescriptorNotPassedIsRefused) {
    const StartCase cases[] = {
        {"fd:3", {"--link=fd:3"}, "", "descriptor 3 is not open"},
        {"fd:4, telnet", {"--link=fd:4,telnet"}, "", "descriptor 4 is not open"},
        {"fd:9", {"--link=fd:9"}, "", "descriptor 9 is not open"},
        {"DOOR32.SYS handle 3", {}, Door32Sys(2, 3), "descriptor 3 is not open"},
        {"DOOR32.SYS handle 4", {}, Door32Sys(1, 4), "descriptor 4 is not open"},
    };
    for (const StartCase& c : cases) ExpectRefusedAtStart(c);
}

// A caller descriptor that is the sysop's own terminal: the door would page
// the sysop against himself.
TEST(CallerLineE2E, CallerDescriptorThatIsTheLocalTerminalIsRefused) {
    const char* kIsLocal = " is the local terminal, not the caller's line";
    const std::string d0 = std::string("descriptor 0") + kIsLocal;
    const std::string d1 = std::string("descriptor 1") + kIsLocal;
    const std::string d2 = std::string("descriptor 2") + kIsLocal;
    const StartCase cases[] = {
        {"fd:0", {"--link=fd:0"}, "", d0.c_str()},
        {"fd:1, telnet", {"--link=fd:1,telnet"}, "", d1.c_str()},
        {"fd:2", {"--link=fd:2"}, "", d2.c_str()},
        {"DOOR32.SYS handle 0", {}, Door32Sys(2, 0), d0.c_str()},
        {"DOOR32.SYS handle 2", {}, Door32Sys(1, 2), d2.c_str()},
    };
    for (const StartCase& c : cases) ExpectRefusedAtStart(c);
}

// --local=DEVICE and the caller's descriptor on that same terminal.
TEST(CallerLineE2E, CallerDescriptorOnTheLocalDeviceIsRefused) {
    SparePty local;
    ASSERT_TRUE(local.Open());
    int fd = ::open(local.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    PtyProcess door;
    SpawnOptions o;
    o.args = {"--audio=null", "--local=" + local.SlavePath(), "--link=fd:5", "1", "1", "1",
              BundledModule()};
    o.fds.push_back({5, fd});
    ASSERT_TRUE(door.Start(o)) << door.Error();
    ::close(fd);
    ExitResult r = door.WaitExit(10000);
    EXPECT_TRUE(r.exited && r.code == 1) << r.Describe() << door.Dump();
    EXPECT_TRUE(Shows(door, ": descriptor 5 is the local terminal, not the caller's line"))
        << door.Dump();
    EXPECT_FALSE(Shows(local, "PaGiNG")) << local.Dump();
    std::string diff;
    EXPECT_TRUE(local.TermiosUnchanged(&diff)) << diff;
}

// A module that cannot be read is found before a listen link waits for its
// caller: the door's message on the sysop's screen, the file named in the
// log, exit 1, and nobody was ever waited for.
TEST(CallerLineE2E, UnreadableModuleIsFoundBeforeAListenLinkWaits) {
    TempDir dir;
    ASSERT_TRUE(dir.Write("locked.hsc", "not really a song", 0000));
    const bool rootReadsAnything = ::access(dir.File("locked.hsc").c_str(), R_OK) == 0;
    struct Case {
        const char* what;
        std::string module;
    } cases[] = {
        {"missing", dir.File("no-such.hsc")},
        {"a directory", dir.Path()},
        {"not readable", dir.File("locked.hsc")},
    };
    for (const Case& c : cases) {
        if (c.module == dir.File("locked.hsc") && rootReadsAnything) continue;
        SCOPED_TRACE(c.what);
        const std::string log = dir.File("stderr");
        int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(err, 0);
        const int port = FreeTcpPort();
        PtyProcess door;
        SpawnOptions o;
        o.args = {"--audio=null", "--log=stderr", "--link=listen:" + std::to_string(port), "1", "1",
                  "1", c.module};
        o.fds.push_back({2, err});
        ASSERT_TRUE(door.Start(o)) << door.Error();
        ::close(err);
        ExitResult r = door.WaitExit(10000);
        EXPECT_TRUE(r.exited && r.code == 1) << r.Describe() << door.Dump();
        EXPECT_TRUE(Shows(door, "The filename you passed is NOT found...")) << door.Dump();
        EXPECT_FALSE(Shows(door, "Waiting for a caller")) << door.Dump();
        EXPECT_NE(ReadFile(log).find("tarnix: node 1: The filename you passed is NOT found... (" +
                                     c.module + ")"),
                  std::string::npos)
            << ReadFile(log);
        ExpectTerminalGivenBack(door);
    }
}

}  // namespace
}  // namespace tarnix::test::e2e
