// The caller's line through the FOSSIL driver on ComPort: the carrier test,
// one character out, one character in, and the two ends a line can bring,
// carrier loss and hang-up.
#pragma once

#include <cstdint>

#include "host/host.h"

namespace tarnix {

// Returns only while the carrier is present.
void CheckCarrier();
void TransmitChar(uint8_t ch);
// A character from the caller is waiting (false without a request when no
// caller is on line); ends the program when the carrier is gone.
bool RemoteCharReady();
uint8_t ReceiveChar();
[[noreturn]] void CarrierLost();
[[noreturn]] void HangUp(EndReason reason = EndReason::HungUp);

}  // namespace tarnix
