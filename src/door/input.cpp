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

namespace {

// An input loop shows the screen before each wait; one that always finds a
// key (a caller flooding a chat) never waits, so the poll shows it too, at
// least this often.
constexpr int64_t kShowEveryUs = 20000;
int64_t gShownUs = 0;

}  // namespace

bool PollInput() {
    bool waiting = ConKeyWaiting();
    if (!waiting) waiting = RemoteCharReady();
    MinuteTick(waiting);
    DrawStatusLine();
    ShowIdleWarning();
    if (waiting && Host().waiter) {
        const int64_t now = MonotonicUs();
        if (now - gShownUs >= kShowEveryUs || now < gShownUs) {
            gShownUs = now;
            ConPresent();
        }
    }
    return waiting;
}

bool SysopHotKeyWaiting() {
    uint8_t scan = 0;
    if (!Door.SysopKeys || !ConExtendedKeyNext(scan)) return false;
    return scan == kScanAltC || scan == kScanAltH || scan == kScanAltJ;
}

uint8_t GetKey() {
    // The caller's byte comes first, but never forever: after a run of
    // kFairCallerRun of them, a local key that waits is taken next, so a
    // flooding caller cannot keep ESC, the hot keys or Ctrl-C from acting.
    bool localTurn = false;
    if (Door.CallerRun >= kFairCallerRun) {
        Door.CallerRun = 0;
        localTurn = ConKeyWaiting();
    }
    if (!localTurn && Door.Remote && RemoteCharReady()) {
        uint8_t ch = ReceiveChar();
        Door.LastKeyLocal = false;
        ++Door.CallerRun;
        return ch;
    }
    Door.CallerRun = 0;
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
    // A signal that ended the shell ends the door now, with its own code.
    HandleHostSignals();
    ConCheckBreak();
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
    // The wait sends what the link holds first; on a full line that send
    // may have been cut short by the sysop's keys.
    if (Host().link && Host().link->Interrupted()) ActOnLinkInterrupt();
}

void ActOnLinkInterrupt() {
    HandleHostSignals();
    ConPumpKeys();
    ConCheckBreak();
    if (ConTakeExtendedKey(kScanAltH)) HangUp();
}

void WaitForInputUntil(int64_t deadlineUs, bool watchLink) {
    ConPresent();
    if (Host().waiter) Host().waiter->WaitUntil(deadlineUs, watchLink && Door.Remote);
    HandleHostSignals();
    if (Host().link && Host().link->Interrupted()) ActOnLinkInterrupt();
}

int64_t MonotonicUs() { return Host().waiter ? Host().waiter->NowUs() : 0; }

}  // namespace tarnix
