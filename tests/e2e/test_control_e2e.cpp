// The sysop keeps control whatever the caller or the machine does: a caller
// who floods or reads nothing, signals of every kind, a shell with a job in
// it, standard descriptors closed at start, a listen link still waiting for
// its caller. Each case runs the real binary in a pseudo-terminal.
#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_util.h"
#include "support/pty_harness.h"

namespace tarnix::test::e2e {
namespace {

// An end that should come at once: far inside this, far outside the
// waits the faults used to cause (a flood as long as it lasts, --tx-timeout).
constexpr int kPromptEndMs = 10000;

// How long the door took to act, for the log (no bound on it here).
void PrintTook(const char* what, std::chrono::steady_clock::time_point since) {
    std::printf("[ info     ] %s: acted on after %.1f ms\n", what,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
                    .count());
}

// A caller sending as fast as the line takes never keeps the sysop's keys
// from being acted on: ESC ends either chat, Alt-H hangs up.
TEST(ControlE2E, FloodingCallerCannotLockTheSysopOut) {
    struct Case {
        const char* name;
        bool ansi;  // ANSI: the split chat; plain: the line chat
        std::string key;
        bool hangsUp;
    } cases[] = {
        {"ESC in the split chat", true, keys::kEsc, false},
        {"ESC in the line chat", false, keys::kEsc, false},
        {"Alt-H in the split chat", true, keys::Alt('h'), true},
        {"Alt-H in the line chat", false, keys::Alt('h'), true},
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
        // Letters, each run of them cleared with Ctrl-Y, so the chat's window
        // never scrolls into a more prompt of its own.
        Flood flood(caller, std::string(40, 'x') + "\x19");
        // Let the flood get going (more than every buffer on the way
        // holds), then the sysop's key.
        const auto floodStart = std::chrono::steady_clock::now();
        ASSERT_TRUE(WaitUntil([&] { return flood.Sent() > 512 * 1024; }, 10000)) << door.Dump();
        std::printf("[ info     ] %s: the door takes %.0f KB/s of flood\n", c.name,
                    static_cast<double>(flood.Sent()) / 1024.0 /
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - floodStart)
                            .count());
        const auto pressed = std::chrono::steady_clock::now();
        ASSERT_TRUE(door.Send(c.key));
        if (c.hangsUp) {
            ExitResult r = door.WaitExit(kPromptEndMs);
            PrintTook(c.name, pressed);
            flood.Stop();
            EXPECT_FALSE(r.timedOut) << door.Dump();
            EXPECT_TRUE(r.exited && r.code == 0) << r.Describe();
        } else {
            EXPECT_TRUE(door.WaitForText("Chat mode ended.", kPromptEndMs)) << door.Dump();
            PrintTook(c.name, pressed);
            flood.Stop();
            door.WaitQuiet(100, 2000);
            ASSERT_TRUE(door.Send(keys::kEnter));
            ExitResult r = door.WaitExit();
            EXPECT_TRUE(r.exited && r.code == 55) << r.Describe() << door.Dump();
        }
        ExpectTerminalGivenBack(door);
        ExpectNothingLeftBehind(door.Pid());
    }
}

// A caller who reads nothing: once the line is full the door waits for it
// up to --tx-timeout, but the sysop's break and hang-up and the signals
// act at once.
TEST(ControlE2E, SilentCallerCannotFreezeTheSysop) {
    struct Case {
        const char* name;
        std::string key;  // or empty: the signal
        int sig;
        int code;
    } cases[] = {
        {"Ctrl-C", keys::kCtrlC, 0, 255},
        {"Alt-H", keys::Alt('h'), 0, 0},
        {"SIGINT", "", SIGINT, 255},
        {"SIGTERM", "", SIGTERM, 0},
        {"SIGHUP", "", SIGHUP, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        PtyProcess door;
        int childEnd = -1;
        RawCaller caller(childEnd, RawCaller::kNoCut, /*reads=*/false, /*bufBytes=*/1024);
        ASSERT_TRUE(Launch(door, Door(true, true, {"--tx-timeout=60"}), childEnd, dir))
            << door.Error();
        ASSERT_TRUE(door.WaitForText("PaGiNG :")) << door.Dump();
        // The page's colour changes fill the socket's buffers; then the
        // door waits on the line.
        ASSERT_TRUE(WaitLineFull([&] { return caller.Waiting(); })) << door.Dump();
        ASSERT_TRUE(door.Running()) << door.Dump();
        const auto pressed = std::chrono::steady_clock::now();
        if (!c.key.empty())
            ASSERT_TRUE(door.Send(c.key));
        else
            ASSERT_TRUE(door.Kill(c.sig));
        ExitResult r = door.WaitExit(kPromptEndMs);
        PrintTook(c.name, pressed);
        EXPECT_FALSE(r.timedOut) << door.Dump();
        EXPECT_TRUE(r.exited && r.code == c.code) << r.Describe() << door.Dump();
        if (c.code == 255) {
            EXPECT_TRUE(Shows(door, "^C")) << door.Dump();
        }
        EXPECT_FALSE(Shows(door, "Carrier lost") && c.sig != SIGHUP) << door.Dump();
        ExpectTerminalGivenBack(door);
        ExpectNothingLeftBehind(door.Pid());
    }
}

// The door under a shell that keeps core dumps from being written, so the
// signals whose default leaves a core leave none here.
SpawnOptions NoCoreDumps(SpawnOptions o) {
    std::vector<std::string> args = {"-c", "ulimit -c 0; exec \"$0\" \"$@\"", TarnixBin()};
    for (const auto& a : o.args) args.push_back(a);
    o.program = "/bin/sh";
    o.args = args;
    return o;
}

// Signals that end a process by their default action: the door gives the
// terminal back first, then ends as the signal would have ended it.
TEST(ControlE2E, FatalSignalsGiveTheTerminalBackFirst) {
    const int sigs[] = {SIGQUIT, SIGXCPU, SIGXFSZ,   SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                        SIGPROF, SIGTRAP, SIGSYS,    SIGPWR,  SIGSTKFLT};
    for (int sig : sigs) {
        SCOPED_TRACE(strsignal(sig));
        PtyProcess door;
        ASSERT_TRUE(door.Start(NoCoreDumps(Door(false, true)))) << door.Error();
        ASSERT_TRUE(door.WaitForText("PaGiNG :")) << door.Dump();
        ASSERT_TRUE(door.Kill(sig));
        ExitResult r = door.WaitExit();
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.signal, sig) << r.Describe();
        ExpectTerminalGivenBack(door);
    }
}

// A SIGTERM however soon after the start: the door ends with 0 (or, before
// its first instruction, by the signal) and the terminal is as it was.
TEST(ControlE2E, EarlySigtermEndsCleanly) {
    for (int delayMs : {0, 2, 5, 10, 20, 40}) {
        SCOPED_TRACE("SIGTERM after " + std::to_string(delayMs) + " ms");
        PtyProcess door;
        ASSERT_TRUE(door.Start(Door(false, true))) << door.Error();
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        door.Kill(SIGTERM);
        ExitResult r = door.WaitExit();
        EXPECT_FALSE(r.timedOut);
        EXPECT_TRUE((r.exited && r.code == 0) || r.signal == SIGTERM) << r.Describe();
        ExpectTerminalGivenBack(door);
    }
}

// Whether a process named name runs in the door's session.
bool SessionRuns(pid_t door, const std::string& name) {
    for (pid_t p : ProcessesInSession(door)) {
        std::string comm = ReadFile("/proc/" + std::to_string(p) + "/comm");
        if (comm == name + "\n") return true;
    }
    return false;
}

// The sysop's Alt-J shell with a job running in it: a hang-up or an end
// from outside, or the sysop's terminal closing, ends the job, the shell
// and the door, with the door's own code.
TEST(ControlE2E, ShellWithAJobCanAlwaysBeLeft) {
    struct Case {
        const char* name;
        int sig;  // 0: the sysop's terminal closes
        int code;
    } cases[] = {
        {"SIGTERM", SIGTERM, 0},
        {"SIGHUP", SIGHUP, 0},
        {"SIGINT", SIGINT, 255},
        {"terminal closed", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        PtyProcess door;
        auto local = std::make_unique<SparePty>();
        ASSERT_TRUE(local->Open());
        // The closing case needs a terminal the test can close: --local.
        std::vector<std::string> host;
        if (c.sig == 0) host.push_back("--local=" + local->SlavePath());
        int none = -1;
        VtSession* sysop = c.sig == 0 ? static_cast<VtSession*>(local.get()) : &door;
        // Alt-J typed ahead: the page's first pass opens the shell. On
        // another terminal the door drops what waited there before it
        // started, so there Alt-J is typed once the page runs.
        std::string typeAhead = keys::Alt('j');
        if (c.sig == 0) typeAhead.clear();
        // The door's own terminal: an interactive shell, the job typed
        // into it. Another terminal is no controlling one (an interactive
        // shell would look for job control on the door's): a script.
        std::string comspec = "/bin/sh";
        if (c.sig == 0) {
            comspec = dir.File("shell.sh");
            ASSERT_TRUE(dir.Write("shell.sh", "#!/bin/sh\necho 'shell$'\nsleep 300\n", 0755));
        }
        ASSERT_TRUE(Launch(door, Door(false, true, host, {"COMSPEC=" + comspec, "PS1=shell$ "}),
                           none, dir, typeAhead))
            << door.Error();
        if (c.sig == 0) {
            ASSERT_TRUE(local->WaitForText("PaGiNG :")) << local->Dump();
            ASSERT_TRUE(local->Send(keys::Alt('j')));
        }
        ASSERT_TRUE(sysop->WaitForText("shell$")) << sysop->Dump();
        if (c.sig != 0) {
            ASSERT_TRUE(sysop->Send("sleep 300\r"));
        }
        ASSERT_TRUE(WaitUntil([&] { return SessionRuns(door.Pid(), "sleep"); }, 8000))
            << sysop->Dump();
        if (c.sig)
            ASSERT_TRUE(door.Kill(c.sig));
        else
            local.reset();
        ExitResult r = door.WaitExit(kPromptEndMs);
        EXPECT_FALSE(r.timedOut) << door.Dump();
        EXPECT_TRUE(r.exited && r.code == c.code) << r.Describe();
        ExpectTerminalGivenBack(door);
        ExpectNothingLeftBehind(door.Pid());
    }
}

// --link=stdio when standard input or output was closed before the start:
// a clear error and 1, never a page against whatever took their numbers.
TEST(ControlE2E, StdioLinkWithClosedStandardDescriptorsFails) {
    struct Case {
        const char* name;
        const char* redirect;
    } cases[] = {
        {"0 and 1 closed", "<&- >&-"},
        {"0 closed", "<&-"},
        {"1 closed", ">&-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyProcess door;
        SpawnOptions o;
        o.program = "/bin/sh";
        o.args = {"-c", std::string("exec \"$0\" \"$@\" ") + c.redirect, TarnixBin(),
                  "--audio=null", "--link=stdio", "1", "1", "1", BundledModule()};
        ASSERT_TRUE(door.Start(o)) << door.Error();
        ExitResult r = door.WaitExit(kPromptEndMs);
        EXPECT_FALSE(r.timedOut) << door.Dump();
        EXPECT_TRUE(r.exited && r.code == 1) << r.Describe() << door.Dump();
        EXPECT_TRUE(Shows(door, "standard input and output")) << door.Dump();
        EXPECT_FALSE(Shows(door, "PaGiNG")) << door.Dump();
        ExpectTerminalGivenBack(door);
    }
}

// --link=listen before its caller comes: the sysop's screen says where the
// door waits, Ctrl-C breaks and the signals end with their codes.
TEST(ControlE2E, ListenWaitKeepsTheSysopInControl) {
    struct Case {
        const char* name;
        std::string key;
        int sig;
        int code;
    } cases[] = {
        {"Ctrl-C", keys::kCtrlC, 0, 255},
        {"SIGINT", "", SIGINT, 255},
        {"SIGTERM", "", SIGTERM, 0},
        {"SIGHUP", "", SIGHUP, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int port = FreeTcpPort();
        PtyProcess door;
        SpawnOptions o;
        o.args = {"--audio=null", "--link=listen:" + std::to_string(port), "1", "1", "1",
                  BundledModule()};
        ASSERT_TRUE(door.Start(o)) << door.Error();
        ASSERT_TRUE(door.WaitForText("Waiting for a caller on 127.0.0.1:" + std::to_string(port)))
            << door.Dump();
        if (!c.key.empty())
            ASSERT_TRUE(door.Send(c.key));
        else
            ASSERT_TRUE(door.Kill(c.sig));
        ExitResult r = door.WaitExit(kPromptEndMs);
        EXPECT_FALSE(r.timedOut) << door.Dump();
        EXPECT_TRUE(r.exited && r.code == c.code) << r.Describe() << door.Dump();
        ExpectTerminalGivenBack(door);
        ExpectNothingLeftBehind(door.Pid());
    }
    // A caller who comes after the line was shown gets the page.
    const int port = FreeTcpPort();
    PtyProcess door;
    SpawnOptions o;
    o.args = {"--audio=null", "--link=listen:" + std::to_string(port), "1", "1", "1",
              BundledModule()};
    ASSERT_TRUE(door.Start(o)) << door.Error();
    ASSERT_TRUE(door.WaitForText("Waiting for a caller")) << door.Dump();
    auto caller = CallerScreen::Connect("127.0.0.1", port, false, true);
    ASSERT_TRUE(caller) << door.Dump();
    ASSERT_TRUE(caller->WaitForText("PaGiNG SySoP")) << caller->Dump();
    EXPECT_TRUE(door.WaitForRowText(0, "PaGiNG SySoP Please WaiT")) << door.Dump();
    EXPECT_FALSE(Shows(door, "Waiting for a caller")) << door.Dump();
    ASSERT_TRUE(door.Send(keys::kEnter));
    ExitResult r = door.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 55) << r.Describe();
    ExpectTerminalGivenBack(door);
}

}  // namespace
}  // namespace tarnix::test::e2e
