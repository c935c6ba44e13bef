// The split-screen chat for an ANSI caller: the sysop types in rows 2-11,
// the caller in rows 13-22, each window with word carry at column 80,
// half-window scrolling, backspace into the row above, and keys to clear a
// row (Ctrl-Y), the window (Ctrl-W) and redraw the screen (Ctrl-R).
#pragma once

#include "chat/chat_mode.h"

namespace tarnix {

extern const char kChatHelpLine[];

void SplitChat(ChatState& chat);
void AdvanceRow(ChatWindow& window);
void ScrollWindow(ChatWindow& window);
void CarryWord(ChatWindow& window);
void ClearWindow(ChatWindow& window);
void RedrawChat(const ChatState& chat, bool localOnly);

// The window layout of a split chat, both windows empty.
void InitChatWindows(ChatState& chat);

}  // namespace tarnix
