// The sysop's local text console: an 80 x 25 screen of code page 437 cells
// with a window, a cursor and a text attribute, and the PC keyboard with its
// pending scan code. The screen lives here, in memory; the console host
// (src/platform) only shows it and feeds keys. Nothing here reaches the
// caller.
#pragma once

#include <cstdint>

#include "door/text.h"
#include "host/host.h"

namespace tarnix {

// Blank screen over the terminal's own (every cell untouched), the cursor
// where the terminal had it, whole-screen window, attribute 7, no keys;
// registers the exit hook that shows the last screen.
void ConInit();

void ConWindow(int left, int top, int right, int bottom);
void ConGoto(int col, int row);
uint8_t ConColumn();
uint8_t ConRow();
void ConClear();
void ConClearEol();
void ConFore(uint8_t colour);
void ConBack(uint8_t colour);
void ConAttr(uint8_t attr);
uint8_t ConGetAttr();
void ConBright();
void ConDim();

void ConWriteChar(uint8_t ch);
void ConWrite(const char* text);
void ConWriteNum(int64_t value);
template <int N>
void ConWrite(const Text<N>& text) {
    for (int i = 1; i <= text.Length(); ++i) ConWriteChar(text.At(i));
}
void ConWriteLine(const char* text = "");
void ConWriteLineNum(int64_t value);
template <int N>
void ConWriteLine(const Text<N>& text) {
    ConWrite(text);
    ConWriteLine();
}

bool ConKeyWaiting();
uint8_t ConReadKey();
// Take in every key the keyboard has now, whatever is queued already.
void ConPumpKeys();
// A Ctrl-Break waiting: ended with 255 here, as the next write would.
void ConCheckBreak();
// Remove the first queued extended key with this scan code; false if none.
bool ConTakeExtendedKey(uint8_t scan);
// True when the next ConReadKey would give the leading 0 of an extended
// key; its scan code in scan. Nothing is taken.
bool ConExtendedKeyNext(uint8_t& scan);
// True when the next ConReadKey would give ch. Nothing is taken.
bool ConReadKeyNextIs(uint8_t ch);

// Host side: show the screen now; the screen itself (for tests and the
// host); a key from the keyboard (tests and fakes queue keys this way).
void ConPresent();
const ScreenImage& ConScreen();
void ConQueueKey(const KeyEvent& key);

}  // namespace tarnix
