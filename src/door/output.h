// Door output: everything the caller sees goes through SendChar, and the
// local screen shows the same. Colours, clearing and cursor moves become
// ANSI sequences for the caller only (RemoteOnly keeps them off the local
// screen, which gets the same effect through the console); for a caller
// without ANSI, cursor moves are made of LF, spaces and BS. A more prompt
// pauses long output every MorePageLength lines.
#pragma once

#include <cstdint>

#include "door/text.h"

namespace tarnix {

// Colour number to ANSI text: ESC, then the foreground entry, then the
// background entry ("[1;33" ";44m" for yellow on blue).
extern const char* const AnsiForeCodes[16];
extern const char* const AnsiBackCodes[8];

void SendChar(uint8_t ch);
void SendString(const char* text);
template <int N>
void SendString(const Text<N>& text) {
    for (int i = 1; i <= text.Length(); ++i) SendChar(text.At(i));
}
void SendLine(const char* text = "");
template <int N>
void SendLine(const Text<N>& text);

void SetFore(uint8_t colour);
void SetBack(uint8_t colour);
void ClearScreen();
void ClearEol();
void MoveCursor(uint8_t col, uint8_t row);
uint8_t CursorColumn();
uint8_t CursorRow();

Str255 NumStr(int32_t value);
Str255 Replicate(uint8_t ch, uint8_t count);

void SetupMore(uint8_t pageLength, uint8_t colour);
void CountMoreLine();
void MorePrompt();

void SendLineEnd();  // CR, LF and the line count of SendLine

template <int N>
void SendLine(const Text<N>& text) {
    SendString(text);
    SendLineEnd();
}

}  // namespace tarnix
