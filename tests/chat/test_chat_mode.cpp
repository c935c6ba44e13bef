// Chat mode: start and end texts, the charge of the chat's length, and the
// line chat's wrap, backspace and nesting.
#include "chat_fixture.h"

namespace tarnix::test {
namespace {

using ChatModeTest = ChatTest;

TEST_F(ChatModeTest, ChargeOfTheChatsLength) {
    struct Case {
        int h1, m1, h2, m2;
        uint16_t before, after;
        bool charge;
    } cases[] = {
        {10, 5, 10, 17, 100, 88, true},
        {10, 5, 10, 17, 5, 65529, true},
        {23, 59, 0, 1, 2000, 562, true},
        {12, 30, 12, 30, 7, 7, true},
        {10, 5, 10, 17, 100, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.h1 * 100 + c.m1);
        SetUp();
        clock.Set(c.h1, c.m1);
        Door.ClockMinute = static_cast<uint8_t>(c.m1);
        Door.IdleSinceMinute = static_cast<uint8_t>(c.m1);
        Door.MinutesLeft = c.before;
        At(c.h2, c.m2);
        script.push_back({true, {KeyEvent::Char, 27}});
        EXPECT_EQ(Chat(false, c.charge), -1);
        EXPECT_EQ(Door.MinutesLeft, c.after);
    }
}

TEST_F(ChatModeTest, LineChatStartAndEnd) {
    Caller("hi\x1B");  // the caller's ESC ends nothing
    Sysop("yo\x1B");
    EXPECT_EQ(Chat(false), -1);
    EXPECT_NE(link.sent.find("\r\n\r\nSysOp entering chat mode...\r\n"), std::string::npos);
    EXPECT_NE(link.sent.find("Hi there,  this is your Sysop.\r\n"), std::string::npos);
    // Colours only when the typist changes: caller cyan, then sysop yellow.
    EXPECT_NE(link.sent.find("\x1B[0m\x1B[0;36;40mhi\x1B[1;33;40myo"), std::string::npos);
    EXPECT_EQ(Row(1), "Chat mode ended.");
    EXPECT_EQ(CursorRowAbs(), 3);
    EXPECT_TRUE(Door.SysopKeys);
}

TEST_F(ChatModeTest, LineChatWrapCases) {
    struct Case {
        std::string typed;
        std::string row1, row2;  // local rows after the greeting
        std::string buffer;
    } cases[] = {
        // 79 characters and a space: column 80 blanked, nothing carried.
        {std::string(79, 'a') + " ", std::string(79, 'a'), "", ""},
        // A five-letter word ending at column 80 moves to the next line.
        {std::string(74, 'b') + " hello", std::string(74, 'b'), "hello", "hello"},
        // 80 characters without a space: the line stays full, more are dropped.
        {std::string(80, 'c') + "dd", std::string(80, 'c'), "", std::string(80, 'c')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.size());
        SetUp();
        Door.Remote = false;
        Sysop(c.typed);
        ChatState chat;
        waiter.onWait = [&] {
            if (pos == script.size()) throw ProgramEnded{-4};
            Next();
        };
        EXPECT_EQ(RunToEnd([&] { LineChat(chat); }), -4);
        EXPECT_EQ(Row(2), c.row1);
        EXPECT_EQ(Row(3), c.row2);
        EXPECT_EQ(std::string(chat.LineBuffer.data, chat.LineBuffer.Length()), c.buffer);
    }
}

TEST_F(ChatModeTest, LineChatBackspaceAndEnter) {
    Door.Remote = false;
    Sysop("\b\r");  // backspace on an empty line does nothing; CR sends a line
    Sysop("abc\b\bX\x1B");
    EXPECT_EQ(Chat(false), -1);
    EXPECT_EQ(link.sent, "");
}

TEST_F(ChatModeTest, NestedLineChatResumesItsLine) {
    Door.AnsiEnabled = false;
    Caller("outer");
    SysopScan(0x2E);  // Alt-C inside the line chat: a second chat
    Caller("inner");
    Sysop("\x1B");    // ends the inner chat
    Caller(" more");
    Sysop("\x1B");
    ChatState outer;
    std::string buffer;
    EXPECT_EQ(RunToEnd([&] {
                  LineChat(outer);
                  buffer.assign(outer.LineBuffer.data, outer.LineBuffer.Length());
              }),
              -1);
    EXPECT_EQ(buffer, "outer more");
    EXPECT_NE(link.sent.find("Chat mode ended."), std::string::npos);
}

TEST_F(ChatModeTest, HotKeysStayLiveInTheLineChat) {
    Door.AnsiEnabled = false;
    Caller("x");
    SysopScan(0x23);
    EXPECT_EQ(Chat(), 0);
    EXPECT_EQ(link.Functions().back(), 'D');
}

}  // namespace
}  // namespace tarnix::test
