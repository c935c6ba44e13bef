// Keys from both sides into GetKey and both chats. The first byte picks the
// chat and the caller's terminal; then each byte pair is one key: the first
// byte's low bit the side, bit 1 an extended local key, the second the code.
// The windows' invariants are checked after every key.
#include <cstddef>
#include <cstdint>

#include "chat/chat_mode.h"
#include "chat/split_chat.h"
#include "door/input.h"
#include "door/output.h"
#include "fuzz_host.h"

using namespace tarnix;

namespace {

void CheckWindow(const ChatWindow& w) {
    if (w.FirstRow == 0) return;  // a line chat
    if (w.Row < w.FirstRow || w.Row > w.LastRow) __builtin_trap();
    if (w.Line(w.Row).Length() >= 80) __builtin_trap();
    for (int r = w.Row + 1; r <= w.LastRow; ++r)
        if (w.Line(r).Length() != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    fuzz::FuzzHost host;
    uint8_t mode = data[0];
    Door.Remote = true;
    Door.AnsiEnabled = (mode & 1) != 0;
    if (mode & 4) SetupMore(24, 7);
    size_t pos = 1;
    ChatState chat;
    host.waiter.onWait = [&] {
        CheckWindow(chat.SysopWindow);
        CheckWindow(chat.CallerWindow);
        if (pos + 1 >= size) throw fuzz::ProgramEnded{-1};
        uint8_t how = data[pos], code = data[pos + 1];
        pos += 2;
        if ((how & 1) == 0)
            host.link.input.push_back(code);
        else if (how & 2)
            host.console.Extended(code == 0x23 && (how & 4) == 0 ? 0x3B : code);
        else
            host.console.keys.push_back(KeyEvent{KeyEvent::Char, code});
    };
    try {
        if (mode & 2) {
            SplitChat(chat);
        } else {
            // Through the page's own read, so Alt-C nests chats.
            for (;;) {
                if (PollInput())
                    GetKey();
                else
                    WaitForInput();
            }
        }
    } catch (const fuzz::ProgramEnded&) {
    }
    return 0;
}
