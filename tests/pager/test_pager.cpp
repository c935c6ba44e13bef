// The page: its ends, which read takes a local key, the random draws.
#include "pager/pager.h"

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

TEST_F(PagerTest, HotKeyDuringAPassLeavesItsScanCodeAsAKey) {
    // Typed mid-pass: the 0 goes to the direct read, the scan code to GetKey
    // on the next pass as an ordinary character; nothing is acted on.
    int statuses = 0;
    link.onStatus = [&] {
        if (++statuses == 100) console.Extended(kScanAltH);
        if (statuses == 400) link.Send("\r");
    };
    EXPECT_EQ(Page(), -1);
    EXPECT_EQ(Door.LocalPageKey, 0);
    EXPECT_EQ(link.Functions().find('D'), std::string::npos);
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
    static constexpr int64_t kWorkUs = 37;  // per look at the line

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
    // a pass lies inside its length, so it adds nothing beyond the last one.
    for (int passMs : {1, 2, 4}) {
        SCOPED_TRACE(passMs);
        SetUp();
        EXPECT_EQ(Page(passMs), -1);
        EXPECT_EQ(PagePasses(), kPassLimit);
        const int64_t least = int64_t{kPassLimit} * passMs * 1000;
        EXPECT_GE(waiter.nowUs, least);
        EXPECT_LT(waiter.nowUs, least + passMs * 1000 + 1000);  // and the paging line's work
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

}  // namespace
}  // namespace tarnix::test
