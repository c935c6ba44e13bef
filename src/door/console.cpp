#include "door/console.h"

#include "sound/music.h"

namespace tarnix {

namespace {

struct Console {
    ScreenImage screen;
    int left = 1, top = 1, right = kScreenCols, bottom = kScreenRows;
    uint8_t attr = 7;
    int pendingScan = -1;
    bool breakPending = false;
    KeyEvent queue[64];
    int queueHead = 0;
    int queueCount = 0;
    // Changes to the cells and the cursor, and the count last shown.
    uint32_t changes = 1;
    uint32_t shownChanges = 0;
};

Console con;
bool hookAdded = false;

// Cursor kept absolute (1-based) in the screen image as 0-based.
int CurCol() { return con.screen.cursorCol + 1; }
int CurRow() { return con.screen.cursorRow + 1; }
void SetCur(int col, int row) {
    con.screen.cursorCol = col - 1;
    con.screen.cursorRow = row - 1;
    ++con.changes;
}

void BlankRow(int row, int fromCol, int toCol) {
    for (int c = fromCol; c <= toCol; ++c) {
        con.screen.cells[row - 1][c - 1] = ScreenCell{' ', con.attr};
        con.screen.untouched[row - 1][c - 1] = false;
    }
    ++con.changes;
}

// The terminal's own text under the window cannot be moved: a cell the
// door never wrote stays so only where the door's text does not scroll
// onto it, so no stale text of the door is left standing.
void ScrollUp() {
    for (int r = con.top; r < con.bottom; ++r)
        for (int c = con.left; c <= con.right; ++c) {
            con.screen.cells[r - 1][c - 1] = con.screen.cells[r][c - 1];
            con.screen.untouched[r - 1][c - 1] =
                con.screen.untouched[r - 1][c - 1] && con.screen.untouched[r][c - 1];
        }
    BlankRow(con.bottom, con.left, con.right);
}

void LineFeed() {
    if (CurRow() >= con.bottom)
        ScrollUp();
    else
        SetCur(CurCol(), CurRow() + 1);
}

void Push(const KeyEvent& key) {
    if (key.kind == KeyEvent::Break) {
        con.breakPending = true;
        con.queueCount = 0;
        con.pendingScan = -1;
        return;
    }
    if (con.queueCount >= 64) return;  // keyboard buffer full: key dropped
    con.queue[(con.queueHead + con.queueCount) % 64] = key;
    ++con.queueCount;
}

void Pump() {
    if (!Host().console) return;
    KeyEvent key;
    for (int i = 0; i < 64 && Host().console->PollKey(key); ++i) Push(key);
}

// Ctrl-Break: buffer emptied, "^C" and a line end, the music stopped, 255.
void CheckBreak() {
    if (!con.breakPending) return;
    con.breakPending = false;
    con.queueCount = 0;
    con.pendingScan = -1;
    MusicStop();
    ConWrite("^C");
    ConWriteLine();
    EndProgram(255, EndReason::Break);
}

void PresentHook() { ConPresent(); }

}  // namespace

void ConInit() {
    con = Console{};
    for (int r = 1; r <= kScreenRows; ++r) BlankRow(r, 1, kScreenCols);
    // The BBS's last screen stays: nothing is drawn until the door writes
    // it, and the cursor starts where the BBS left it.
    for (int r = 0; r < kScreenRows; ++r)
        for (int c = 0; c < kScreenCols; ++c) con.screen.untouched[r][c] = true;
    int col = 0, row = 0;
    if (Host().console && Host().console->StartCursor(col, row))
        SetCur(col < kScreenCols ? col + 1 : kScreenCols, row < kScreenRows ? row + 1 : kScreenRows);
    if (!hookAdded) {
        AddExitHook(PresentHook);
        hookAdded = true;
    }
}

void ConWindow(int left, int top, int right, int bottom) {
    if (left < 1 || left > right || right > kScreenCols || top < 1 || top > bottom ||
        bottom > kScreenRows)
        return;
    con.left = left;
    con.top = top;
    con.right = right;
    con.bottom = bottom;
    SetCur(left, top);
}

void ConGoto(int col, int row) {
    int x = con.left + col - 1, y = con.top + row - 1;
    if (col < 1 || row < 1 || x > con.right || y > con.bottom) return;
    SetCur(x, y);
}

uint8_t ConColumn() { return static_cast<uint8_t>(CurCol() - con.left + 1); }
uint8_t ConRow() { return static_cast<uint8_t>(CurRow() - con.top + 1); }

void ConClear() {
    for (int r = con.top; r <= con.bottom; ++r) BlankRow(r, con.left, con.right);
    SetCur(con.left, con.top);
}

void ConClearEol() {
    if (CurCol() <= con.right) BlankRow(CurRow(), CurCol(), con.right);
}

void ConFore(uint8_t colour) { con.attr = static_cast<uint8_t>((con.attr & 0x70) | (colour & 0x0F)); }
void ConBack(uint8_t colour) {
    con.attr = static_cast<uint8_t>((con.attr & 0x8F) | ((colour & 0x07) << 4));
}
void ConAttr(uint8_t attr) { con.attr = attr; }
uint8_t ConGetAttr() { return con.attr; }
void ConBright() { con.attr |= 0x08; }
void ConDim() { con.attr &= static_cast<uint8_t>(~0x08); }

void ConWriteChar(uint8_t ch) {
    CheckBreak();
    // A cursor left outside the window by a window change comes back in.
    if (CurCol() < con.left || CurCol() > con.right || CurRow() < con.top ||
        CurRow() > con.bottom)
        SetCur(con.left, con.top);
    switch (ch) {
        case 13:
            SetCur(con.left, CurRow());
            return;
        case 10:
            LineFeed();
            return;
        case 8:
            if (CurCol() > con.left) SetCur(CurCol() - 1, CurRow());
            return;
        case 7:
            if (Host().console) Host().console->Beep();
            return;
        default:
            break;
    }
    con.screen.cells[CurRow() - 1][CurCol() - 1] = ScreenCell{ch, con.attr};
    con.screen.untouched[CurRow() - 1][CurCol() - 1] = false;
    ++con.changes;
    if (CurCol() >= con.right) {
        SetCur(con.left, CurRow());
        LineFeed();
    } else {
        SetCur(CurCol() + 1, CurRow());
    }
}

void ConWrite(const char* text) {
    while (text && *text) ConWriteChar(static_cast<uint8_t>(*text++));
}

void ConWriteNum(int64_t value) {
    char buf[24];
    int n = 0;
    bool neg = value < 0;
    uint64_t v = neg ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
        buf[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (neg) ConWriteChar('-');
    while (n > 0) ConWriteChar(static_cast<uint8_t>(buf[--n]));
}

void ConWriteLine(const char* text) {
    ConWrite(text);
    ConWriteChar(13);
    ConWriteChar(10);
}

void ConWriteLineNum(int64_t value) {
    ConWriteNum(value);
    ConWriteLine();
}

bool ConKeyWaiting() {
    if (con.pendingScan >= 0 || con.queueCount > 0 || con.breakPending) return true;
    Pump();
    return con.pendingScan >= 0 || con.queueCount > 0 || con.breakPending;
}

bool ConExtendedKeyNext(uint8_t& scan) {
    if (!ConKeyWaiting() || con.breakPending || con.pendingScan >= 0 || con.queueCount == 0)
        return false;
    const KeyEvent& key = con.queue[con.queueHead];
    if (key.kind != KeyEvent::Extended) return false;
    scan = key.code;
    return true;
}

bool ConReadKeyNextIs(uint8_t ch) {
    if (!ConKeyWaiting() || con.breakPending) return false;
    if (con.pendingScan >= 0) return con.pendingScan == ch;
    if (con.queueCount == 0) return false;
    const KeyEvent& key = con.queue[con.queueHead];
    return key.kind == KeyEvent::Extended ? ch == 0 : key.code == ch;
}

uint8_t ConReadKey() {
    for (;;) {
        CheckBreak();
        if (con.pendingScan >= 0) {
            uint8_t scan = static_cast<uint8_t>(con.pendingScan);
            con.pendingScan = -1;
            return scan;
        }
        if (con.queueCount == 0) Pump();
        if (con.queueCount > 0) {
            KeyEvent key = con.queue[con.queueHead];
            con.queueHead = (con.queueHead + 1) % 64;
            --con.queueCount;
            if (key.kind == KeyEvent::Extended) {
                con.pendingScan = key.code;
                return 0;
            }
            return key.code;
        }
        if (con.breakPending) continue;
        // Nothing typed yet: show the screen and wait for the keyboard.
        ConPresent();
        if (Host().waiter)
            Host().waiter->Wait(100, false);
        else if (!Host().console)
            return 0;  // headless without a way to wait: no key can ever come
    }
}

void ConPumpKeys() { Pump(); }

void ConCheckBreak() { CheckBreak(); }

bool ConTakeExtendedKey(uint8_t scan) {
    for (int i = 0; i < con.queueCount; ++i) {
        const KeyEvent& key = con.queue[(con.queueHead + i) % 64];
        if (key.kind != KeyEvent::Extended || key.code != scan) continue;
        // The keys after it close up, in the order typed.
        for (int j = i; j + 1 < con.queueCount; ++j)
            con.queue[(con.queueHead + j) % 64] = con.queue[(con.queueHead + j + 1) % 64];
        --con.queueCount;
        return true;
    }
    return false;
}

void ConPresent() {
    if (!Host().console) return;
    // Input loops show the screen before every wait, hundreds of times a
    // second in the page: an unchanged screen is not shown again (the host
    // follows a resized terminal by itself).
    if (con.changes == con.shownChanges) return;
    con.shownChanges = con.changes;
    Host().console->Present(con.screen);
}

const ScreenImage& ConScreen() { return con.screen; }

void ConQueueKey(const KeyEvent& key) { Push(key); }

}  // namespace tarnix
