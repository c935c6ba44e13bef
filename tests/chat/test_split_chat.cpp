// The split-screen chat: typing with word carry, half-window scrolls,
// backspace into the row above, the clear and redraw keys, and a property
// test over random keys from both sides against both screens.
#include "chat/split_chat.h"

#include <random>

#include "chat_fixture.h"
#include "support/pty_harness.h"

namespace tarnix::test {
namespace {

const char* const kHelpLine = "Press Ctrl + R to re-draw screen and Ctrl + W to clear your screen";

class SplitChatTest : public ChatTest {
protected:
    // Runs SplitChat on `chat` until the script is used up; true when it
    // returned (the sysop's ESC).
    bool Run() {
        waiter.onWait = [this] {
            if (pos == script.size()) throw ProgramEnded{-4};
            Next();
        };
        return RunToEnd([this] { SplitChat(chat); }) == -1;
    }
    std::string Line(const ChatWindow& w, int row) const {
        const Text<80>& t = w.Line(row);
        return std::string(t.data, t.Length());
    }
    // As a screen row reads back: trailing blanks cut.
    static std::string Shown(std::string s) {
        size_t end = s.find_last_not_of(' ');
        return end == std::string::npos ? std::string() : s.substr(0, end + 1);
    }
    ChatState chat;
};

TEST_F(SplitChatTest, SetupDrawsTheLayout) {
    Door.UserName.Assign("Caller");
    EXPECT_FALSE(Run());
    EXPECT_EQ(Row(1), "");
    EXPECT_EQ(Attr(1, 1), 0x1F);
    EXPECT_EQ(Attr(80, 1), 0x1F);
    EXPECT_EQ(Row(12), " Caller");
    EXPECT_EQ(Attr(40, 12), 0x1F);
    EXPECT_EQ(Row(23), kHelpLine);
    EXPECT_EQ(Attr(1, 23), 0x1E);
    EXPECT_EQ(CursorCol(), 1);
    EXPECT_EQ(CursorRowAbs(), 2);
    EXPECT_FALSE(Door.SysopKeys);
}

TEST_F(SplitChatTest, FullRowWithoutASpaceAdvances) {
    Sysop("\r\r\r" + std::string(80, 'a') + "b");
    Run();
    EXPECT_EQ(Row(5), std::string(80, 'a'));
    EXPECT_EQ(Row(6), "b");
    EXPECT_EQ(chat.SysopWindow.Row, 6);
}

TEST_F(SplitChatTest, WordCrossingColumn80IsCarried) {
    Caller("\r\r" + std::string(74, 'b') + " hello" + "!");
    Run();
    EXPECT_EQ(Row(15), std::string(74, 'b'));
    EXPECT_EQ(Row(16), "hello!");
    EXPECT_EQ(Line(chat.CallerWindow, 15).size(), 74u);
    EXPECT_EQ(Line(chat.CallerWindow, 16), "hello!");
    EXPECT_EQ(CursorCol(), 7);
    EXPECT_EQ(CursorRowAbs(), 16);
}

TEST_F(SplitChatTest, SpaceInColumn80CarriesNothing) {
    Sysop(std::string(79, 'c') + " ");
    Run();
    EXPECT_EQ(chat.SysopWindow.Row, 3);
    EXPECT_EQ(Line(chat.SysopWindow, 3), "");
    EXPECT_EQ(Line(chat.SysopWindow, 2).size(), 80u);
}

TEST_F(SplitChatTest, ScrollKeepsTheLowerHalf) {
    for (int r = 2; r <= 10; ++r) Sysop("row" + std::to_string(r) + "\r");
    Sysop(std::string(74, 'x') + " word!");
    Run();
    EXPECT_EQ(Row(2), "row7");
    EXPECT_EQ(Row(5), "row10");
    EXPECT_EQ(Row(6), std::string(74, 'x'));
    EXPECT_EQ(Row(7), "word!");
    for (int r = 8; r <= 11; ++r) EXPECT_EQ(Row(r), "") << r;
    EXPECT_EQ(chat.SysopWindow.Row, 7);
}

TEST_F(SplitChatTest, EnterOnTheLastRowScrollsToRow18) {
    Caller(std::string(9, '\r') + "z\r" + "q");
    Run();
    EXPECT_EQ(chat.CallerWindow.Row, 18);
    EXPECT_EQ(Row(17), "z");
    EXPECT_EQ(Row(18), "q");
    EXPECT_EQ(CursorCol(), 2);
}

TEST_F(SplitChatTest, BackspaceCases) {
    // On an empty first row: nothing.
    Sysop("\b");
    Caller("\b");
    // Under a full row: back to column 80, which is blanked.
    Sysop(std::string(80, 'f') + "\b");
    // Under a row of ten: the tenth is erased.
    Caller("0123456789\r\b");
    Run();
    EXPECT_EQ(chat.SysopWindow.Row, 2);
    EXPECT_EQ(Row(2), std::string(79, 'f'));
    EXPECT_EQ(chat.CallerWindow.Row, 13);
    EXPECT_EQ(Line(chat.CallerWindow, 13), "012345678");
    EXPECT_EQ(Row(13), "012345678");
    EXPECT_EQ(CursorCol(), 10);
    EXPECT_EQ(CursorRowAbs(), 13);
}

TEST_F(SplitChatTest, FullRowBackspaceThenTypeReturnsToColumn80) {
    Sysop(std::string(80, 'f') + "\bG");
    Run();
    EXPECT_EQ(Row(2), std::string(79, 'f') + "G");
    EXPECT_EQ(chat.SysopWindow.Row, 3);
}

TEST_F(SplitChatTest, ClearKeysTouchOnlyTheTypistsWindow) {
    Sysop("one\rtwo");
    Caller("three\rfour");
    Sysop("\x19");  // Ctrl-Y: the sysop's current row
    Caller("\x17");  // Ctrl-W: the caller's whole window
    Run();
    EXPECT_EQ(Row(2), "one");
    EXPECT_EQ(Row(3), "");
    EXPECT_EQ(Row(13), "");
    EXPECT_EQ(Row(14), "");
    EXPECT_EQ(chat.CallerWindow.Row, 13);
    EXPECT_EQ(chat.SysopWindow.Row, 3);
    EXPECT_EQ(CursorRowAbs(), 13);
}

TEST_F(SplitChatTest, CallersEscNulAnd255AreDropped) {
    Caller(std::string("a\x1B") + '\0' + "\xFF" + "b");
    Sysop("\x1B");
    EXPECT_TRUE(Run());
    EXPECT_EQ(Line(chat.CallerWindow, 13), "ab");
}

TEST_F(SplitChatTest, RedrawVariants) {
    Sysop("sysop text");
    Caller("caller text");
    Caller("\x12");  // the caller's Ctrl-R: both screens
    const size_t callerRedrawDone = script.size();
    Sysop("\x12");   // the sysop's: the local screen only
    size_t before = 0;
    waiter.onWait = [&] {
        if (pos == callerRedrawDone) {
            EXPECT_EQ(Row(2), "sysop text");
            EXPECT_EQ(Row(13), "caller text");
            EXPECT_EQ(Row(23), kHelpLine);
            EXPECT_EQ(CursorCol(), 12);
            EXPECT_EQ(CursorRowAbs(), 13);
            EXPECT_NE(link.sent.find("\x1B[2J"), std::string::npos);
            before = link.sent.size();
        }
        if (pos == script.size()) throw ProgramEnded{-4};
        Next();
    };
    RunToEnd([this] { SplitChat(chat); });
    ASSERT_GT(before, 0u);
    EXPECT_EQ(Row(2), "sysop text");
    EXPECT_EQ(CursorCol(), 11);
    EXPECT_EQ(CursorRowAbs(), 2);
    std::string after = link.sent.substr(before);
    EXPECT_EQ(after.find("sysop text"), std::string::npos);
    EXPECT_EQ(after.find("\x1B[2J"), std::string::npos);
}

TEST_F(SplitChatTest, AltJShellsAndRedrawsLocally) {
    setenv("COMSPEC", "/bin/true", 1);
    Sysop("before");
    SysopScan(0x24);
    Run();
    unsetenv("COMSPEC");
    EXPECT_EQ(shell.runs.size(), 1u);
    EXPECT_EQ(Row(2), "before");
    EXPECT_EQ(Row(23), kHelpLine);
    EXPECT_NE(link.sent.find("Sysop has returned"), std::string::npos);
}

TEST_F(SplitChatTest, AltHHangsUpAndOtherScanCodesDoNothing) {
    SysopScan(0x2E);  // Alt-C is no hot key here
    SysopScan(0x3B);
    Sysop("k");
    SysopScan(0x23);
    EXPECT_EQ(RunToEnd([this] { SplitChat(chat); }), 0);
    EXPECT_EQ(Line(chat.SysopWindow, 2), "k");
    EXPECT_EQ(link.Functions().back(), 'D');
}

TEST_F(SplitChatTest, LocalOnlyChatShowsTheSysopsTyping) {
    Door.Remote = false;
    Sysop("alone\x12");
    Run();
    EXPECT_EQ(Row(2), "alone");
    EXPECT_TRUE(link.log.empty());
}

// Random keys from both sides: after every key the windows keep their
// invariants, and both screens show exactly the windows' lines.
TEST_F(SplitChatTest, RandomKeysKeepTheInvariantsAndBothScreens) {
    std::mt19937 random(20261222);
    const char alphabet[] = "abcdefghij  klmnop qrstu vwxyz     ,.!?";
    auto randomKey = [&](bool local) -> uint8_t {
        int r = static_cast<int>(random() % 100);
        if (r < 70) return static_cast<uint8_t>(alphabet[random() % (sizeof alphabet - 1)]);
        if (r < 80) return 8;
        if (r < 86) return 13;
        if (r < 88) return 0x19;
        if (r < 89) return 0x17;
        if (r < 90) return 0x12;
        if (!local && r < 95) return static_cast<uint8_t>(r < 92 ? 0 : (r < 94 ? 27 : 255));
        return static_cast<uint8_t>(alphabet[random() % (sizeof alphabet - 1)]);
    };
    for (int i = 0; i < 6000; ++i) {
        bool local = (random() % 2) == 0;
        uint8_t k = randomKey(local);
        script.push_back({local, {KeyEvent::Char, k}});
    }
    VtScreen callerScreen(25, 80);
    size_t fed = 0;
    auto check = [&](const char* when) {
        callerScreen.Feed(link.sent.data() + fed, link.sent.size() - fed);
        fed = link.sent.size();
        for (const ChatWindow* w : {&chat.SysopWindow, &chat.CallerWindow}) {
            ASSERT_GE(w->Row, w->FirstRow);
            ASSERT_LE(w->Row, w->LastRow);
            ASSERT_LT(w->Line(w->Row).Length(), 80) << when;
            for (int r = w->FirstRow; r <= w->LastRow; ++r) {
                if (r > w->Row) {
                    ASSERT_EQ(w->Line(r).Length(), 0) << when;
                }
                ASSERT_EQ(Row(r), Shown(Line(*w, r))) << when << " local row " << r;
                ASSERT_EQ(Shown(callerScreen.RowText(r - 1)), Shown(Line(*w, r)))
                    << when << " caller row " << r;
            }
        }
    };
    int keys = 0;
    waiter.onWait = [&] {
        if (pos > 0) check(("after key " + std::to_string(keys)).c_str());
        if (HasFatalFailure()) throw ProgramEnded{-5};
        if (pos == script.size()) throw ProgramEnded{-4};
        ++keys;
        Next();
    };
    EXPECT_EQ(RunToEnd([this] { SplitChat(chat); }), -4);
}

}  // namespace
}  // namespace tarnix::test
