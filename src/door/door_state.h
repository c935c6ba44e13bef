// DoorState: the one record of door-wide state, filled once by DoorInit.
// Every part of the door reads and writes its fields directly.
#pragma once

#include <cstdint>

#include "door/text.h"

namespace tarnix {

struct DoorState {
    // The link.
    uint8_t ComPort = 0;
    uint16_t BaudRate = 0;
    bool Remote = false;
    // The caller record (CallerInfo): UserName, UserLocation, MinutesLeft
    // and AnsiEnabled, cleared together by ClearCallerInfo.
    Text<35> UserName;
    Text<25> UserLocation;
    uint16_t MinutesLeft = 0;
    bool AnsiEnabled = false;
    // Colours and the output switch.
    uint8_t CurFore = 0;
    uint8_t CurBack = 0;
    bool RemoteOnly = false;
    Str255 SysopName;
    // Status area, idle watchdog, keys.
    bool StatusDirty = false;
    bool IdleWarning = false;
    bool LastKeyLocal = false;
    uint8_t LocalPageKey = 0;
    bool SysopKeys = true;
    // More prompt.
    bool MoreEnabled = false;
    uint8_t MoreLines = 0;
    uint8_t MorePageLength = 0;
    uint8_t MoreColour = 0;
    // Minute clock (minute of the hour, 0-59).
    uint8_t IdleSinceMinute = 0;
    uint8_t ClockMinute = 0;
    // A more prompt is waiting for its answer: no second one opens inside it.
    bool MoreWaiting = false;
};

// The one instance of the run.
extern DoorState Door;

// Set the door defaults and read the clock; once, at program start.
void DoorInit();
// Set ClockMinute and IdleSinceMinute to the current minute.
void StartClock();
// UserName and UserLocation empty, MinutesLeft 0, AnsiEnabled false.
void ClearCallerInfo();
// Back to the state of program start (tests run many doors in one process).
void DoorReset();

}  // namespace tarnix
