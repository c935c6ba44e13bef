// The sysop chat that Alt-C opens: its start and end, the line-by-line chat
// for any caller, and the charge of the chat's length to the caller's time.
// Each call has its own ChatState, so a chat nested in a line chat leaves
// the outer one's line as it was.
#pragma once

#include <cstdint>

#include "door/text.h"

namespace tarnix {

// One split-screen window of ten rows.
struct ChatWindow {
    uint8_t FirstRow = 0;
    uint8_t LastRow = 0;  // FirstRow + 9
    Text<80> Lines[10];
    uint8_t Row = 0;  // the row being typed on

    Text<80>& Line(int row) { return Lines[(row - FirstRow) % 10]; }
    const Text<80>& Line(int row) const { return Lines[(row - FirstRow) % 10]; }
};

struct ChatState {
    bool SplitScreen = false;
    bool ChargeChatTime = false;
    int32_t StartMinute = 0;
    int32_t EndMinute = 0;
    uint8_t SysopColour = 14;
    uint8_t CallerColour = 3;
    uint8_t ChatKey = 255;
    Text<80> LineBuffer;
    ChatWindow SysopWindow;
    ChatWindow CallerWindow;
};

void ChatMode(bool splitScreen, bool chargeChatTime);
void LineChat(ChatState& chat);
// With LineBuffer full: carry the last word to a new line. True when text
// moved (the typed character is then on the screen already).
bool WrapChatLine(ChatState& chat);

}  // namespace tarnix
