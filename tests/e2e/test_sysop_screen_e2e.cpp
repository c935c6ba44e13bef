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

// Processes of the door's session with this name.
std::vector<pid_t> ProcessesNamed(pid_t door, const std::string& name) {
    std::vector<pid_t> found;
    for (pid_t p : ProcessesInSession(door))
        if (ReadFile("/proc/" + std::to_string(p) + "/comm") == name + "\n") found.push_back(p);
    return found;
}

// A long run of keys that are not Enter, far more than a page has passes,
// typed on the sysop's keyboard during the page: every pass keeps its full
// length, so the page is still running after them (a hot key typed then is
// acted on), and the sysop's Enter still answers.
TEST(SysopScreenE2E, KeysThatAreNotEnterLeaveThePageItsLength) {
    TempDir dir;
    PtyProcess door;
    int childEnd = -1;
    RawCaller caller(childEnd);
    ASSERT_TRUE(Launch(door, Door(true, true), childEnd, dir)) << door.Error();
    ASSERT_TRUE(door.WaitForText("PaGiNG :")) << door.Dump();
    // 32 keys every 2 ms for five seconds: 80000 keys, a few at a time so
    // that none is lost to a full keyboard buffer.
    const auto start = std::chrono::steady_clock::now();
    const std::string burst(32, 'x');
    for (int i = 0; i < 2500 && door.Running(); ++i) {
        ASSERT_TRUE(door.Send(burst)) << door.Dump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Then Alt-C, which the page's next pass acts on: again now and then
    // until it comes through (a keyboard buffer that ran full drops keys).
    ASSERT_TRUE(WaitUntil([&] {
        const bool shown = door.WaitFor(
            [](const VtScreen& s) { return s.Find("Press Ctrl + R") || s.Find("Exit Code Is"); },
            300);
        if (!shown && door.Running()) door.Send(keys::Alt('c'));
        return shown || !door.Running();
    })) << door.Dump();
    std::printf("[ info     ] a run of keys for %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    ASSERT_FALSE(Shows(door, "Exit Code Is")) << door.Dump();
    ASSERT_TRUE(door.Running());
    ASSERT_TRUE(door.Send(keys::kEsc));
    ASSERT_TRUE(door.WaitForText("Chat mode ended.")) << door.Dump();
    door.WaitQuiet(100, 2000);
    ASSERT_TRUE(door.Send(keys::kEnter));
    ExitResult r = door.WaitExit(5000);
    EXPECT_TRUE(r.exited && r.code == 55) << r.Describe() << door.Dump();
    ExpectTerminalGivenBack(door);
}

// A caller sending at full speed into a chat: the sysop's terminal keeps
// getting the screen as it changes, never a stretch of nothing, and a more
// prompt the flood opens shows at once; the sysop's ESC then ends the chat.
TEST(SysopScreenE2E, FloodingCallerNeverFreezesTheSysopsScreen) {
    struct Case {
        const char* name;
        bool ansi;         // the split chat, or the line chat
        std::string unit;  // what the caller sends, over and over
        const char* prompt;  // a more prompt the flood opens and keeps open, or nullptr
    } cases[] = {
        // Each run cleared with Ctrl-Y: the window never fills.
        {"split chat", true, std::string(40, 'x') + "\x19", nullptr},
        // Each run taken back with backspaces (an Enter left on the line
        // would end the page after the chat).
        {"line chat", false, std::string(40, 'x') + std::string(40, '\b'), nullptr},
        // The caller's window fills, and letters do not answer its prompt.
        {"split chat, into a more prompt", true, std::string(40, 'x'), "More [Y/n]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        PtyProcess door;
        int childEnd = -1;
        RawCaller caller(childEnd);
        ASSERT_TRUE(Launch(door, Door(true, c.ansi), childEnd, dir, keys::Alt('c')))
            << door.Error();
        ASSERT_TRUE(door.WaitForText(c.ansi ? "Press Ctrl + R" : "this is your Sysop."))
            << door.Dump();
        Flood flood(caller, c.unit);
        if (c.prompt) {
            EXPECT_TRUE(door.WaitForText(c.prompt, 3000)) << door.Dump();
        } else {
            ASSERT_TRUE(WaitUntil([&] { return flood.Sent() > 256 * 1024; }, 10000))
                << door.Dump();
            // Three seconds of the flood, the terminal's output looked at
            // every 10 ms: the longest stretch without a byte.
            const auto begin = std::chrono::steady_clock::now();
            auto last = begin;
            size_t size = door.RawSize();
            double longestMs = 0;
            while (std::chrono::steady_clock::now() - begin < std::chrono::seconds(3)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                const auto now = std::chrono::steady_clock::now();
                if (door.RawSize() != size) {
                    size = door.RawSize();
                    last = now;
                }
                longestMs = std::max(
                    longestMs, std::chrono::duration<double, std::milli>(now - last).count());
            }
            std::printf("[ info     ] %s: longest stretch without screen output %.0f ms\n",
                        c.name, longestMs);
            // Far over the 100 ms the door keeps to, for a loaded machine.
            EXPECT_LT(longestMs, 1000.0);
            EXPECT_NE(door.Raw().find("xxx"), std::string::npos) << door.Dump();
        }
        flood.Stop();
        // What the line still holds may open more prompts: each answered,
        // then ESC.
        ASSERT_TRUE(WaitUntil([&] {
            if (door.WaitForText("Chat mode ended.", 200)) return true;
            door.Send(Shows(door, "More [Y/n]") ? "y" : keys::kEsc);
            return false;
        })) << door.Dump();
        door.WaitQuiet(100, 2000);
        ASSERT_TRUE(door.Send(keys::kEnter));
        ExitResult r = door.WaitExit();
        EXPECT_TRUE(r.exited && r.code == 55) << r.Describe() << door.Dump();
        ExpectTerminalGivenBack(door);
        ExpectNothingLeftBehind(door.Pid());
    }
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
