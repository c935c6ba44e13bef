#include "chat/split_chat.h"

#include "door/console.h"
#include "door/door_state.h"
#include "door/fossil.h"
#include "door/input.h"
#include "door/output.h"

namespace tarnix {

const char kChatHelpLine[] = "Press Ctrl + R to re-draw screen and Ctrl + W to clear your screen";

namespace {

constexpr uint8_t kCtrlR = 0x12;
constexpr uint8_t kCtrlW = 0x17;
constexpr uint8_t kCtrlY = 0x19;

void InitWindow(ChatWindow& w, uint8_t firstRow) {
    w = ChatWindow{};
    w.FirstRow = firstRow;
    w.LastRow = static_cast<uint8_t>(firstRow + 9);
    w.Row = firstRow;
}

uint8_t TypingColumn(const ChatWindow& w) {
    return static_cast<uint8_t>(w.Line(w.Row).Length() + 1);
}

void DrawFrame(const ChatState&) {
    SetFore(15);
    SetBack(1);
    ClearEol();
    SendChar(' ');
    SendString(Door.SysopName);
    MoveCursor(1, 12);
    ClearEol();
    SendChar(' ');
    SendString(Door.UserName);
    MoveCursor(1, 23);
    ClearEol();
    SetFore(14);
    SendString(kChatHelpLine);
}

// A redrawn row starts at column 1 of its own row. A full row already ends
// at the start of the next one, so it gets no line end of its own: a line
// end after it would push the rows below down and, on row 21, scroll the
// whole chat screen.
void SendChatRow(const ChatWindow& w, int row) {
    const Text<80>& line = w.Line(row);
    MoveCursor(1, static_cast<uint8_t>(row));
    if (line.Length() < 80) {
        SendLine(line);
    } else {
        SendString(line);
        if (Door.MoreEnabled) CountMoreLine();
    }
}

void ConChatRow(const ChatWindow& w, int row) {
    const Text<80>& line = w.Line(row);
    ConGoto(1, row);
    if (line.Length() < 80)
        ConWriteLine(line);
    else
        ConWrite(line);
}

void TypeChar(ChatWindow& w, uint8_t ch) {
    Text<80>& line = w.Line(w.Row);
    line.Append(ch);
    SendChar(ch);
    if (line.Length() == 80) {
        AdvanceRow(w);
        if (w.Line(w.Row - 1).At(80) > 32) CarryWord(w);
    }
}

void Backspace(ChatWindow& w) {
    if (w.Line(w.Row).Empty() && w.Row > w.FirstRow) {
        --w.Row;
        Text<80>& line = w.Line(w.Row);
        int n = line.Length();
        if (n == 80) {
            MoveCursor(80, w.Row);
            SendChar(' ');
            MoveCursor(80, w.Row);
            line.RemoveLast();
        } else {
            MoveCursor(static_cast<uint8_t>(n + 1), w.Row);
            line.RemoveLast();
            SendString("\b \b");
        }
    } else if (!w.Line(w.Row).Empty()) {
        w.Line(w.Row).RemoveLast();
        SendString("\b \b");
    }
}

}  // namespace

void InitChatWindows(ChatState& chat) {
    InitWindow(chat.SysopWindow, 2);
    InitWindow(chat.CallerWindow, 13);
}

void AdvanceRow(ChatWindow& w) {
    if (w.Row == w.LastRow)
        ScrollWindow(w);
    else
        ++w.Row;
}

void ScrollWindow(ChatWindow& w) {
    int f = w.FirstRow, l = w.LastRow, k = f + 5;
    for (int r = f; r <= f + 4; ++r) w.Line(r) = w.Line(r + 5);
    for (int r = k; r <= l; ++r) w.Line(r).Clear();
    for (int r = l; r >= f; --r) {
        MoveCursor(1, static_cast<uint8_t>(r));
        ClearEol();
        if (r < k) SendLine(w.Line(r));
    }
    w.Row = static_cast<uint8_t>(k);
}

void CarryWord(ChatWindow& w) {
    int p = w.Row - 1;
    Text<80>& full = w.Line(p);
    int b = 80;
    while (b > 1 && full.At(b) != ' ') --b;
    if (b == 1) return;
    w.Line(w.Row).AssignRange(full, b + 1, 80);
    full.Truncate(b - 1);
    MoveCursor(static_cast<uint8_t>(b), static_cast<uint8_t>(p));
    SendString(Replicate(' ', static_cast<uint8_t>(81 - b)));
    MoveCursor(1, w.Row);
    SendString(w.Line(w.Row));
}

void ClearWindow(ChatWindow& w) {
    for (auto& line : w.Lines) line.Clear();
    for (int r = w.LastRow; r >= w.FirstRow; --r) {
        MoveCursor(1, static_cast<uint8_t>(r));
        ClearEol();
    }
    w.Row = w.FirstRow;
}

void RedrawChat(const ChatState& chat, bool localOnly) {
    const ChatWindow& sysop = chat.SysopWindow;
    const ChatWindow& caller = chat.CallerWindow;
    if (!localOnly) {
        ClearScreen();
        DrawFrame(chat);
        SetBack(0);
        MoveCursor(1, 2);
        SetFore(14);
        MoveCursor(1, 2);
        for (int r = 2; r <= sysop.Row; ++r) SendChatRow(sysop, r);
        SetFore(3);
        MoveCursor(1, 13);
        for (int r = 13; r <= caller.Row; ++r) SendChatRow(caller, r);
        MoveCursor(TypingColumn(caller), caller.Row);
        return;
    }
    Door.RemoteOnly = true;
    ConClear();
    ConFore(15);
    ConBack(1);
    ConClearEol();
    ConWriteChar(' ');
    ConWrite(Door.SysopName);
    ConGoto(1, 12);
    ConClearEol();
    ConWriteChar(' ');
    ConWrite(Door.UserName);
    ConGoto(1, 23);
    ConClearEol();
    ConFore(14);
    ConWrite(kChatHelpLine);
    ConBack(0);
    ConGoto(1, 2);
    ConFore(14);
    ConGoto(1, 2);
    for (int r = 2; r <= sysop.Row; ++r) ConChatRow(sysop, r);
    ConFore(3);
    ConGoto(1, 13);
    for (int r = 13; r <= caller.Row; ++r) ConChatRow(caller, r);
    Door.RemoteOnly = false;
    MoveCursor(TypingColumn(sysop), sysop.Row);
}

void SplitChat(ChatState& chat) {
    SetBack(0);
    ClearScreen();
    DrawFrame(chat);
    SetBack(0);
    MoveCursor(1, 2);
    InitChatWindows(chat);
    Door.SysopKeys = false;
    do {
        if (!PollInput()) {
            WaitForInput();
            continue;
        }
        chat.ChatKey = GetKey();
        bool local = Door.LastKeyLocal;
        ChatWindow& w = local ? chat.SysopWindow : chat.CallerWindow;
        uint8_t colour = local ? chat.SysopColour : chat.CallerColour;
        if (chat.ChatKey == 0 && local) {
            chat.ChatKey = ConReadKey();
            if (chat.ChatKey == kScanAltH) HangUp();
            if (chat.ChatKey == kScanAltJ) {
                DosShell();
                RedrawChat(chat, true);
            }
            continue;
        }
        if (Door.CurFore != colour) SetFore(colour);
        if (!(CursorColumn() == TypingColumn(w) && CursorRow() == w.Row))
            MoveCursor(TypingColumn(w), w.Row);
        uint8_t key = chat.ChatKey;
        if (key == 8) {
            Backspace(w);
        } else if (key == 0) {
            chat.ChatKey = 255;  // a caller's NUL
        } else if (key >= 28 && key <= 254) {
            TypeChar(w, key);
        } else if (key == 13) {
            AdvanceRow(w);
            MoveCursor(1, w.Row);
        } else if (key == kCtrlR) {
            RedrawChat(chat, local);
        } else if (key == kCtrlW) {
            ClearWindow(w);
        } else if (key == kCtrlY) {
            w.Line(w.Row).Clear();
            MoveCursor(1, w.Row);
            ClearEol();
        } else if (key == 27 && !local) {
            chat.ChatKey = 255;
        }
    } while (chat.ChatKey != 27);
}

}  // namespace tarnix
