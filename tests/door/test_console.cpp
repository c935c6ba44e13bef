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

// The door's screen goes over the terminal's: every cell is the terminal's
// until the door writes it, and a scroll never leaves a cell the door wrote
// marked as the terminal's (its text would stay standing there).
TEST_F(ConsoleTest, CellsTheDoorNeverWroteStayTheTerminals) {
    const ScreenImage& s = ConScreen();
    for (int r = 0; r < kScreenRows; ++r)
        for (int c = 0; c < kScreenCols; ++c) ASSERT_TRUE(s.untouched[r][c]) << r << "," << c;
    ConWindow(1, 1, 80, 3);
    ConWrite("ab");
    ConGoto(1, 3);
    ConWrite("xyz");
    EXPECT_FALSE(s.untouched[0][0]);
    EXPECT_FALSE(s.untouched[0][1]);
    EXPECT_TRUE(s.untouched[0][2]);
    EXPECT_TRUE(s.untouched[1][0]);
    ConWriteChar(10);  // row 3 is the window's last: it scrolls
    // Row 1: where "ab" stood the door's blank from row 2, the rest the
    // terminal's; row 2: "xyz" and the terminal's; row 3: the door's blank.
    EXPECT_FALSE(s.untouched[0][0]);
    EXPECT_FALSE(s.untouched[0][1]);
    EXPECT_TRUE(s.untouched[0][2]);
    EXPECT_EQ(Row(2), "xyz");
    EXPECT_FALSE(s.untouched[1][2]);
    EXPECT_TRUE(s.untouched[1][3]);
    for (int c = 0; c < kScreenCols; ++c) EXPECT_FALSE(s.untouched[2][c]) << c;
    EXPECT_TRUE(s.untouched[3][0]);  // outside the window: never moved
    ConGoto(5, 1);
    ConClearEol();
    for (int c = 4; c < kScreenCols; ++c) EXPECT_FALSE(s.untouched[0][c]) << c;
    EXPECT_TRUE(s.untouched[0][3]);
}

// The cursor starts where the terminal had it, within the 80 x 25; where
// the terminal did not say, at the top left.
TEST_F(ConsoleTest, CursorStartsWhereTheTerminalHadIt) {
    struct Case {
        int col, row;          // the terminal's, 0-based; -1 unknown
        int wantCol, wantRow;  // the door's, 1-based
    } cases[] = {{4, 9, 5, 10}, {-1, -1, 1, 1}, {120, 40, 80, 25}, {0, 24, 1, 25}};
    for (const Case& c : cases) {
        console.startCol = c.col;
        console.startRow = c.row;
        ConInit();
        EXPECT_EQ(ConColumn(), c.wantCol) << c.col << "," << c.row;
        EXPECT_EQ(ConRow(), c.wantRow) << c.col << "," << c.row;
    }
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
