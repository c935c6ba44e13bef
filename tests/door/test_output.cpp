// Door output: the exact bytes each operation sends the caller, what the
// local screen shows, the plain-terminal cursor emulation and the more
// prompt.
#include "door/output.h"

#include "door/console.h"
#include "door/fossil.h"
#include "support/fakes.h"

namespace tarnix::test {
namespace {

class OutputTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        CallerOnLine();
    }
};

const std::string kEsc = "\x1B";

TEST_F(OutputTest, ColourSequences) {
    struct Case {
        bool back;
        uint8_t colour, curFore, curBack;
        std::string sent;
        uint8_t attr;
    } cases[] = {
        {false, 3, 7, 0, kEsc + "[0m" + kEsc + "[0;36;40m", 0x03},
        {false, 12, 7, 1, kEsc + "[1;31;44m", 0x1C},
        {true, 4, 14, 0, kEsc + "[0m" + kEsc + "[1;33;41m", 0x4E},
        {false, 16, 7, 0, "", 0x07},
        {true, 8, 7, 0, "", 0x07},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.colour));
        link.sent.clear();
        Door.CurFore = c.curFore;
        Door.CurBack = c.curBack;
        ConAttr(static_cast<uint8_t>(c.curBack << 4 | c.curFore));
        if (c.back)
            SetBack(c.colour);
        else
            SetFore(c.colour);
        EXPECT_EQ(link.sent, c.sent);
        EXPECT_EQ(ConGetAttr(), c.attr);
        EXPECT_EQ(Row(1), "");  // never on the local screen
        EXPECT_FALSE(Door.RemoteOnly);
    }
}

TEST_F(OutputTest, ColoursDoNothingWithoutAnsi) {
    Door.AnsiEnabled = false;
    SetFore(3);
    SetBack(2);
    EXPECT_EQ(link.sent, "");
    EXPECT_EQ(Door.CurFore, 7);
    EXPECT_EQ(Door.CurBack, 0);
    EXPECT_EQ(ConGetAttr(), 7);
}

TEST_F(OutputTest, ClearScreenGoesToEveryCallerClearEolToAnsiOnly) {
    Door.AnsiEnabled = false;
    ConWrite("local text");
    ClearScreen();
    EXPECT_EQ(link.sent, kEsc + "[2J");
    EXPECT_EQ(Row(1), "");
    link.sent.clear();
    ConWrite("abc");
    ConGoto(2, 1);
    ClearEol();
    EXPECT_EQ(Row(1), "a");
    EXPECT_EQ(link.sent, "");
    Door.AnsiEnabled = true;
    ClearEol();
    EXPECT_EQ(link.sent, kEsc + "[K");
    // An ANSI caller's cursor is homed after the clear, as ANSI.SYS does.
    link.sent.clear();
    ClearScreen();
    EXPECT_EQ(link.sent, kEsc + "[2J" + kEsc + "[H");
}

TEST_F(OutputTest, MoveCursorCases) {
    MoveCursor(1, 2);
    EXPECT_EQ(link.sent, kEsc + "[2;1H");
    EXPECT_EQ(CursorRowAbs(), 2);

    link.sent.clear();
    Door.Remote = false;
    MoveCursor(30, 5);
    EXPECT_EQ(link.sent, "");
    EXPECT_EQ(CursorCol(), 30);

    struct Case {
        int fromCol, fromRow, toCol, toRow;
        std::string sent;
        int endCol, endRow;
    } plain[] = {
        {1, 1, 10, 3, "\n\n" + std::string(9, ' '), 10, 3},
        {40, 22, 1, 2, std::string(39, '\b'), 1, 22},
        {7, 7, 7, 7, "", 7, 7},
    };
    Door.Remote = true;
    Door.AnsiEnabled = false;
    for (const Case& c : plain) {
        ConGoto(c.fromCol, c.fromRow);
        link.sent.clear();
        MoveCursor(static_cast<uint8_t>(c.toCol), static_cast<uint8_t>(c.toRow));
        EXPECT_EQ(link.sent, c.sent);
        EXPECT_EQ(CursorCol(), c.endCol);
        EXPECT_EQ(CursorRowAbs(), c.endRow);
    }
}

TEST_F(OutputTest, EveryCharacterIsPrecededByACarrierTest) {
    SendString("ab");
    EXPECT_EQ(link.Functions(), "STST");
    EXPECT_EQ(Row(1), "ab");
    link.log.clear();
    Door.Remote = false;
    SendString("cd");
    EXPECT_TRUE(link.log.empty());
    Door.RemoteOnly = true;
    SendString("ef");
    EXPECT_EQ(Row(1), "abcd");
}

TEST_F(OutputTest, CarrierLostInTheMiddleOfAString) {
    link.dropAfterTransmits = 3;
    music.playing = true;
    EXPECT_EQ(RunToEnd([] { SendString("hello"); }), 0);
    EXPECT_EQ(link.sent, "hel");
    EXPECT_EQ(Row(1), "hel");
    EXPECT_EQ(Row(2), "Carrier lost, returning to board...");
    EXPECT_FALSE(music.playing);
}

TEST_F(OutputTest, HelpersNumStrAndReplicate) {
    EXPECT_TRUE(NumStr(0).Equals("0"));
    EXPECT_TRUE(NumStr(-2147483647 - 1).Equals("-2147483648"));
    EXPECT_TRUE(NumStr(255).Equals("255"));
    EXPECT_TRUE(Replicate('x', 0).Empty());
    EXPECT_EQ(Replicate(' ', 255).Length(), 255);
}

TEST_F(OutputTest, SendLineCountsAndEmptyLineIsCrLf) {
    SendLine("");
    EXPECT_EQ(link.sent, "\r\n");
    EXPECT_EQ(Door.MoreLines, 0);  // counting is off until SetupMore
    SetupMore(24, 7);
    SendLine("");
    EXPECT_EQ(Door.MoreLines, 1);
}

TEST_F(OutputTest, MorePromptAfterEveryPageOf24Lines) {
    SetupMore(24, 7);
    Door.CurFore = 11;
    Door.CurBack = 2;
    int prompts = 0;
    // Each time the prompt polls, the caller answers with a key it ignores
    // and then an accepted one.
    link.onStatus = [&] {
        const std::string prompt = "More [Y/n]";
        if (Door.MoreWaiting && link.input.empty() && link.sent.size() >= prompt.size() &&
            link.sent.compare(link.sent.size() - prompt.size(), prompt.size(), prompt) == 0) {
            ++prompts;
            link.Send(prompts == 1 ? "xy" : "\r");
        }
    };
    Door.Remote = true;
    for (int i = 1; i <= 48; ++i) {
        SendLine("line");
        if (i == 23) {
            EXPECT_EQ(prompts, 0);
        }
        if (i == 24 || i == 48) {
            EXPECT_EQ(prompts, i / 24) << i;
        }
    }
    EXPECT_EQ(prompts, 2);
    EXPECT_EQ(Door.MoreLines, 0);
    EXPECT_EQ(Door.CurFore, 11);
    EXPECT_EQ(Door.CurBack, 2);
    // The prompt's ten columns are blank again and the cursor stands there.
    EXPECT_EQ(ConColumn(), 1);
    EXPECT_EQ(Row(CursorRowAbs()), "");
    // The caller saw the prompt and its erasure.
    std::string erase = std::string(10, '\b') + std::string(10, ' ') + std::string(10, '\b');
    EXPECT_NE(link.sent.find("More [Y/n]"), std::string::npos);
    EXPECT_NE(link.sent.find(erase), std::string::npos);
}

TEST_F(OutputTest, MorePromptTakesOnlyYesNoAndEnter) {
    struct Case {
        std::string keys;
        size_t taken;  // keys read before the prompt closed
    } cases[] = {
        {"y", 1}, {"n", 1}, {"Y", 1}, {"N", 1}, {"\r", 1},
        {"\x1B q\xFF" "Y", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        link.input.clear();
        link.Send(c.keys + "zzz");
        MorePrompt();
        EXPECT_EQ(link.input.size(), 3u + c.keys.size() - c.taken);
    }
}

TEST_F(OutputTest, NoSecondPromptOpensInsideAWaitingOne) {
    SetupMore(24, 7);
    // While the prompt waits, 300 idle warnings' worth of lines arrive.
    int waits = 0;
    waiter.onWait = [&] {
        if (++waits <= 300) {
            SendLine("warning");
        } else {
            link.Send("y");
        }
    };
    Door.MoreLines = 23;
    SendLine("last of the page");
    EXPECT_GT(waits, 300);
    EXPECT_EQ(Door.MoreLines, 0);
}

}  // namespace
}  // namespace tarnix::test
