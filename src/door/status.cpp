#include "door/status.h"

#include "door/console.h"
#include "door/door_state.h"
#include "door/fossil.h"
#include "door/output.h"
#include "host/host.h"

namespace tarnix {

void MinuteTick(bool keySeen) {
    uint8_t m = Host().clock ? Host().clock->Now().minute : 0;
    if (m != Door.ClockMinute) {
        Door.ClockMinute = m;
        Door.StatusDirty = true;
        --Door.MinutesLeft;
    }
    if (keySeen) {
        Door.IdleSinceMinute = m;
        return;
    }
    // Minute-of-hour numbers compared as they stand: once the hour turns,
    // the limits are not reached until m passes the idle minute again.
    if (m > Door.IdleSinceMinute + 2) Door.IdleWarning = true;
    if (m > Door.IdleSinceMinute + 3) HangUp(EndReason::Idle);
}

void DrawStatusLine() {
    if (!Door.StatusDirty) return;
    uint8_t col = ConColumn(), row = ConRow();
    ConWindow(1, 24, 80, 25);
    ConFore(14);
    ConBack(7);
    ConGoto(1, 1);
    ConWrite(Door.UserName);
    ConWrite(", From ");
    ConWrite(Door.UserLocation);
    for (int n = 64 - ConColumn(); n > 0; --n) ConWriteChar(' ');
    ConWrite("Baud: ");
    ConWriteNum(Door.BaudRate);
    ClearEol();
    ConGoto(1, 2);
    ConWrite("Time left: ");
    ConWriteNum(Door.MinutesLeft);
    ClearEol();
    ConWindow(1, 1, 80, 23);
    ConAttr(7);
    ConGoto(col, row);
    Door.StatusDirty = false;
}

void ShowIdleWarning() {
    if (!Door.IdleWarning) return;
    uint8_t fore = Door.CurFore, back = Door.CurBack;
    SetFore(12);
    SetBack(0);
    SendLine("Hello ?? Are you still there ??");
    SetFore(fore);
    SetBack(back);
    Door.IdleWarning = false;
}

}  // namespace tarnix
