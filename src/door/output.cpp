#include "door/output.h"

#include "door/console.h"
#include "door/door_state.h"
#include "door/fossil.h"
#include "door/input.h"

namespace tarnix {

const char* const AnsiForeCodes[16] = {
    "[0;30", "[0;34", "[0;32", "[0;36", "[0;31", "[0;35", "[0;33", "[0;37",
    "[1;30", "[1;34", "[1;32", "[1;36", "[1;31", "[1;35", "[1;33", "[1;37",
};

const char* const AnsiBackCodes[8] = {
    ";40m", ";44m", ";42m", ";46m", ";41m", ";45m", ";43m", ";47m",
};

namespace {

constexpr uint8_t kEsc = 0x1B;

void SendColourSequence() {
    SendChar(kEsc);
    SendString(AnsiForeCodes[Door.CurFore & 0x0F]);
    SendString(AnsiBackCodes[Door.CurBack & 0x07]);
}

void SendReset() {
    SendChar(kEsc);
    SendString("[0m");
}

void SendRepeated(uint8_t ch, int count) {
    for (int i = 0; i < count; ++i) SendChar(ch);
}

}  // namespace

void SendChar(uint8_t ch) {
    if (Door.Remote) {
        CheckCarrier();
        TransmitChar(ch);
    }
    if (!Door.RemoteOnly) ConWriteChar(ch);
}

void SendString(const char* text) {
    while (text && *text) SendChar(static_cast<uint8_t>(*text++));
}

void SendLineEnd() {
    SendChar(13);
    SendChar(10);
    if (Door.MoreEnabled) CountMoreLine();
}

void SendLine(const char* text) {
    SendString(text);
    SendLineEnd();
}

void SetFore(uint8_t colour) {
    if (colour >= 16 || !Door.AnsiEnabled) return;
    ConFore(colour);
    Door.CurFore = colour;
    Door.RemoteOnly = true;
    if (colour < 8) SendReset();
    SendColourSequence();
    Door.RemoteOnly = false;
}

void SetBack(uint8_t colour) {
    if (colour >= 8 || !Door.AnsiEnabled) return;
    ConBack(colour);
    Door.CurBack = colour;
    Door.RemoteOnly = true;
    SendReset();
    SendColourSequence();
    Door.RemoteOnly = false;
}

void ClearScreen() {
    ConClear();
    Door.RemoteOnly = true;
    SendChar(kEsc);
    SendString("[2J");
    // ANSI.SYS homes the cursor on a clear, xterm-like terminals do not:
    // an ANSI caller is told to home it, so the next text lands at the top
    // left on the caller's screen as it does on the local one.
    if (Door.AnsiEnabled) {
        SendChar(kEsc);
        SendString("[H");
    }
    Door.RemoteOnly = false;
}

void ClearEol() {
    ConClearEol();
    Door.RemoteOnly = true;
    if (Door.AnsiEnabled) {
        SendChar(kEsc);
        SendString("[K");
    }
    Door.RemoteOnly = false;
}

void MoveCursor(uint8_t col, uint8_t row) {
    if (!Door.Remote) {
        ConGoto(col, row);
        return;
    }
    if (Door.AnsiEnabled) {
        ConGoto(col, row);
        Door.RemoteOnly = true;
        SendChar(kEsc);
        SendChar('[');
        SendString(NumStr(row));
        SendChar(';');
        SendString(NumStr(col));
        SendChar('H');
        Door.RemoteOnly = false;
        return;
    }
    // A plain terminal: the local cursor stands for the caller's, and both
    // move alike under the same characters. The row never goes up.
    if (CursorRow() < row) SendRepeated(10, row - CursorRow());
    if (CursorColumn() < col) SendRepeated(' ', col - CursorColumn());
    if (CursorColumn() > col) SendRepeated(8, CursorColumn() - col);
}

uint8_t CursorColumn() { return ConColumn(); }
uint8_t CursorRow() { return ConRow(); }

Str255 NumStr(int32_t value) {
    char buf[12];
    int n = 0;
    int64_t v = value;
    bool neg = v < 0;
    if (neg) v = -v;
    do {
        buf[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    Str255 out;
    if (neg) out.Append('-');
    while (n > 0) out.Append(static_cast<uint8_t>(buf[--n]));
    return out;
}

Str255 Replicate(uint8_t ch, uint8_t count) {
    Str255 out;
    for (int i = 0; i < count; ++i) out.Append(ch);
    return out;
}

void SetupMore(uint8_t pageLength, uint8_t colour) {
    Door.MorePageLength = pageLength;
    Door.MoreColour = colour;
    Door.MoreLines = 0;
    Door.MoreEnabled = true;
}

void CountMoreLine() {
    ++Door.MoreLines;
    // A prompt already waiting for its answer takes the lines sent meanwhile
    // (idle warnings, say) without opening a second one inside itself.
    if (Door.MoreLines == Door.MorePageLength && !Door.MoreWaiting) MorePrompt();
}

void MorePrompt() {
    uint8_t fore = Door.CurFore, back = Door.CurBack;
    SetFore(Door.MoreColour);
    SetBack(0);
    SendString("More [Y/n]");
    Door.MoreWaiting = true;
    DoorActivity before = ReportActivity(DoorActivity::MorePrompt);
    uint8_t key = 0xFF;
    do {
        if (PollInput())
            key = GetKey();
        else
            WaitForInput();
        if (key >= 'a' && key <= 'z') key = static_cast<uint8_t>(key - 32);
    } while (key != 'Y' && key != 'N' && key != 13);
    ReportActivity(before);
    Door.MoreWaiting = false;
    Door.MoreLines = 0;
    SendString(Replicate(8, 10));
    SendString(Replicate(' ', 10));
    SendString(Replicate(8, 10));
    SetFore(fore);
    SetBack(back);
}

}  // namespace tarnix
