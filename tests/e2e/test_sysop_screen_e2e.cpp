// What the sysop sees and types during the page, on the real binary: keys
// that are not Enter leave the page its full length, a flooding caller
// never freezes the sysop's screen, and the Alt-J shell always comes up
// with its prompt.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_util.h"
#include "support/pty_harness.h"

namespace tarnix::test::e2e {
namespace {

[[maybe_unused]] bool Shows(const VtSession& s, const std::string& text) {
    bool found = false;
    s.WithScreen([&](const VtScreen& v) { found = v.Find(text); });
    return found;
}

// Processes of the door's session with this name.
std::vector<pid_t> ProcessesNamed(pid_t door, const std::string& name) {
    std::vector<pid_t> found;
    for (pid_t p : ProcessesInSession(door))
        if (ReadFile("/proc/" + std::to_string(p) + "/comm") == name + "\n") found.push_back(p);
    return found;
}

// Alt-J into an interactive shell on the door's own terminal, with the door
// held up (by a preloaded shim) before it puts the shell in the terminal's
// foreground: the shell still shows its prompt (one that starts in the
// background stops itself and never does), a job started in it is ended
// with the shell, and the door ends with the signal's code.
TEST(SysopScreenE2E, ShellShowsItsPromptHoweverLateTheDoorIs) {
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    // The shim loads before the sanitizer runtime of a sanitized build.
    asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0";
    TempDir dir;
    PtyProcess door;
    int none = -1;
    ASSERT_TRUE(Launch(door,
                       Door(false, true, {},
                            {"COMSPEC=/bin/sh", "PS1=shell$ ",
                             std::string("LD_PRELOAD=") + TARNIX_LATE_FOREGROUND,
                             "ASAN_OPTIONS=" + asan}),
                       none, dir))
        << door.Error();
    ASSERT_TRUE(door.WaitForText("PaGiNG :")) << door.Dump();
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(door.Send(keys::Alt('j')));
        const bool prompt = door.WaitFor(
            [](const VtScreen& s) { return !s.Find("Sysop has returned") && s.Find("shell$"); },
            5000);
        if (!prompt) {
            ADD_FAILURE() << "no prompt from the shell\n" << door.Dump();
            door.Kill(SIGTERM);
            door.WaitExit();
            ExpectNothingLeftBehind(door.Pid());
            return;
        }
        if (round < 3) {
            ASSERT_TRUE(door.Send("exit\r"));
            ASSERT_TRUE(door.WaitForText("Sysop has returned", 5000)) << door.Dump();
        }
    }
    ASSERT_TRUE(door.Send("sleep 300\r"));
    ASSERT_TRUE(WaitUntil([&] { return !ProcessesNamed(door.Pid(), "sleep").empty(); }, 5000))
        << door.Dump();
    ASSERT_TRUE(door.Kill(SIGTERM));
    ExitResult r = door.WaitExit(10000);
    EXPECT_TRUE(r.exited && r.code == 0) << r.Describe() << door.Dump();
    ExpectTerminalGivenBack(door);
    ExpectNothingLeftBehind(door.Pid());
}

}  // namespace
}  // namespace tarnix::test::e2e
