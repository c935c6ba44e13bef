#include "door/door_state.h"

#include "host/host.h"

namespace tarnix {

DoorState Door;

void DoorReset() { Door = DoorState{}; }

void ClearCallerInfo() {
    Door.UserName.Clear();
    Door.UserLocation.Clear();
    Door.MinutesLeft = 0;
    Door.AnsiEnabled = false;
}

void StartClock() {
    uint8_t minute = Host().clock ? Host().clock->Now().minute : 0;
    Door.ClockMinute = minute;
    Door.IdleSinceMinute = minute;
}

void DoorInit() {
    Door.AnsiEnabled = false;
    Door.ComPort = 1;
    Door.CurFore = 7;
    Door.CurBack = 0;
    Door.RemoteOnly = false;
    Door.MoreEnabled = false;
    Door.MoreLines = 0;
    Door.MorePageLength = 0;
    Door.StatusDirty = true;
    Door.IdleWarning = false;
    ClearCallerInfo();
    Door.SysopName.Clear();
    StartClock();
}

}  // namespace tarnix
