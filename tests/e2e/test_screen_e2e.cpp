// The local screen over the BBS's on the real binary: what the BBS left on
// the terminal stays wherever the door writes nothing, the usage screen goes
// where the cursor stands, no end scrolls the last screen away, keys typed
// before the door survive its question to the terminal, and the more prompt
// comes after the page length the start-up sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#include "support/pty_harness.h"

namespace tarnix::test::e2e {
namespace {

// The door started by a shell that first prints bbsScreen (printf %b
// escapes), as a BBS leaves its last screen on the terminal.
SpawnOptions AfterBbsScreen(SpawnOptions o, const std::string& bbsScreen) {
    std::vector<std::string> args = {"-c", "printf '%b' \"$0\"; exec \"$@\"", bbsScreen,
                                     o.program.empty() ? TarnixBin() : o.program};
    for (const auto& a : o.args) args.push_back(a);
    o.program = "/bin/sh";
    o.args = args;
    return o;
}

// Rows 3 and 4, the end of row 1 and row 23 hold the BBS's text; the page
// writes rows 1, 2, 22 and the status rows 24-25 only.
const char* kBbsScreen =
    "\\033[2J\\033[3;1HBBS LINE THREE\\033[4;1HBBS LINE FOUR\\033[1;60HBBS-R1"
    "\\033[23;1HBBS ROW 23";

void ExpectBbsTextKept(const PtyProcess& p) {
    EXPECT_EQ(p.RowText(2), "BBS LINE THREE") << p.Dump();
    EXPECT_EQ(p.RowText(3), "BBS LINE FOUR") << p.Dump();
    EXPECT_EQ(p.RowText(22), "BBS ROW 23") << p.Dump();
    std::string first = p.RowText(0);
    EXPECT_EQ(first.rfind("PaGiNG SySoP Please WaiT , PReSS ENTER To ABoRT CHAT", 0), 0u) << p.Dump();
    EXPECT_EQ(first.find("BBS-R1"), 59u) << p.Dump();
}

// The page over the BBS's last screen, then every kind of end: the BBS's
// text is still on the rows the door never wrote, nothing scrolled (the
// paging line still on row 1), and the cursor on the row below the door's
// last text, where what runs next writes over nothing of the door's.
TEST(ScreenE2E, TheBbsScreenStaysUnderThePageAndNoEndScrollsIt) {
    struct Case {
        const char* what;
        const char* sysopSends;  // nullptr: the caller's Enter
        int code;
        const char* onRow2;      // what the door adds on row 2 (0-based 1) at its end
    } cases[] = {
        {"sysop's Enter", "\r", 55, nullptr},
        {"caller's Enter", nullptr, 0, "Exit Code Is:0"},
        {"break key", keys::kCtrlC, 255, "^C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        PtyProcess door;
        int childEnd = -1;
        auto caller = CallerScreen::SocketPair(childEnd);
        ASSERT_TRUE(caller);
        ASSERT_TRUE(Launch(door, AfterBbsScreen(Door(true, true, {"--pass-ms=20"}), kBbsScreen),
                           childEnd, dir))
            << door.Error();
        ASSERT_TRUE(door.WaitForRowText(1, "PaGiNG :")) << door.Dump();
        ASSERT_TRUE(door.WaitFor([](const VtScreen& s) { return !s.RowText(23).empty(); }))
            << door.Dump();
        // During the page as well as after it.
        ExpectBbsTextKept(door);
        EXPECT_NE(door.RowText(21).find("SySoP PreSS EnTeR To CHaT"), std::string::npos)
            << door.Dump();
        if (c.sysopSends)
            ASSERT_TRUE(door.Send(c.sysopSends));
        else
            ASSERT_TRUE(caller->Send(keys::kEnter));
        ExitResult r = door.WaitExit();
        EXPECT_TRUE(r.exited && r.code == c.code) << r.Describe() << door.Dump();
        ExpectBbsTextKept(door);
        EXPECT_EQ(door.RowText(1).rfind("PaGiNG :", 0), 0u) << door.Dump();
        if (c.onRow2) {
            EXPECT_NE(door.RowText(1).find(c.onRow2), std::string::npos) << door.Dump();
        }
        EXPECT_NE(door.RowText(21).find("SySoP PreSS EnTeR To CHaT"), std::string::npos)
            << door.Dump();
        EXPECT_EQ(door.CursorRow(), 2) << door.Dump();
        EXPECT_EQ(door.CursorCol(), 0) << door.Dump();
        ExpectTerminalGivenBack(door);
    }
}

// The usage screen goes where the BBS left the cursor, in the middle of the
// screen and on its last row, and the BBS's other rows stay as they were.
TEST(ScreenE2E, UsageScreenGoesWhereTheCursorStands) {
    const std::string title = Utf8(0x2500) + Utf8(0x25A0) + " TARNIX v1.0" + Utf8(0xDF) + "eta";
    const std::string second = Utf8(0x2500) + Utf8(0x25A0) + " MoTH-LaMP 1.0" + Utf8(0xDF) +
                               "eta HSC VERSION" + Utf8(0x25A0) + Utf8(0x2500);
    struct Case {
        const char* what;
        const char* bbsScreen;
        int titleRow, titleCol;  // 0-based
    } cases[] = {
        {"mid-screen", "\\033[2J\\033[3;1HBBS LINE THREE\\033[10;1Hbbs> ", 9, 5},
        // The door's window scrolls under the lines; the BBS's text above
        // them stays in place.
        {"last row", "\\033[2J\\033[3;1HBBS LINE THREE\\033[25;1Hbbs> ", 22, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PtyProcess p;
        SpawnOptions o;
        o.args = {"--audio=null", "1"};  // too few arguments: the usage screen
        ASSERT_TRUE(p.Start(AfterBbsScreen(o, c.bbsScreen))) << p.Error();
        ExitResult r = p.WaitExit();
        ASSERT_TRUE(r.exited && r.code == 0) << r.Describe() << p.Dump();
        int row = -1, col = -1;
        ASSERT_TRUE(p.Screen().Find(title, &row, &col)) << p.Dump();
        EXPECT_EQ(row, c.titleRow) << p.Dump();
        EXPECT_EQ(col, c.titleCol) << p.Dump();
        EXPECT_EQ(p.RowText(row + 1), second) << p.Dump();
        EXPECT_EQ(p.RowText(2), "BBS LINE THREE") << p.Dump();
        EXPECT_EQ(p.CursorRow(), row + 2) << p.Dump();
        EXPECT_EQ(p.CursorCol(), 0) << p.Dump();
        ExpectTerminalGivenBack(p);
    }
}

// The door asks the terminal where its cursor is (and, without a locale,
// whether it takes UTF-8) before the page: keys typed before it started are
// still the page's, whatever the locale.
TEST(ScreenE2E, KeysTypedAheadSurviveTheTerminalProbe) {
    const std::vector<std::string> noLocale = {"LC_ALL=C", "-LANG", "-LC_CTYPE"};
    struct Case {
        const char* what;
        std::vector<std::string> env;
        bool chat;  // typed ahead: Alt-C (chat) or Enter (the page ends, exit 0)
    } cases[] = {
        {"UTF-8 locale, Alt-C", {}, true},
        {"no locale, Alt-C", noLocale, true},
        {"no locale, Enter", noLocale, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        PtyProcess door;
        int childEnd = -1;
        auto caller = CallerScreen::SocketPair(childEnd);
        ASSERT_TRUE(caller);
        ASSERT_TRUE(Launch(door, Door(true, false, {"--pass-ms=20"}, c.env), childEnd, dir,
                           c.chat ? keys::Alt('c') : std::string(keys::kEnter)))
            << door.Error();
        if (c.chat) {
            ASSERT_TRUE(door.WaitForText("SysOp entering chat mode...")) << door.Dump();
            ASSERT_TRUE(door.Send(keys::kEsc));
            ASSERT_TRUE(caller->WaitForText("Chat mode ended.")) << caller->Dump();
            ASSERT_TRUE(caller->Send(keys::kEnter));
        }
        ExitResult r = door.WaitExit();
        EXPECT_TRUE(r.exited && r.code == 0) << r.Describe() << door.Dump();
        EXPECT_TRUE(door.Screen().Find("Exit Code Is:0")) << door.Dump();
        ExpectTerminalGivenBack(door);
    }
}

// The page length the start-up sets is 24: the paging line and the line
// chat's four opening lines are five line ends, so the caller's 18th Enter
// is the 23rd line end (no prompt: the next letters still show) and the
// 19th the 24th, which brings "More [Y/n]".
TEST(ScreenE2E, MorePromptComesAtTheTwentyFourthLineEnd) {
    TempDir dir;
    PtyProcess door;
    int childEnd = -1;
    auto caller = CallerScreen::SocketPair(childEnd);
    ASSERT_TRUE(caller);
    ASSERT_TRUE(Launch(door, Door(true, false, {"--pass-ms=20"}), childEnd, dir, keys::Alt('c')))
        << door.Error();
    ASSERT_TRUE(caller->WaitForText("Hi there,  this is your Sysop.")) << caller->Dump();
    for (int i = 1; i <= 19; ++i) {
        SCOPED_TRACE("line " + std::to_string(i));
        std::string text = "L" + std::to_string(i) + "X";
        ASSERT_TRUE(caller->Send(text));
        // Shown: no prompt has taken the keys.
        ASSERT_TRUE(caller->WaitForText(text, 5000)) << caller->Dump();
        bool prompt = false;
        caller->WithScreen([&](const VtScreen& s) { prompt = s.Find("More [Y/n]"); });
        EXPECT_FALSE(prompt) << caller->Dump();
        ASSERT_TRUE(caller->Send(keys::kEnter));
    }
    EXPECT_TRUE(caller->WaitForText("More [Y/n]")) << caller->Dump();
    EXPECT_TRUE(door.WaitForText("More [Y/n]")) << door.Dump();
    // The prompt takes its answer, and the chat goes on.
    ASSERT_TRUE(caller->Send("y"));
    ASSERT_TRUE(caller->WaitFor([](const VtScreen& s) { return !s.Find("More [Y/n]"); }))
        << caller->Dump();
    ASSERT_TRUE(door.Send(keys::kEsc));
    ASSERT_TRUE(caller->WaitForText("Chat mode ended.")) << caller->Dump();
    ASSERT_TRUE(caller->Send(keys::kEnter));
    ExitResult r = door.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 0) << r.Describe() << door.Dump();
}

}  // namespace
}  // namespace tarnix::test::e2e
