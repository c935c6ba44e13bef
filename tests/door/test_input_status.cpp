// Door input and housekeeping: the poll's order, GetKey's priorities and
// hot keys, the shell, the minute clock, the status area and the watchdog.
#include "door/console.h"
#include "door/fossil.h"
#include "door/input.h"
#include "door/output.h"
#include "door/status.h"
#include "support/fakes.h"

namespace tarnix::test {
namespace {

class InputTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        clock.Set(10, 10);
        CallerOnLine();
        Door.StatusDirty = false;
    }
};

TEST_F(InputTest, LinkIsNotAskedWhileALocalKeyWaits) {
    console.Type("a");
    EXPECT_TRUE(PollInput());
    EXPECT_TRUE(link.log.empty());
    Door.Remote = false;
    link.log.clear();
    ConReadKey();
    EXPECT_FALSE(PollInput());
    EXPECT_TRUE(link.log.empty());
}

TEST_F(InputTest, CallersKeyGoesFirst) {
    console.Type("L");
    link.Send("C");
    EXPECT_EQ(GetKey(), 'C');
    EXPECT_FALSE(Door.LastKeyLocal);
    EXPECT_EQ(GetKey(), 'L');
    EXPECT_TRUE(Door.LastKeyLocal);
    link.Send(std::string(1, '\0'));
    EXPECT_EQ(GetKey(), 0);
    EXPECT_FALSE(Door.LastKeyLocal);
}

// Fair input: a caller who always has a byte waiting still lets a local
// key through after a bounded run, and the run starts again after it.
TEST_F(InputTest, FloodingCallerLetsALocalKeyThrough) {
    link.Send(std::string(4 * kFairCallerRun, 'c'));
    console.Type("L");
    int calls = 0;
    while (GetKey() != 'L' && calls < 3 * kFairCallerRun) ++calls;
    EXPECT_EQ(calls, kFairCallerRun);
    EXPECT_TRUE(Door.LastKeyLocal);
    console.Type("M");
    calls = 0;
    while (GetKey() != 'M' && calls < 3 * kFairCallerRun) ++calls;
    EXPECT_EQ(calls, kFairCallerRun);
    // Without a local key waiting the caller's bytes simply go on.
    for (int i = 0; i < kFairCallerRun + 2; ++i) EXPECT_EQ(GetKey(), 'c');
    EXPECT_FALSE(Door.LastKeyLocal);
}

// A transmit whose wait for a full line the sysop cut short: Ctrl-C breaks
// and Alt-H hangs up at once; any other key stays queued as typed and the
// character goes out once.
TEST_F(InputTest, InterruptedTransmitActsOnlyOnTheEnds) {
    struct Case {
        const char* name;
        std::vector<KeyEvent> typed;
        int code;  // -1: no end
    } cases[] = {
        {"a letter", {{KeyEvent::Char, 'a'}}, -1},
        {"Ctrl-C", {{KeyEvent::Char, 'a'}, {KeyEvent::Break, 0}}, 255},
        {"Alt-H behind letters",
         {{KeyEvent::Char, 'a'}, {KeyEvent::Extended, kScanAltH}, {KeyEvent::Char, 'b'}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link.log.clear();
        link.sent.clear();
        link.interruptTransmits = 1;
        for (const KeyEvent& k : c.typed) console.keys.push_back(k);
        int code = RunToEnd([] { TransmitChar('x'); });
        EXPECT_EQ(code, c.code);
        if (c.code < 0) {
            EXPECT_EQ(link.sent, "x");
            EXPECT_EQ(ConReadKey(), 'a');
            EXPECT_FALSE(ConKeyWaiting());
        } else if (c.code == 0) {
            EXPECT_EQ(link.Functions().back(), 'D');
        }
        console.keys.clear();
        DoorReset();
        ConInit();
        CallerOnLine();
    }
}

TEST_F(InputTest, ExtendedKeysWithAndWithoutSysopKeys) {
    for (uint8_t scan : {uint8_t{0x3B}, uint8_t{0x48}, uint8_t{0x2D}}) {
        console.Extended(scan);
        Door.LastKeyLocal = false;
        EXPECT_EQ(GetKey(), 255);
        EXPECT_TRUE(Door.LastKeyLocal);
        EXPECT_FALSE(ConKeyWaiting());
    }
    Door.SysopKeys = false;
    console.Extended(kScanAltH);
    EXPECT_EQ(GetKey(), 0);
    EXPECT_TRUE(ConKeyWaiting());
    EXPECT_EQ(ConReadKey(), kScanAltH);
}

TEST_F(InputTest, AltHHangsUp) {
    console.Extended(kScanAltH);
    music.playing = true;
    EXPECT_EQ(RunToEnd([] { GetKey(); }), 0);
    EXPECT_EQ(link.Functions().back(), 'D');
    EXPECT_FALSE(music.playing);
}

TEST_F(InputTest, AltJRunsTheShellAndComesBack) {
    setenv("COMSPEC", "/bin/true", 1);
    ConGoto(1, 5);
    link.sent.clear();
    std::string sentDuringShell = "unset";
    shell.during = [&] {
        EXPECT_EQ(Row(6), "");  // the main window was cleared
        sentDuringShell = link.sent;
    };
    console.Extended(kScanAltJ);
    EXPECT_EQ(GetKey(), 255);
    ASSERT_EQ(shell.runs.size(), 1u);
    EXPECT_EQ(shell.runs[0], "/bin/true");
    EXPECT_NE(sentDuringShell.find("Sysop is jumping to DOS, please waits..."), std::string::npos);
    EXPECT_EQ(link.sent.substr(sentDuringShell.size()).find("Sysop is jumping"), std::string::npos);
    // Back on the remembered row (the one after the blank line).
    EXPECT_EQ(Row(6), "Sysop has returned, thank you for waiting.");
    EXPECT_EQ(Attr(1, 6), 0x0F);
    EXPECT_EQ(Row(24).substr(0, 7), ", From ");  // status area redrawn
    EXPECT_NE(link.sent.find("Sysop has returned, thank you for waiting.\r\n"), std::string::npos);
    unsetenv("COMSPEC");
    setenv("SHELL", "/bin/myshell", 1);
    console.Extended(kScanAltJ);
    GetKey();
    EXPECT_EQ(shell.runs.back(), "/bin/myshell");
    unsetenv("SHELL");
    console.Extended(kScanAltJ);
    GetKey();
    EXPECT_EQ(shell.runs.back(), "/bin/sh");
}

TEST_F(InputTest, StatusAreaLayoutAndColours) {
    Door.StatusDirty = true;
    ConGoto(5, 7);
    EXPECT_FALSE(PollInput());
    EXPECT_EQ(Row(24), ", From " + std::string(56, ' ') + "Baud: 0");
    EXPECT_EQ(Row(25), "Time left: 0");
    for (int col : {1, 64, 80}) {
        EXPECT_EQ(Attr(col, 24), 0x7E);
        EXPECT_EQ(Attr(col, 25), 0x7E);
    }
    EXPECT_EQ(ConGetAttr(), 7);
    EXPECT_EQ(CursorCol(), 5);
    EXPECT_EQ(CursorRowAbs(), 7);
    // An ANSI caller gets the erase-to-end-of-line of each row, nothing else.
    EXPECT_EQ(link.sent, "\x1B[K\x1B[K");
    clock.Set(10, 11);
    PollInput();
    EXPECT_EQ(Row(25), "Time left: 65535");
    // The main window scrolls under the status area.
    for (int i = 0; i < 30; ++i) SendLine("scrolling");
    EXPECT_EQ(Row(25), "Time left: 65535");
    EXPECT_EQ(Row(23), "");
}

TEST_F(InputTest, OneMinuteOffPerChangeSeen) {
    Door.MinutesLeft = 10;
    clock.Set(10, 11);
    PollInput();
    clock.Set(10, 55);  // many minutes without a poll (a long shell)
    console.Type("k");  // and a key, so the watchdog stays quiet
    PollInput();
    EXPECT_EQ(Door.MinutesLeft, 8);
    PollInput();
    EXPECT_EQ(Door.MinutesLeft, 8);
}

// The watchdog on minute-of-hour numbers: a poll in each minute after the
// last key, with the hour turning.
TEST_F(InputTest, IdleWatchdogTable) {
    struct Case {
        int keyMinute;
        std::vector<int> warnMinutes;  // polls in these minutes send a warning
        int hangupMinute;              // -1: none within the walk
    } cases[] = {
        {10, {13}, 14},
        {56, {59}, -1},
        {57, {}, -1},
        {59, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyMinute);
        SetUp();
        clock.Set(9, c.keyMinute);
        console.Type("k");
        PollInput();
        ConReadKey();
        int hungAt = -1;
        // Walk two polls a minute through the rest of the hour and into the next.
        for (int step = 1; step <= 70 && hungAt < 0; ++step) {
            int total = c.keyMinute + step;
            int minute = total % 60;
            if (total >= 60 + c.keyMinute - 1) break;  // stop before it passes m again
            clock.Set(9 + total / 60, minute);
            for (int poll = 0; poll < 2 && hungAt < 0; ++poll) {
                link.sent.clear();
                int code = RunToEnd([] { PollInput(); });
                if (code == 0) hungAt = minute;
                bool warned = link.sent.find("Hello ?? Are you still there ??") != std::string::npos;
                bool expectWarn = hungAt < 0 && std::find(c.warnMinutes.begin(), c.warnMinutes.end(),
                                                          minute) != c.warnMinutes.end() &&
                                  total < 60;
                EXPECT_EQ(warned, expectWarn) << "minute " << minute;
            }
        }
        EXPECT_EQ(hungAt, c.hangupMinute);
    }
}

TEST_F(InputTest, WarningIsLightRedAndColoursComeBack) {
    Door.CurFore = 3;
    Door.CurBack = 1;
    clock.Set(10, 13);
    PollInput();
    EXPECT_NE(link.sent.find("\x1B[1;31;40m"), std::string::npos);
    EXPECT_EQ(Door.CurFore, 3);
    EXPECT_EQ(Door.CurBack, 1);
    EXPECT_FALSE(Door.IdleWarning);
    // A key during the warning minute stops the warnings.
    link.sent.clear();
    link.Send("x");
    PollInput();
    EXPECT_EQ(link.sent, "");
}

TEST_F(InputTest, SignalsTakenWhileWaiting) {
    waiter.signals.push_back(HostSignal::Hangup);
    EXPECT_EQ(RunToEnd([] { WaitForInput(); }), 0);
    EXPECT_NE(Row(1).find("Carrier lost"), std::string::npos);
    SetUp();
    waiter.signals.push_back(HostSignal::Terminate);
    music.playing = true;
    EXPECT_EQ(RunToEnd([] { WaitForInput(); }), 0);
    EXPECT_FALSE(music.playing);
    EXPECT_EQ(Row(1), "");
    SetUp();
    waiter.signals.push_back(HostSignal::Interrupt);
    WaitForInput();
    EXPECT_EQ(RunToEnd([] { ConReadKey(); }), 255);
}

}  // namespace
}  // namespace tarnix::test
