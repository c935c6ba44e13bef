// The page on the real binary: the sysop on a pseudo-terminal, the caller on
// a socket; how each key ends it or not, the hot keys, the status area, the
// idle watchdog under a sped-up clock, and the ends by carrier and signal.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#include "support/pty_harness.h"

namespace tarnix::test::e2e {
namespace {

const char* kPagingLine = "PaGiNG SySoP Please WaiT , PReSS ENTER To ABoRT CHAT";
const char* kCarrierLost = "Carrier lost, returning to board...";

// The status area: rows 24-25, yellow on light grey. timeLeft empty: any
// count (a minute may have turned since the start).
void ExpectStatusArea(const PtyProcess& p, const std::string& timeLeft) {
    p.WithScreen([&](const VtScreen& s) {
        std::string row24 = s.RowText(23, true);
        EXPECT_EQ(row24.rfind(", From ", 0), 0u) << row24;
        int row = -1, col = -1;
        ASSERT_TRUE(s.Find("Baud: 0", &row, &col)) << s.Dump();
        EXPECT_EQ(row, 23);
        EXPECT_EQ(col, 63);
        if (timeLeft.empty()) {
            EXPECT_TRUE(s.RowText(24) == "Time left: 0" || s.RowText(24) == "Time left: 65535")
                << s.RowText(24);
        } else {
            EXPECT_EQ(s.RowText(24), "Time left: " + timeLeft);
        }
        for (int r = 23; r <= 24; ++r)
            for (int c = 0; c < 80; ++c)
                EXPECT_EQ(static_cast<int>(s.PcAttr(r, c)), 0x7E) << "row " << r << " col " << c;
    });
}

TEST(PageE2E, CallersEnterEndsThePageWithCodeZero) {
    TempDir dir;
    PtyProcess door;
    int childEnd = -1;
    auto caller = CallerScreen::SocketPair(childEnd);
    ASSERT_TRUE(caller);
    ASSERT_TRUE(Launch(door, Door(true, true), childEnd, dir)) << door.Error();
    ASSERT_TRUE(caller->WaitForRowText(1, "PaGiNG :")) << caller->Dump();
    ASSERT_TRUE(door.WaitForRowText(1, "PaGiNG :")) << door.Dump();
    ASSERT_TRUE(door.WaitForRowText(24, "Time left: ")) << door.Dump();

    // The paging line in green on row 1 of the caller's screen, and on
    // the local screen; the local prompt on row 22.
    EXPECT_EQ(caller->RowText(0), kPagingLine);
    for (int c = 0; c < 52; ++c) EXPECT_EQ(caller->PcAttr(0, c) & 0x0F, 2) << "col " << c;
    EXPECT_EQ(door.RowText(0), kPagingLine);
    EXPECT_EQ(caller->RowText(1).rfind("PaGiNG :", 0), 0u);
    EXPECT_EQ(door.RowText(1).rfind("PaGiNG :", 0), 0u);
    EXPECT_NE(door.RowText(21).find("SySoP PreSS EnTeR To CHaT"), std::string::npos);
    EXPECT_EQ(door.RowText(21).find("SySoP PreSS EnTeR To CHaT"), 14u);
    ExpectStatusArea(door, "");
    // The caller never sees the local prompt or the status area.
    EXPECT_FALSE(caller->Screen().Find("SySoP PreSS")) << caller->Dump();
    EXPECT_FALSE(caller->Screen().Find("Time left")) << caller->Dump();

    ASSERT_TRUE(caller->Send(keys::kEnter));
    ExitResult r = door.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 0) << r.Describe() << door.Dump();
    EXPECT_TRUE(door.Screen().Find("Exit Code Is:0")) << door.Dump();
    caller->WaitClosed(2000);
    EXPECT_EQ(caller->Raw().find("Exit Code"), std::string::npos);
    ExpectTerminalGivenBack(door);
}

// Which key ends the page, and with what.
TEST(PageE2E, EnterOfEitherSideAndOtherKeys) {
    struct Case {
        const char* name;
        const char* typeAhead;     // on the sysop's terminal before the door runs
        const char* callerSends;   // once the page runs
        const char* sysopSends;    // once the page runs (after the caller's keys)
        int code;
        bool exitLine;             // "Exit Code Is:0" on the local screen
    } cases[] = {
        {"sysop's Enter during the page", "", "", "\r", 55, false},
        {"sysop's Enter typed ahead", "\r", "", "", 0, true},
        {"caller's letters, then the sysop's Enter", "", "xa z", "\r", 55, false},
        {"caller's letters, then the caller's Enter", "", "q", nullptr, 0, true},
        {"sysop's other keys, then Enter", "", "", "ab\x1b[A\r", 55, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        PtyProcess door;
        int childEnd = -1;
        auto caller = CallerScreen::SocketPair(childEnd);
        ASSERT_TRUE(Launch(door, Door(true, true, {"--pass-ms=20"}), childEnd, dir, c.typeAhead))
            << door.Error();
        if (c.code == 0 && *c.typeAhead) {
            ExitResult r = door.WaitExit();
            EXPECT_TRUE(r.exited && r.code == c.code) << r.Describe() << door.Dump();
            EXPECT_TRUE(door.Screen().Find("Exit Code Is:0")) << door.Dump();
            continue;
        }
        ASSERT_TRUE(door.WaitForRowText(1, "PaGiNG :")) << door.Dump();
        if (*c.callerSends) {
            ASSERT_TRUE(caller->Send(c.callerSends));
            // Not an end: the page goes on well after the keys came (a
            // window in which nothing may happen, so a fixed one).
            ::usleep(300000);
            ASSERT_TRUE(door.Running()) << door.Dump();
        }
        if (c.sysopSends) {
            ASSERT_TRUE(door.Send(c.sysopSends));
        } else {
            ASSERT_TRUE(caller->Send(keys::kEnter));
        }
        ExitResult r = door.WaitExit();
        EXPECT_TRUE(r.exited && r.code == c.code) << r.Describe() << door.Dump();
        EXPECT_EQ(door.Screen().Find("Exit Code Is:0"), c.exitLine) << door.Dump();
        ExpectTerminalGivenBack(door);
    }
}

TEST(PageE2E, PassLimitEndsThePage) {
    TempDir dir;
    PtyProcess door;
    int none = -1;
    SpawnOptions o;
    o.args = {"--audio=null", "--pass-ms=0", "1", "0", "1", BundledModule()};
    ASSERT_TRUE(Launch(door, o, none, dir)) << door.Error();
    ExitResult r = door.WaitExit(60000);
    EXPECT_TRUE(r.exited && r.code == 0) << r.Describe() << door.Dump();
    // The squares run on from "PaGiNG :", and the end line follows them,
    // wrapped at column 80 like any text.
    std::string text;
    door.WithScreen([&](const VtScreen& s) {
        for (int r = 0; r < s.Rows(); ++r) text += s.RowText(r, true);
    });
    size_t exitAt = text.find("Exit Code Is:0");
    ASSERT_NE(exitAt, std::string::npos) << door.Dump();
    // 27000 passes drop about 54 squares (one in 500 on average).
    size_t pagingAt = text.find("PaGiNG :");
    ASSERT_NE(pagingAt, std::string::npos) << door.Dump();
    int squares = 0;
    for (size_t at = text.find(Glyph(0xFE), pagingAt); at != std::string::npos && at < exitAt;
         at = text.find(Glyph(0xFE), at + 1))
        ++squares;
    EXPECT_GT(squares, 10) << door.Dump();
    EXPECT_LT(squares, 150) << door.Dump();
    ExpectTerminalGivenBack(door);
}

// Alt-H waiting as the page begins hangs up: the caller's line is shut,
// the program ends with 0 and no end line.
TEST(PageE2E, HangUpKeyTypedAheadDropsTheCaller) {
    TempDir dir;
    PtyProcess door;
    int childEnd = -1;
    auto caller = CallerScreen::SocketPair(childEnd);
    ASSERT_TRUE(Launch(door, Door(true, true), childEnd, dir, keys::Alt('h'))) << door.Error();
    EXPECT_TRUE(caller->WaitClosed()) << caller->Dump();
    ExitResult r = door.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 0) << r.Describe() << door.Dump();
    EXPECT_FALSE(door.Screen().Find("Exit Code Is")) << door.Dump();
    EXPECT_TRUE(caller->Screen().Find(kPagingLine)) << caller->Dump();
    ExpectTerminalGivenBack(door);
}

// Ctrl-C during the page: "^C", 255, the terminal given back and the music
// stopped, which leaves a finished WAV file with sound in it.
TEST(PageE2E, BreakKeyEndsWith255AndStopsTheMusic) {
    TempDir dir;
    std::string wav = dir.File("page.wav");
    PtyProcess door;
    int childEnd = -1;
    auto caller = CallerScreen::SocketPair(childEnd);
    ASSERT_TRUE(Launch(door, Door(true, true, {"--audio=wav:" + wav}), childEnd, dir))
        << door.Error();
    ASSERT_TRUE(door.WaitForRowText(1, "PaGiNG :")) << door.Dump();
    // Let the module play until the file holds sound (the WAV sink runs
    // at the wall clock's pace).
    ASSERT_TRUE(WaitUntil([&] {
        const std::string f = ReadFile(wav);
        if (f.size() < 44 + 16000) return false;
        for (size_t at = 44; at + 1 < f.size(); at += 2) {
            const int v = static_cast<int16_t>(Le16(f, at));
            if (v > 100 || v < -100) return true;
        }
        return false;
    }));
    ASSERT_TRUE(door.Send(keys::kCtrlC));
    ExitResult r = door.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 255) << r.Describe() << door.Dump();
    EXPECT_TRUE(door.Screen().Find("^C")) << door.Dump();
    EXPECT_FALSE(door.Screen().Find("Exit Code Is")) << door.Dump();
    EXPECT_EQ(caller->Raw().find("^C"), std::string::npos);
    ExpectTerminalGivenBack(door);

    std::string file = ReadFile(wav);
    WavInfo info = ParseWav(file);
    ASSERT_TRUE(info.valid) << info.why << " (" << file.size() << " bytes)";
    ASSERT_EQ(info.bits, 16);
    ASSERT_GT(info.dataSize, 8000u) << "less than a fraction of a second of samples";
    int loudest = 0;
    for (size_t at = info.dataOffset; at + 1 < file.size(); at += 2) {
        int v = static_cast<int16_t>(Le16(file, at));
        loudest = std::max(loudest, v < 0 ? -v : v);
    }
    EXPECT_GT(loudest, 100) << "only silence was written";
}

// Alt-J waiting as the page begins: the sysop's shell (COMSPEC) runs while
// the caller waits and receives nothing; then the page goes on.
TEST(PageE2E, ShellKeyTypedAheadRunsComspecAndThePageGoesOn) {
    TempDir dir;
    std::string done = dir.File("done");
    ASSERT_TRUE(dir.Write("shell.sh",
                          "#!/bin/sh\necho SHELL-RAN-HERE\n"
                          "while [ ! -e '" + done + "' ]; do sleep 0.02; done\n",
                          0755));
    PtyProcess door;
    int childEnd = -1;
    auto caller = CallerScreen::SocketPair(childEnd);
    ASSERT_TRUE(Launch(door, Door(true, true, {"--pass-ms=20"}, {"COMSPEC=" + dir.File("shell.sh")}),
                       childEnd, dir, keys::Alt('j')))
        << door.Error();
    ASSERT_TRUE(door.WaitForText("SHELL-RAN-HERE")) << door.Dump();
    // The departure message reached the caller before the shell took over.
    EXPECT_TRUE(caller->WaitForText("Sysop is jumping to DOS, please waits...", 2000))
        << caller->Dump();
    caller->WaitQuiet(200, 3000);
    size_t before = caller->RawSize();
    ::usleep(400000);  // a window in which nothing may come, so a fixed one
    EXPECT_EQ(caller->RawSize(), before) << "the caller received bytes while the shell ran";
    EXPECT_TRUE(door.Running());

    std::ofstream(done) << "x";
    ASSERT_TRUE(door.WaitForText("Sysop has returned, thank you for waiting.")) << door.Dump();
    EXPECT_TRUE(caller->WaitForText("Sysop has returned, thank you for waiting.")) << caller->Dump();
    // The status area is back and the page goes on: squares keep coming.
    ASSERT_TRUE(door.WaitForRowText(24, "Time left: ")) << door.Dump();
    size_t afterReturn = caller->RawSize();
    EXPECT_TRUE(WaitUntil([&] { return caller->RawSize() > afterReturn + 20; }, 3000))
        << "the page did not go on";
    ASSERT_TRUE(door.Send(keys::kEnter));
    ExitResult r = door.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 55) << r.Describe() << door.Dump();
    ExpectTerminalGivenBack(door);
}

// The door's clock runs sixty times fast from 10:00:00 (one minute a
// second); the pass timing keeps the real monotonic clock.
// A sanitizer build of the door must let the preloaded library come first.
std::vector<std::string> FastClock() {
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string asanOptions = std::string("ASAN_OPTIONS=") + (asan && *asan ? asan : "") +
                              (asan && *asan ? ":" : "") + "verify_asan_link_order=0";
    return {"LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
            "FAKETIME=@2024-01-01 10:00:00 x60", "FAKETIME_DONT_FAKE_MONOTONIC=1", "TZ=UTC",
            asanOptions};
}

bool HaveFaketime() {
    struct stat st {};
    return ::stat("/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1", &st) == 0;
}

// A caller who stays silent: the status area counts the first minute down
// from 0 to 65535, the warning comes in the fourth minute on both screens,
// and the fifth minute hangs up.
TEST(PageE2E, SilentCallerIsWarnedThenDropped) {
    if (!HaveFaketime()) GTEST_SKIP() << "libfaketime not installed";
    TempDir dir;
    PtyProcess door;
    int childEnd = -1;
    auto caller = CallerScreen::SocketPair(childEnd);
    ASSERT_TRUE(Launch(door, Door(true, true, {}, FastClock()), childEnd, dir)) << door.Error();
    ASSERT_TRUE(door.WaitForRowText(1, "PaGiNG :")) << door.Dump();
    EXPECT_TRUE(door.WaitFor([](const VtScreen& s) { return s.RowText(24) == "Time left: 0"; }, 5000))
        << door.Dump();
    EXPECT_TRUE(door.WaitFor([](const VtScreen& s) { return s.RowText(24) == "Time left: 65535"; },
                             5000))
        << door.Dump();
    ExpectStatusArea(door, "65535");
    const char* warning = "Hello ?? Are you still there ??";
    EXPECT_TRUE(caller->WaitForText(warning, 10000)) << caller->Dump();
    EXPECT_TRUE(door.WaitForText(warning, 10000)) << door.Dump();
    EXPECT_TRUE(caller->WaitClosed(10000)) << caller->Dump();
    ExitResult r = door.WaitExit(10000);
    EXPECT_TRUE(r.exited && r.code == 0) << r.Describe() << door.Dump();
    EXPECT_FALSE(door.Screen().Find("Exit Code Is")) << door.Dump();
    // The warning is light red on the caller's screen.
    int row = -1, col = -1;
    caller->WithScreen([&](const VtScreen& s) {
        if (s.Find(warning, &row, &col)) {
            EXPECT_EQ(s.PcAttr(row, col), 0x0C);
        }
    });
    ExpectTerminalGivenBack(door);
}

// The caller's bytes are never the sysop's hot keys, whatever they look
// like: a 0 and a scan code pass as two ordinary keys.
TEST(PageE2E, CallersZeroAndScanCodeAreNoHotKeys) {
    const std::string sends[] = {std::string("\0\x23", 2), std::string("\0\x24", 2),
                                 std::string("\0\x2e", 2), "\x1bh\x1bj"};
    for (const std::string& bytes : sends) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        TempDir dir;
        PtyProcess door;
        int childEnd = -1;
        auto caller = CallerScreen::SocketPair(childEnd);
        ASSERT_TRUE(Launch(door, Door(true, true), childEnd, dir)) << door.Error();
        ASSERT_TRUE(caller->WaitForRowText(1, "PaGiNG :")) << caller->Dump();
        ASSERT_TRUE(caller->Send(bytes));
        ::usleep(300000);  // a window in which nothing may happen, so a fixed one
        // Still paging: the line is up, nothing was hung up or shelled.
        ASSERT_TRUE(door.Running()) << door.Dump();
        EXPECT_FALSE(caller->Closed());
        EXPECT_FALSE(door.Screen().Find("jumping")) << door.Dump();
        EXPECT_FALSE(door.Screen().Find("chat mode")) << door.Dump();
        ASSERT_TRUE(caller->Send(keys::kEnter));
        ExitResult r = door.WaitExit();
        EXPECT_TRUE(r.exited && r.code == 0) << r.Describe() << door.Dump();
        EXPECT_TRUE(door.Screen().Find("Exit Code Is:0")) << door.Dump();
    }
}

// The page ended from outside: the caller hangs up, the BBS sends SIGHUP
// or SIGTERM.
TEST(PageE2E, CarrierLossAndSignalsEndThePage) {
    struct Case {
        const char* name;
        int sig;  // 0: the caller closes the line
        bool message;
    } cases[] = {
        {"caller hangs up", 0, true},
        {"SIGHUP", SIGHUP, true},
        {"SIGTERM", SIGTERM, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        PtyProcess door;
        int childEnd = -1;
        auto caller = CallerScreen::SocketPair(childEnd);
        ASSERT_TRUE(Launch(door, Door(true, true), childEnd, dir)) << door.Error();
        ASSERT_TRUE(caller->WaitForRowText(1, "PaGiNG :")) << caller->Dump();
        ASSERT_TRUE(door.WaitForRowText(24, "Time left")) << door.Dump();
        if (c.sig == 0) {
            caller->HangUp();
        } else {
            ASSERT_TRUE(door.Kill(c.sig));
        }
        ExitResult r = door.WaitExit();
        EXPECT_TRUE(r.exited && r.code == 0) << r.Describe() << door.Dump();
        EXPECT_EQ(door.Screen().Find(kCarrierLost), c.message) << door.Dump();
        EXPECT_FALSE(door.Screen().Find("Exit Code Is")) << door.Dump();
        if (c.sig != 0) {
            EXPECT_EQ(caller->Raw().find(kCarrierLost), std::string::npos);
        }
        ExpectTerminalGivenBack(door);
        ExpectNothingLeftBehind(door.Pid());
    }
}

}  // namespace
}  // namespace tarnix::test::e2e

namespace tarnix::test::e2e {
namespace {

// Keys typed while the page runs, at moments spread over the passes (the
// door's default pass length, and the shortest): the sysop's Enter always
// answers with 55.
TEST(PageE2E, SysopsEnterTypedAtAnyMomentOfThePageAnswers) {
    const int delaysUs[] = {0, 1300, 2900, 4100, 37000, 123457, 251000, 600001};
    for (const char* passMs : {"--pass-ms=4", "--pass-ms=1"}) {
        for (int delay : delaysUs) {
            SCOPED_TRACE(testing::Message() << passMs << ", Enter after " << delay << " us");
            TempDir dir;
            PtyProcess door;
            int childEnd = -1;
            auto caller = CallerScreen::SocketPair(childEnd);
            ASSERT_TRUE(Launch(door, Door(true, true, {passMs}), childEnd, dir)) << door.Error();
            ASSERT_TRUE(door.WaitForRowText(1, "PaGiNG :")) << door.Dump();
            ::usleep(static_cast<useconds_t>(delay));
            ASSERT_TRUE(door.Send(keys::kEnter));
            ExitResult r = door.WaitExit();
            EXPECT_TRUE(r.exited && r.code == 55) << r.Describe() << door.Dump();
        }
    }
}

// A hot key typed while the page runs is acted on by the next pass: Alt-C
// opens the chat, Alt-J the sysop's shell, Alt-H hangs up; after a chat or
// a shell the page goes on and the sysop's Enter still answers.
TEST(PageE2E, HotKeysTypedMidPageAreActedOn) {
    struct Case {
        char letter;
        const char* shows;  // on the local screen once the key is acted on
        bool pageGoesOn;
    } cases[] = {
        {'c', "Press Ctrl + R to re-draw screen", true},
        {'j', "Sysop has returned, thank you for waiting.", true},
        {'h', nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.letter);
        TempDir dir;
        ASSERT_TRUE(dir.Write("shell.sh", "#!/bin/sh\necho SHELL-RAN-HERE\n", 0755));
        PtyProcess door;
        int childEnd = -1;
        auto caller = CallerScreen::SocketPair(childEnd);
        ASSERT_TRUE(Launch(door, Door(true, true, {}, {"COMSPEC=" + dir.File("shell.sh")}),
                           childEnd, dir))
            << door.Error();
        ASSERT_TRUE(door.WaitForRowText(1, "PaGiNG :")) << door.Dump();
        // Well into the page: squares have come to the caller.
        const size_t started = caller->RawSize();
        ASSERT_TRUE(WaitUntil([&] { return caller->RawSize() > started + 200; })) << caller->Dump();
        ASSERT_TRUE(door.Send(keys::Alt(c.letter)));
        if (!c.pageGoesOn) {
            ExitResult r = door.WaitExit();
            EXPECT_TRUE(r.exited && r.code == 0) << r.Describe() << door.Dump();
            EXPECT_TRUE(caller->WaitClosed(3000));
            ExpectTerminalGivenBack(door);
            continue;
        }
        ASSERT_TRUE(door.WaitForText(c.shows)) << door.Dump();
        if (c.letter == 'c') {
            ASSERT_TRUE(door.Send(keys::kEsc));
            ASSERT_TRUE(door.WaitForText("Chat mode ended.")) << door.Dump();
        }
        size_t after = caller->RawSize();
        EXPECT_TRUE(WaitUntil([&] { return caller->RawSize() > after + 50; }, 5000))
            << "the page did not go on";
        ASSERT_TRUE(door.Send(keys::kEnter));
        ExitResult r = door.WaitExit();
        EXPECT_TRUE(r.exited && r.code == 55) << r.Describe() << door.Dump();
        ExpectTerminalGivenBack(door);
    }
}

}  // namespace
}  // namespace tarnix::test::e2e
