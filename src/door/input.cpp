#include "door/input.h"

#include <cstdlib>

#include "chat/chat_mode.h"
#include "door/console.h"
#include "door/door_state.h"
#include "door/fossil.h"
#include "door/output.h"
#include "door/status.h"
#include "host/host.h"
#include "sound/music.h"

namespace tarnix {

bool PollInput() {
    bool waiting = ConKeyWaiting();
    if (!waiting) waiting = RemoteCharReady();
    MinuteTick(waiting);
    DrawStatusLine();
    ShowIdleWarning();
    return waiting;
}

uint8_t GetKey() {
    if (Door.Remote && RemoteCharReady()) {
        uint8_t ch = ReceiveChar();
        Door.LastKeyLocal = false;
        return ch;
    }
    if (!ConKeyWaiting()) return kNoKey;
    uint8_t result = ConReadKey();
    if (result == 0 && Door.SysopKeys) {
        uint8_t scan = ConReadKey();
        switch (scan) {
            case kScanAltC:
                ChatMode(true, true);
                break;
            case kScanAltH:
                HangUp();
            case kScanAltJ:
                DosShell();
                break;
            default:
                break;
        }
        result = kNoKey;
    }
    Door.LastKeyLocal = true;
    return result;
}

void DosShell() {
    SetFore(15);
    SetBack(0);
    SendLine("");
    uint8_t row = ConRow();
    SendLine("Sysop is jumping to DOS, please waits...");
    ConAttr(7);
    ConClear();
    ConPresent();
    const char* interpreter = std::getenv("COMSPEC");
    if (!interpreter || !*interpreter) interpreter = std::getenv("SHELL");
    if (!interpreter || !*interpreter) interpreter = "/bin/sh";
    DoorActivity before = ReportActivity(DoorActivity::Shell);
    if (Host().shell) Host().shell->Run(interpreter);
    ReportActivity(before);
    Door.StatusDirty = true;
    DrawStatusLine();
    MoveCursor(1, row);
    SetFore(15);
    SetBack(0);
    SendLine("Sysop has returned, thank you for waiting.");
}

void HandleHostSignals() {
    if (!Host().waiter) return;
    for (;;) {
        switch (Host().waiter->TakeSignal()) {
            case HostSignal::None:
                return;
            case HostSignal::Hangup:
                // What a BBS sends its door when the caller has hung up.
                CarrierLost();
            case HostSignal::Terminate:
                MusicStop();
                EndProgram(0, EndReason::Signal);
            case HostSignal::Interrupt:
                ConQueueKey(KeyEvent{KeyEvent::Break, 0});
                break;
        }
    }
}

void WaitForInput(int ms, bool watchLink) {
    ConPresent();
    if (Host().waiter) Host().waiter->Wait(ms, watchLink && Door.Remote);
    HandleHostSignals();
}

}  // namespace tarnix
