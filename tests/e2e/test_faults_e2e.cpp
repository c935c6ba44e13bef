// The door under faults: the caller's line cut at points spread over a
// whole session, signals at seeded random moments, a caller who never
// reads, and a sound device that cannot be opened. Every run must end with
// the right code, the terminal given back and no process left.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_util.h"
#include "support/pty_harness.h"

namespace tarnix::test::e2e {
namespace {

const char* kCarrierLost = "Carrier lost, returning to board...";

// The door in a terminal taller than its 25 rows: whatever the terminal
// echoes after the door's end goes below its screen and scrolls nothing
// away.
SpawnOptions SessionDoor() {
    SpawnOptions o = Door(true, true);
    o.rows = 30;
    return o;
}

bool LocalShows(PtyProcess& door, const std::string& text) {
    bool found = false;
    door.WithScreen([&](const VtScreen& s) { found = s.Find(text); });
    return found;
}

// Wait until the local screen shows text or the door has ended; false
// when neither came in time.
bool StepDone(PtyProcess& door, const std::string& text, int timeoutMs = 8000) {
    return WaitUntil([&] { return LocalShows(door, text) || !door.Running(); }, timeoutMs);
}

// The session: a chat opened by Alt-C typed ahead, a line from each side,
// the sysop's ESC, then the caller's Enter ends the page. Each step waits
// for its sign on the local screen, or for the door's end (a cut line or a
// signal may end it anywhere). beforeEnter runs before the last step.
void RunSession(PtyProcess& door, RawCaller& caller, const std::function<void()>& beforeEnter = {}) {
    // Keys for an ended door would only echo on the terminal.
    auto sysop = [&](const std::string& keys) {
        if (door.Running()) door.Send(keys, 2000);
    };
    EXPECT_TRUE(StepDone(door, "Press Ctrl + R")) << door.Dump();
    sysop("hello from the sysop\r");
    EXPECT_TRUE(StepDone(door, "hello from the sysop")) << door.Dump();
    caller.Send("hi from the caller\r");
    EXPECT_TRUE(StepDone(door, "hi from the caller")) << door.Dump();
    sysop(keys::kEsc);
    EXPECT_TRUE(StepDone(door, "Chat mode ended.")) << door.Dump();
    if (beforeEnter) beforeEnter();
    caller.Send(keys::kEnter);
}

struct SessionEnd {
    ExitResult result;
    bool carrierLost = false;
    bool normalEnd = false;
    size_t sent = 0;
    std::string screen;
};

SessionEnd RunCutSession(size_t cutAt) {
    TempDir dir;
    PtyProcess door;
    int childEnd = -1;
    RawCaller caller(childEnd, cutAt);
    SessionEnd end;
    if (!Launch(door, SessionDoor(), childEnd, dir, keys::Alt('c'))) {
        ADD_FAILURE() << door.Error();
        return end;
    }
    RunSession(door, caller);
    end.result = door.WaitExit();
    // What the door sent before it closed its end.
    WaitUntil([&] { return caller.PeerClosed() || caller.HungUp(); }, 3000);
    end.sent = caller.Count();
    end.carrierLost = LocalShows(door, kCarrierLost);
    end.normalEnd = LocalShows(door, "Exit Code Is:0");
    end.screen = door.Dump();
    ExpectTerminalGivenBack(door);
    ExpectNothingLeftBehind(door.Pid());
    return end;
}

TEST(FaultsE2E, LineCutAnywhereInASessionEndsCleanly) {
    SessionEnd full = RunCutSession(RawCaller::kNoCut);
    ASSERT_TRUE(full.result.exited && full.result.code == 0) << full.result.Describe();
    ASSERT_TRUE(full.normalEnd);
    ASSERT_FALSE(full.carrierLost);
    ASSERT_GT(full.sent, 300u);
    constexpr size_t kCuts = 30;
    for (size_t i = 0; i < kCuts; ++i) {
        size_t cutAt = full.sent * i / kCuts;
        SCOPED_TRACE("line cut after " + std::to_string(cutAt) + " of " +
                     std::to_string(full.sent) + " bytes");
        SessionEnd end = RunCutSession(cutAt);
        EXPECT_TRUE(end.result.exited && end.result.code == 0) << end.result.Describe();
        EXPECT_TRUE(end.carrierLost || end.normalEnd) << end.screen;
        EXPECT_FALSE(end.carrierLost && end.normalEnd);
    }
}

// Signals as a BBS or the system sends them, at seeded random moments of
// the session (once the door is up): the code of each, the carrier message
// for SIGHUP, "^C" for SIGINT.
TEST(FaultsE2E, SignalsAtRandomMomentsEndWithTheirCodes) {
    struct Case {
        int sig;
        int code;
        const char* shows;  // on the local screen, or nullptr
    } cases[] = {{SIGTERM, 0, nullptr}, {SIGHUP, 0, kCarrierLost}, {SIGINT, 255, "^C"}};
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> delayMs(0, 100);
    for (int round = 0; round < 3; ++round) {
        for (const Case& c : cases) {
            int delay = delayMs(random);
            SCOPED_TRACE(std::string(strsignal(c.sig)) + " after " + std::to_string(delay) + " ms");
            TempDir dir;
            PtyProcess door;
            int childEnd = -1;
            RawCaller caller(childEnd);
            ASSERT_TRUE(Launch(door, SessionDoor(), childEnd, dir, keys::Alt('c')))
                << door.Error();
            // The door is up (its handlers installed) once the chat shows.
            ASSERT_TRUE(StepDone(door, "Press Ctrl + R")) << door.Dump();
            bool sent = false;
            std::thread killer([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                sent = door.Kill(c.sig);
            });
            RunSession(door, caller, [&] { killer.join(); });
            if (killer.joinable()) killer.join();
            ExitResult r = door.WaitExit();
            ASSERT_TRUE(sent) << "the door ended before the signal: " << r.Describe() << "\n"
                              << door.Dump();
            EXPECT_TRUE(r.exited && r.code == c.code) << r.Describe() << door.Dump();
            if (c.shows) {
                EXPECT_TRUE(LocalShows(door, c.shows)) << door.Dump();
            }
            EXPECT_FALSE(LocalShows(door, "Exit Code Is")) << door.Dump();
            if (c.sig == SIGTERM) {
                EXPECT_FALSE(LocalShows(door, kCarrierLost)) << door.Dump();
            }
            ExpectTerminalGivenBack(door);
            ExpectNothingLeftBehind(door.Pid());
        }
    }
}

// A caller whose terminal stops reading: once the socket's small buffers
// are full the door waits --tx-timeout seconds, counts the caller as gone
// and ends with 0, in the page and in a chat that sends a lot.
TEST(FaultsE2E, CallerWhoNeverReadsIsDroppedInBoundedTime) {
    struct Case {
        const char* name;
        bool chat;
    } cases[] = {{"page", false}, {"split chat", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        PtyProcess door;
        int childEnd = -1;
        RawCaller caller(childEnd, RawCaller::kNoCut, /*reads=*/false, /*bufBytes=*/1024);
        auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(Launch(door, Door(true, true, {"--tx-timeout=2"}), childEnd, dir,
                           c.chat ? keys::Alt('c') : ""))
            << door.Error();
        std::atomic<bool> stop{false};
        std::thread typist;
        if (c.chat) {
            // The sysop keeps typing: each key is echoed to the caller and
            // every ten rows the window scrolls.
            typist = std::thread([&] {
                std::string words;
                for (int i = 0; i < 40; ++i) words += "typing away ";
                while (!stop) {
                    if (!door.Send(words, 200)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            });
        }
        ExitResult r = door.WaitExit(60000);
        stop = true;
        if (typist.joinable()) typist.join();
        auto took = std::chrono::steady_clock::now() - started;
        EXPECT_TRUE(r.exited && r.code == 0) << r.Describe() << door.Dump();
        EXPECT_FALSE(r.timedOut);
        std::printf("[ info     ] %s: dropped after %.1f s\n", c.name,
                    std::chrono::duration<double>(took).count());
        ExpectTerminalGivenBack(door);
        ExpectNothingLeftBehind(door.Pid());
    }
}

// No sound device to be had: the page runs as ever and nothing about the
// sound shows on the sysop's screen.
TEST(FaultsE2E, UnopenableAudioDeviceChangesNothing) {
    TempDir dir;
    PtyProcess door;
    int none = -1;
    ASSERT_TRUE(Launch(door, Door(false, true, {"--audio=auto"}, {"SDL_AUDIODRIVER=nonexistent"}),
                       none, dir))
        << door.Error();
    ASSERT_TRUE(door.WaitForRowText(0, "PaGiNG SySoP Please WaiT")) << door.Dump();
    ASSERT_TRUE(door.WaitForRowText(24, "Time left: ")) << door.Dump();
    door.WaitQuiet(100, 2000);
    // A word about the sound would have come by now: a window in which
    // nothing may appear, so a fixed one.
    ::usleep(300000);
    door.WithScreen([](const VtScreen& s) {
        EXPECT_EQ(s.RowText(0), "PaGiNG SySoP Please WaiT , PReSS ENTER To ABoRT CHAT");
        EXPECT_EQ(s.RowText(1).rfind("PaGiNG :", 0), 0u);
        for (int r = 2; r < 23; ++r) {
            if (r == 21) {
                EXPECT_EQ(s.RowText(r), "              SySoP PreSS EnTeR To CHaT");
                continue;
            }
            EXPECT_EQ(s.RowText(r), "") << "row " << r << "\n" << s.Dump();
        }
        EXPECT_EQ(s.RowText(24).rfind("Time left: ", 0), 0u);
    });
    ASSERT_TRUE(door.Send(keys::kEnter));
    ExitResult r = door.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 55) << r.Describe() << door.Dump();
    ExpectTerminalGivenBack(door);
}

}  // namespace
}  // namespace tarnix::test::e2e
