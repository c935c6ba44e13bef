// The page: its ends, which read takes a local key, the random draws.
#include "pager/private/pager.h"

#include "door/console.h"
#include "door/door_state.h"
#include "door/input.h"
#include "support/fakes.h"

namespace tarnix::test {
namespace {

class PagerTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        CallerOnLine();
        music.playing = true;
    }
    int Page() { return RunToEnd([] { RunPager(); }); }
};

TEST_F(PagerTest, CallersEnterEndsThePageWithZero) {
    link.Send("\r");
    EXPECT_EQ(Page(), -1);
    EXPECT_EQ(PagePasses(), 1);
    EXPECT_EQ(Row(2).substr(0, 8), "PaGiNG :");
    EXPECT_EQ(Row(22).substr(14), "SySoP PreSS EnTeR To CHaT");
    // At the local cursor, after the page's line; never sent.
    EXPECT_EQ(Row(2).find("Exit Code Is:"), Row(2).size() - 14);
    EXPECT_EQ(Row(2).back(), '0');
    EXPECT_EQ(CursorRowAbs(), 3);
    EXPECT_EQ(link.sent.find("Exit Code"), std::string::npos);
    EXPECT_TRUE(music.playing);  // the main flow stops it
}

TEST_F(PagerTest, SysopsEnterDuringThePageAnswersWith55) {
    // The Enter arrives while a pass is under way: the direct read takes it.
    int statuses = 0;
    link.onStatus = [&] {
        if (++statuses == 200) console.Type("\r");
    };
    EXPECT_EQ(Page(), 55);
    EXPECT_FALSE(music.playing);
    EXPECT_EQ(Door.LocalPageKey, 13);
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(Row(r).find("Exit Code"), std::string::npos);
}

TEST_F(PagerTest, EnterTypedAheadGoesToGetKeyAndEndsWithZero) {
    console.Type("\r");
    EXPECT_EQ(Page(), -1);
    EXPECT_EQ(PagePasses(), 1);
    EXPECT_TRUE(Door.LastKeyLocal);
}

TEST_F(PagerTest, LettersChangeNothingAndThePassLimitEndsIt) {
    link.Send("abc");
    int before = link.transmits;
    EXPECT_EQ(Page(), -1);
    EXPECT_EQ(PagePasses(), kPassLimit);
    EXPECT_NE(Row(2).find("Exit Code Is:0"), std::string::npos);
    EXPECT_GT(link.transmits - before, 27000 * 10);
}

TEST_F(PagerTest, HotKeyTypedDuringAPassIsActedOnByTheNextPass) {
    // Typed mid-pass, a hot key is left for the next pass's GetKey; any
    // other extended key gives its 0 to the direct read and its scan code
    // to the next GetKey as an ordinary character, acting on nothing.
    setenv("COMSPEC", "/bin/true", 1);
    struct Case {
        uint8_t scan;
        int code;
        bool hungUp;
        size_t shells;
        uint8_t localPageKey;
    };
    for (Case c : {Case{kScanAltH, 0, true, 0, 0xAA}, Case{kScanAltJ, -1, false, 1, 0xAA},
                   Case{0x3B /* F1 */, -1, false, 0, 0}}) {
        SCOPED_TRACE(static_cast<int>(c.scan));
        SetUp();
        Door.LocalPageKey = 0xAA;
        int statuses = 0;
        link.onStatus = [&] {
            if (++statuses == 100) console.Extended(c.scan);
            if (statuses == 400) link.Send("\r");
        };
        EXPECT_EQ(Page(), c.code);
        EXPECT_EQ(link.Functions().find('D') != std::string::npos, c.hungUp);
        EXPECT_EQ(shell.runs.size(), c.shells);
        EXPECT_EQ(Door.LocalPageKey, c.localPageKey);
    }
    unsetenv("COMSPEC");
}

TEST_F(PagerTest, RandomDrawsAreEvenAndNeverWhite) {
    Door.Remote = false;
    // Count colours from the local attribute of each dropped square and the
    // colours set: SetFore is the only thing changing ConFore in the page.
    EXPECT_EQ(Page(), -1);
    int squares = 0;
    for (int r = 1; r <= 23; ++r)
        for (int c = 1; c <= 80; ++c)
            if (ConScreen().cells[r - 1][c - 1].ch == 0xFE) {
                ++squares;
                EXPECT_NE(Attr(c, r) & 0x0F, 15);
            }
    // 27000 passes at 1 in 500: about 54 squares.
    EXPECT_GT(squares, 20);
    EXPECT_LT(squares, 110);
}

TEST_F(PagerTest, WithoutAnsiNoColourReachesTheCaller) {
    Door.AnsiEnabled = false;
    link.Send("x");
    int statuses = 0;
    link.onStatus = [&] {
        if (++statuses == 3000) link.Send("\r");
    };
    EXPECT_EQ(Page(), -1);
    EXPECT_EQ(link.sent.find('\x1B'), std::string::npos);
    EXPECT_EQ(Attr(1, 2), 0x07);
}

// A quick message from afar is shown on row 4 to both sides and the page
// goes on; a newer one replaces it; control bytes are refused; the text is
// cut at the row's width.
TEST_F(PagerTest, QuickMessageShowsOnItsRowAndThePageGoesOn) {
    struct Case {
        bool remote, ansi;
    };
    for (Case c : {Case{true, true}, Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(testing::Message() << "remote " << c.remote << " ansi " << c.ansi);
        SetUp();
        Door.Remote = c.remote;
        Door.AnsiEnabled = c.ansi;
        const std::string longText(85, 'x');
        const std::vector<std::pair<int, std::string>> plan = {
            {50, "Be right there \xFE"},
            {100, "Sysop\x1B[2Jhere"},  // refused: a control byte
            {150, longText},
            {200, "Coming"},
        };
        size_t next = 0;
        int squaresRow = 0, pagingRow = 0;
        auto step = [&] {
            if (PagePasses() == 10) pagingRow = CursorRowAbs();
            if (next < plan.size() && PagePasses() >= plan[next].first)
                console.messages.push_back(plan[next++].second);
            if (PagePasses() == 250) squaresRow = CursorRowAbs();
            if (PagePasses() == 300 && link.input.empty()) link.Send("\r");
        };
        if (!c.remote) {
            // No line to count on: the messages go in up front, the last wins.
            console.messages.push_back("Be right there");
            console.messages.push_back("Coming");
            EXPECT_EQ(Page(), -1);
            EXPECT_EQ(Row(4), "Coming");
            EXPECT_EQ(Attr(1, 4) & 0x0F, 10);
            continue;
        }
        link.onStatus = step;
        EXPECT_EQ(Page(), -1);
        EXPECT_GE(PagePasses(), 300);
        // The cursor went back to the paging line after each message.
        EXPECT_EQ(squaresRow, pagingRow);
        if (c.ansi) {
            EXPECT_EQ(pagingRow, 2);
            EXPECT_EQ(Row(4), "Coming");
            EXPECT_EQ(Row(2).substr(0, 8), "PaGiNG :");
        }
        EXPECT_EQ(link.sent.find("Sysop"), std::string::npos);
        EXPECT_NE(link.sent.find("Be right there \xFE"), std::string::npos);
        EXPECT_NE(link.sent.find(std::string(80, 'x')), std::string::npos);
        EXPECT_EQ(link.sent.find(std::string(81, 'x')), std::string::npos);
        if (c.ansi) {
            EXPECT_EQ(Attr(1, 4) & 0x0F, 10);
            // Row 4 cleared, then the text, then back to the paging line.
            EXPECT_NE(link.sent.find("\x1B[4;1H\x1B[K\x1B[1;32;40mComing\x1B[2;"), std::string::npos);
        } else {
            // A plain caller's paging line is at the foot of the window (its
            // cursor cannot go up to row 2): the page scrolled by the final
            // line, and the caller got each message as a line of its own.
            EXPECT_EQ(Row(3), "Coming");
            EXPECT_EQ(Attr(1, 3), 0x07);
            EXPECT_EQ(link.sent.find('\x1B'), std::string::npos);
            EXPECT_NE(link.sent.find("\r\nComing\r\n"), std::string::npos);
        }
    }
}

TEST_F(PagerTest, WithoutAMessageRowFourStaysAsItWas) {
    link.Send("\r");
    EXPECT_EQ(Page(), -1);
    EXPECT_EQ(Row(4), "");
    EXPECT_EQ(link.sent.find("\x1B[4;1H"), std::string::npos);
}

TEST_F(PagerTest, HotKeyWaitingAsAPassBeginsIsActedOn) {
    setenv("COMSPEC", "/bin/true", 1);
    console.Extended(kScanAltJ);
    int statuses = 0;
    link.onStatus = [&] {
        if (++statuses == 500) link.Send("\r");
    };
    EXPECT_EQ(Page(), -1);
    EXPECT_EQ(shell.runs.size(), 1u);
    unsetenv("COMSPEC");
}

}  // namespace
}  // namespace tarnix::test

namespace tarnix::test {
namespace {

// The page held to --pass-ms on the fake waiter's clock; each look at the
// line costs the door a little time, as a real pass's work does.
class PacedPagerTest : public DoorTest {
protected:
    static constexpr int64_t kWorkUs = 3;  // per look at the line

    void SetUp() override {
        DoorTest::SetUp();
        CallerOnLine();
        music.playing = true;
        link.onStatus = [this] { waiter.Advance(kWorkUs); };
    }
    int Page(int passMs) {
        Host().passMs = passMs;
        return RunToEnd([] { RunPager(); });
    }
};

TEST_F(PacedPagerTest, EveryPassLastsAtLeastPassMs) {
    // The whole page is 27000 passes of at least passMs each; the work of
    // a pass lies inside its length, so the page lasts no longer than that.
    for (int passMs : {1, 2, 4}) {
        SCOPED_TRACE(passMs);
        SetUp();
        EXPECT_EQ(Page(passMs), -1);
        EXPECT_EQ(PagePasses(), kPassLimit);
        const int64_t least = int64_t{kPassLimit} * passMs * 1000;
        EXPECT_GE(waiter.nowUs, least);
        // Beyond that only the work of the paging line and of the passes the
        // last wait covered.
        EXPECT_LT(waiter.nowUs, least + 20000);
    }
}

TEST_F(PacedPagerTest, SysopsEnterIsTakenByThePassItArrivesIn) {
    struct Case {
        int passMs;
        int64_t atUs;
    };
    for (Case c : {Case{1, 999}, Case{1, 1000}, Case{2, 77777}, Case{4, 4001}, Case{4, 5'000'000},
                   Case{4, 99'999'999}}) {
        SCOPED_TRACE(testing::Message() << c.passMs << " ms, Enter at " << c.atUs << " us");
        SetUp();
        link.onStatus = nullptr;  // no work: the first pass begins at 0
        waiter.At(c.atUs, [this] { console.Type("\r"); });
        EXPECT_EQ(Page(c.passMs), 55);
        EXPECT_EQ(PagePasses(), c.atUs / (c.passMs * 1000) + 1);
        EXPECT_LT(waiter.nowUs - c.atUs, 1000);  // answered at once
    }
}

// What a page sent, pass by pass: the squares with the pass that sent each
// (1-based) and the waiter's time then.
struct Square {
    int pass;
    int64_t atUs;
};

class BatchedPagerTest : public PacedPagerTest {
protected:
    void SetUp() override {
        PacedPagerTest::SetUp();
        link.onStatus = nullptr;
        clock.Set(10, 0, 7);  // the seed: the same time of day for every run
        clock.now.hundredths = 42;
        squares.clear();
        link.onTransmit = [this](uint8_t ch) {
            if (ch == 0xFE) squares.push_back({PagePasses() + 1, waiter.nowUs});
        };
    }
    std::vector<Square> squares;
};

TEST_F(BatchedPagerTest, CallerGetsTheBytesOfTheUnpacedPageAndEachSquareInItsPass) {
    // The unpaced page does the same passes with no wait at all: the bytes
    // the caller receives depend on the seed alone.
    EXPECT_EQ(Page(0), -1);
    const std::string unpaced = link.sent;
    const std::vector<Square> unpacedSquares = squares;
    ASSERT_GT(unpacedSquares.size(), 20u);
    for (int passMs : {1, 4}) {
        SCOPED_TRACE(passMs);
        SetUp();
        EXPECT_EQ(Page(passMs), -1);
        EXPECT_EQ(PagePasses(), kPassLimit);
        EXPECT_TRUE(link.sent == unpaced);
        ASSERT_EQ(squares.size(), unpacedSquares.size());
        const int64_t passUs = passMs * 1000;
        for (size_t i = 0; i < squares.size(); ++i) {
            EXPECT_EQ(squares[i].pass, unpacedSquares[i].pass);
            EXPECT_GE(squares[i].atUs, (squares[i].pass - 1) * passUs);
            EXPECT_LT(squares[i].atUs, squares[i].pass * passUs);
        }
        // It slept: far fewer waits than passes, none longer than a quarter
        // of a second.
        EXPECT_LT(waiter.waits, kPassLimit / 5);
        EXPECT_LE(waiter.longestWaitUs, 250000);
    }
}

TEST_F(BatchedPagerTest, SysopsEnterEndsAtItsPassWithTheBytesOfThatPass) {
    // The same Enter, typed during pass 777 of an unpaced page and at the
    // matching moment of a paced one: 55 at that pass, the same bytes sent.
    int statuses = 0;
    link.onStatus = [&] {
        if (PagePasses() == 776 && ++statuses == 3) console.Type("\r");
    };
    EXPECT_EQ(Page(0), 55);
    EXPECT_EQ(PagePasses(), 777);
    const std::string unpaced = link.sent;
    SetUp();
    waiter.At(776 * 4000 + 1234, [this] { console.Type("\r"); });
    EXPECT_EQ(Page(4), 55);
    EXPECT_EQ(PagePasses(), 777);
    EXPECT_TRUE(link.sent == unpaced);
    EXPECT_LT(waiter.nowUs, 777 * 4000);
}

TEST_F(BatchedPagerTest, CallersKeysAndSignalsComeAtThePassTheyArriveIn) {
    struct Case {
        const char* what;
        std::function<void()> arrive;
        int code;
        int passes;  // the pass that ends the page
        int64_t endsBeforeUs;
    };
    const int64_t at = 1000 * 4000 + 2500;  // during pass 1001
    const Case cases[] = {
        // The caller's byte is taken by the next pass's GetKey.
        {"caller's Enter", [this] { link.Send("\r"); }, -1, 1002, 1002 * 4000 + 1},
        {"caller's letters", [this] { link.Send("xyz"); }, -1, kPassLimit, 108'001'000},
        {"SIGTERM", [this] { waiter.signals.push_back(HostSignal::Terminate); }, 0, 1001,
         at + 1},
        // The covered passes find the carrier gone as they are carried out:
        // at once, and what they send would go nowhere.
        {"carrier lost", [this] { link.carrier = false; }, 0, -1, at + 1},
        {"local letter", [this] { console.Type("q"); }, -1, kPassLimit, 108'001'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        waiter.At(at, c.arrive);
        EXPECT_EQ(Page(4), c.code);
        if (c.passes > 0) {
            EXPECT_EQ(PagePasses(), c.passes);
        }
        EXPECT_LT(waiter.nowUs, c.endsBeforeUs);
    }
}

TEST_F(BatchedPagerTest, HotKeyTypedMidPassIsActedOnAtTheNextPassKeepingItsTime) {
    // Alt-J during pass 501: that pass still lasts its 4 ms, the shell runs
    // from pass 502's GetKey, and the page then goes on to the caller's Enter.
    setenv("COMSPEC", "/bin/true", 1);
    int64_t shellAt = -1;
    int shellPass = -1;
    shell.during = [&] {
        shellAt = waiter.nowUs;
        shellPass = PagePasses() + 1;
    };
    waiter.At(500 * 4000 + 1500, [this] { console.Extended(kScanAltJ); });
    waiter.At(3'000'000, [this] { link.Send("\r"); });
    EXPECT_EQ(Page(4), -1);
    unsetenv("COMSPEC");
    EXPECT_EQ(shell.runs.size(), 1u);
    EXPECT_EQ(shellPass, 502);
    EXPECT_GE(shellAt, 501 * 4000);
    EXPECT_LT(shellAt, 502 * 4000);
    EXPECT_EQ(Door.LocalPageKey, 0);  // the direct read never saw it
}

TEST_F(BatchedPagerTest, PassesAfterALongShellGoOnAtTheirPace) {
    // The shell started by pass 502 takes two seconds; the passes after it
    // are paced from its end, none carried out at once to make up for it.
    setenv("COMSPEC", "/bin/true", 1);
    shell.during = [this] { waiter.Advance(2'000'000); };
    waiter.At(500 * 4000 + 1500, [this] { console.Extended(kScanAltJ); });
    waiter.At(5'000'000, [this] { link.Send("\r"); });
    EXPECT_EQ(Page(4), -1);
    unsetenv("COMSPEC");
    // Pass 503 begins at 4.004 s; the Enter at 5 s comes in pass 752 and
    // is taken by pass 753.
    EXPECT_NEAR(PagePasses(), 753, 1);
}

TEST_F(BatchedPagerTest, LineWhoseCarrierOnlyAStatusShowsIsLookedAtEveryPass) {
    // A modem's carrier detect wakes no wait: every pass waits on its own
    // and looks at the line, so a lost carrier ends the page at the next.
    link.inputShowsCarrierLoss = false;
    waiter.At(1000 * 4000 + 2500, [this] { link.carrier = false; });
    EXPECT_EQ(Page(4), 0);
    EXPECT_EQ(PagePasses(), 1001);
    EXPECT_GE(waiter.waits, 1000);
    EXPECT_LE(waiter.longestWaitUs, 4000);
}

TEST_F(BatchedPagerTest, MinuteChangeAndIdleWarningComeAtTheirPass) {
    // The minute turns half a second into the page: pass 126 (begun at
    // 500 ms) is the first to see it, and with the caller idle since two
    // minutes before, its poll is the first to warn.
    clock.Set(10, 2, 59);
    clock.now.hundredths = 50;
    clock.Follow(&waiter.nowUs);
    DoorInit();
    Door.Remote = Door.AnsiEnabled = true;
    Door.IdleSinceMinute = 0;
    Door.ClockMinute = 2;
    Door.MinutesLeft = 30;
    int minutePass = 0, warnedPass = 0;
    int64_t minuteAt = 0;
    link.onStatus = [&] {
        if (!minutePass && Door.MinutesLeft == 29) minutePass = PagePasses() + 1, minuteAt = waiter.nowUs;
        if (!warnedPass && link.sent.find("Hello ??") != std::string::npos) warnedPass = PagePasses() + 1;
    };
    waiter.At(600000, [this] { link.Send("\r"); });
    EXPECT_EQ(Page(4), -1);
    EXPECT_EQ(minutePass, 126);
    EXPECT_GE(minuteAt, 500000);
    EXPECT_LT(minuteAt, 504000);
    EXPECT_EQ(warnedPass, 126);
}

}  // namespace
}  // namespace tarnix::test
