// The page on the real binary: the sysop on a pseudo-terminal, the caller on
// a socket; how each key ends it or not, the hot keys, the status area, the
// idle watchdog under a sped-up clock, and the ends by carrier and signal.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#include "support/pty_harness.h"

namespace tarnix::test::e2e {
namespace {

const char* kPagingLine = "PaGiNG SySoP Please WaiT , PReSS ENTER To ABoRT CHAT";
[[maybe_unused]] const char* kCarrierLost = "Carrier lost, returning to board...";

// The status area: rows 24-25, yellow on light grey.
void ExpectStatusArea(const PtyProcess& p, const std::string& timeLeft) {
    p.WithScreen([&](const VtScreen& s) {
        std::string row24 = s.RowText(23, true);
        EXPECT_EQ(row24.rfind(", From ", 0), 0u) << row24;
        int row = -1, col = -1;
        ASSERT_TRUE(s.Find("Baud: 0", &row, &col)) << s.Dump();
        EXPECT_EQ(row, 23);
        EXPECT_EQ(col, 63);
        EXPECT_EQ(s.RowText(24), "Time left: " + timeLeft);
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
    ASSERT_TRUE(door.WaitForRowText(24, "Time left: 0")) << door.Dump();

    // The paging line in green on row 1 of the caller's screen, and on
    // the local screen; the local prompt on row 22.
    EXPECT_EQ(caller->RowText(0), kPagingLine);
    for (int c = 0; c < 52; ++c) EXPECT_EQ(caller->PcAttr(0, c) & 0x0F, 2) << "col " << c;
    EXPECT_EQ(door.RowText(0), kPagingLine);
    EXPECT_EQ(caller->RowText(1).rfind("PaGiNG :", 0), 0u);
    EXPECT_EQ(door.RowText(1).rfind("PaGiNG :", 0), 0u);
    EXPECT_NE(door.RowText(21).find("SySoP PreSS EnTeR To CHaT"), std::string::npos);
    EXPECT_EQ(door.RowText(21).find("SySoP PreSS EnTeR To CHaT"), 14u);
    ExpectStatusArea(door, "0");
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
            // Not an end: the page goes on well after the keys came.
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

}  // namespace
}  // namespace tarnix::test::e2e
