// The local console: window, cursor, attribute, ConWrite's controls and
// scrolling inside the window only, and the keyboard's pending scan code.
#include "door/console.h"

#include "support/fakes.h"

namespace tarnix::test {
namespace {

using ConsoleTest = DoorTest;

TEST_F(ConsoleTest, WritesWrapAtTheRightEdgeAndScrollOnlyTheWindow) {
    ConGoto(1, 24);
    ConWrite("status stays");
    ConWindow(1, 1, 80, 23);
    ConGoto(1, 1);
    ConWrite("first row");
    ConGoto(75, 23);
    ConWrite("ABCDEFGH");  // six fill row 23; the last two scroll the window
    EXPECT_EQ(Row(22), std::string(74, ' ') + "ABCDEF");
    EXPECT_EQ(Row(23), "GH");
    EXPECT_EQ(Row(24), "status stays");
    EXPECT_EQ(Row(1), "");  // "first row" scrolled away
    EXPECT_EQ(ConColumn(), 3);
    EXPECT_EQ(ConRow(), 23);
}

TEST_F(ConsoleTest, ControlBytesActAndOthersShowTheirGlyph) {
    ConWrite("abc\bX");
    EXPECT_EQ(Row(1), "abX");
    ConWriteChar(13);
    EXPECT_EQ(ConColumn(), 1);
    ConWriteChar(8);  // column 1: stays, erases nothing
    EXPECT_EQ(ConColumn(), 1);
    ConWriteChar(10);
    EXPECT_EQ(ConRow(), 2);
    EXPECT_EQ(ConColumn(), 1);
    ConWriteChar(7);
    EXPECT_EQ(console.beeps, 1);
    ConWriteChar(0x1B);  // ESC is a glyph here, not a control
    ConWriteChar(0x01);
    EXPECT_EQ(Row(2), "\x1B\x01");
    EXPECT_EQ(Row(1), "abX");
}

TEST_F(ConsoleTest, WindowPositionsAreRelative) {
    ConWindow(1, 24, 80, 25);
    EXPECT_EQ(ConRow(), 1);
    EXPECT_EQ(CursorRowAbs(), 24);
    ConGoto(1, 2);
    EXPECT_EQ(CursorRowAbs(), 25);
    ConGoto(5, 3);  // outside: cursor stays
    EXPECT_EQ(CursorRowAbs(), 25);
    EXPECT_EQ(CursorCol(), 1);
    ConWindow(0, 1, 80, 25);  // invalid: ignored
    ConWindow(10, 5, 9, 6);
    EXPECT_EQ(CursorRowAbs(), 25);
}

TEST_F(ConsoleTest, AttributeOperations) {
    ConAttr(7);
    ConFore(14);
    EXPECT_EQ(ConGetAttr(), 0x0E);
    ConBack(1);
    EXPECT_EQ(ConGetAttr(), 0x1E);
    ConDim();
    EXPECT_EQ(ConGetAttr(), 0x16);
    ConBright();
    EXPECT_EQ(ConGetAttr(), 0x1E);
    ConWrite("x");
    EXPECT_EQ(Attr(1, 1), 0x1E);
    ConGoto(1, 1);
    ConClearEol();
    EXPECT_EQ(Row(1), "");
    EXPECT_EQ(Attr(80, 1), 0x1E);
}

TEST_F(ConsoleTest, ClearFillsTheWindowOnly) {
    ConGoto(1, 24);
    ConWrite("keep");
    ConGoto(1, 3);
    ConWrite("gone");
    ConWindow(1, 1, 80, 23);
    ConGoto(4, 4);
    ConClear();
    EXPECT_EQ(Row(3), "");
    EXPECT_EQ(Row(24), "keep");
    EXPECT_EQ(ConColumn(), 1);
    EXPECT_EQ(ConRow(), 1);
}

TEST_F(ConsoleTest, ExtendedKeyLeavesItsScanCodePending) {
    EXPECT_FALSE(ConKeyWaiting());
    console.Extended(0x3B);
    console.Type("a");
    ASSERT_TRUE(ConKeyWaiting());
    EXPECT_EQ(ConReadKey(), 0);
    EXPECT_TRUE(ConKeyWaiting());
    EXPECT_EQ(ConReadKey(), 0x3B);
    EXPECT_EQ(ConReadKey(), 'a');
    EXPECT_FALSE(ConKeyWaiting());
}

TEST_F(ConsoleTest, BreakKeyEndsWith255AfterCaretC) {
    console.Type("xyz");
    console.keys.push_back(KeyEvent{KeyEvent::Break, 0});
    music.playing = true;
    EXPECT_TRUE(ConKeyWaiting());
    EXPECT_EQ(RunToEnd([] { ConReadKey(); }), 255);
    EXPECT_EQ(Row(1), "^C");
    EXPECT_EQ(CursorRowAbs(), 2);
    EXPECT_FALSE(music.playing);
    EXPECT_FALSE(ConKeyWaiting());  // buffer emptied
}

TEST_F(ConsoleTest, BreakIsAlsoTakenByTheNextWrite) {
    console.keys.push_back(KeyEvent{KeyEvent::Break, 0});
    ConKeyWaiting();
    EXPECT_EQ(RunToEnd([] { ConWrite("text"); }), 255);
    EXPECT_EQ(Row(1), "^C");
}

TEST_F(ConsoleTest, NumbersAreDecimalWithoutBlanks) {
    ConWriteNum(0);
    ConWriteChar(' ');
    ConWriteNum(-42);
    ConWriteChar(' ');
    ConWriteNum(65535);
    EXPECT_EQ(Row(1), "0 -42 65535");
}

}  // namespace
}  // namespace tarnix::test
