// Scripted chats: keys from both sides fed one at a time, each when the
// chat finds nothing waiting, so their order is the script's.
#pragma once

#include <string>
#include <vector>

#include "chat/chat_mode.h"
#include "door/console.h"
#include "door/door_state.h"
#include "door/input.h"
#include "support/fakes.h"

namespace tarnix::test {

struct ChatEvent {
    bool local;
    KeyEvent key;
    int hour = -1, minute = -1;  // set the clock before the key, when given
};

class ChatTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        CallerOnLine();
        Door.StatusDirty = false;
        waiter.onWait = [this] { Next(); };
    }
    void Sysop(const std::string& text) {
        for (unsigned char c : text) script.push_back({true, {KeyEvent::Char, c}});
    }
    void Caller(const std::string& text) {
        for (unsigned char c : text) script.push_back({false, {KeyEvent::Char, c}});
    }
    void SysopScan(uint8_t scan) { script.push_back({true, {KeyEvent::Extended, scan}}); }
    void At(int hour, int minute) {
        script.push_back({true, {KeyEvent::Char, 0}, hour, minute});
    }
    void Next() {
        if (!console.keys.empty() || !link.input.empty() || ConKeyWaiting()) return;
        while (pos < script.size()) {
            const ChatEvent& e = script[pos++];
            if (e.hour >= 0) {
                // The time moves on; the minute clock is kept out of it.
                clock.Set(e.hour, e.minute);
                Door.ClockMinute = static_cast<uint8_t>(e.minute);
                Door.IdleSinceMinute = static_cast<uint8_t>(e.minute);
                continue;
            }
            if (e.local)
                console.keys.push_back(e.key);
            else
                link.input.push_back(e.key.code);
            return;
        }
        throw ProgramEnded{-3};  // the script ran out and the chat still waits
    }
    // Runs the chat as Alt-C does; -1 when it returned normally.
    int Chat(bool split = true, bool charge = true) {
        return RunToEnd([&] { ChatMode(split, charge); });
    }

    std::vector<ChatEvent> script;
    size_t pos = 0;
};

}  // namespace tarnix::test
