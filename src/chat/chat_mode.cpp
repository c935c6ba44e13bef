#include "chat/chat_mode.h"

#include "chat/split_chat.h"
#include "door/door_state.h"
#include "door/input.h"
#include "door/output.h"
#include "door/status.h"
#include "host/host.h"

namespace tarnix {

namespace {

int32_t MinuteOfDay() {
    TimeOfDay now = Host().clock ? Host().clock->Now() : TimeOfDay{};
    return now.hour * 60 + now.minute;
}

void EndChat(ChatState& chat) {
    Door.SysopKeys = true;
    SetBack(0);
    ClearScreen();
    SetFore(14);
    SendLine("Chat mode ended.");
    SendLine("");
    chat.EndMinute = MinuteOfDay();
    if (chat.ChargeChatTime) {
        // Minute-of-day values as they stand: a chat over midnight is
        // charged the whole difference.
        int32_t left = Door.MinutesLeft;
        int32_t sum = chat.EndMinute < chat.StartMinute
                          ? left + chat.EndMinute - chat.StartMinute
                          : left + chat.StartMinute - chat.EndMinute;
        Door.MinutesLeft = static_cast<uint16_t>(sum & 0xFFFF);
    }
}

}  // namespace

void ChatMode(bool splitScreen, bool chargeChatTime) {
    DoorActivity before = ReportActivity(DoorActivity::Chat);
    ChatState chat;
    chat.SplitScreen = splitScreen;
    chat.ChargeChatTime = chargeChatTime;
    chat.StartMinute = MinuteOfDay();
    Door.StatusDirty = true;
    DrawStatusLine();
    chat.SysopColour = 14;
    chat.CallerColour = 3;
    chat.ChatKey = 255;
    SetFore(14);
    SetBack(0);
    SendLine("");
    SendLine("");
    SendLine("SysOp entering chat mode...");
    if (Door.AnsiEnabled && chat.SplitScreen)
        SplitChat(chat);
    else
        LineChat(chat);
    EndChat(chat);
    ReportActivity(before);
}

void LineChat(ChatState& chat) {
    Str255 greeting("Hi there, ");
    greeting.Append(Door.UserName);
    greeting.Append(" this is your Sysop.");
    SendLine(greeting);
    chat.LineBuffer.Clear();
    do {
        if (!PollInput()) {
            WaitForInput();
            continue;
        }
        chat.ChatKey = GetKey();
        uint8_t colour = Door.LastKeyLocal ? chat.SysopColour : chat.CallerColour;
        if (Door.CurFore != colour) SetFore(colour);
        uint8_t key = chat.ChatKey;
        if (key == 8 && !chat.LineBuffer.Empty()) {
            chat.LineBuffer.RemoveLast();
            SendString("\b \b");
        } else if (key >= 32 && key <= 126 && !chat.LineBuffer.Full()) {
            chat.LineBuffer.Append(key);
            if (!(chat.LineBuffer.Full() && WrapChatLine(chat))) SendChar(key);
        } else if (key == 13) {
            SendLine("");
            chat.LineBuffer.Clear();
        }
    } while (!(chat.ChatKey == 27 && Door.LastKeyLocal));
}

bool WrapChatLine(ChatState& chat) {
    Text<80>& line = chat.LineBuffer;
    int p = 80;
    while (p > 1 && line.At(p) != ' ') --p;
    if (p == 1) return false;
    Text<80> carried;
    carried.AssignRange(line, p + 1, 80);
    line = carried;
    MoveCursor(static_cast<uint8_t>(p), CursorRow());
    SendString(Replicate(' ', static_cast<uint8_t>(81 - p)));
    SendString(line);
    return true;
}

}  // namespace tarnix
