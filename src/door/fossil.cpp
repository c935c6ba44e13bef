#include "door/fossil.h"

#include "door/console.h"
#include "door/door_state.h"
#include "host/host.h"
#include "sound/music.h"

namespace tarnix {

namespace {
uint16_t Port() { return Door.ComPort; }
uint16_t RequestStatus() {
    return Host().link ? Host().link->RequestStatus(Port()) : 0;
}
}  // namespace

void CheckCarrier() {
    if ((RequestStatus() & kFossilCarrier) == 0) CarrierLost();
}

void TransmitChar(uint8_t ch) {
    if (Host().link) Host().link->Transmit(Port(), ch);
}

bool RemoteCharReady() {
    if (!Door.Remote) return false;
    uint16_t status = RequestStatus();
    bool waiting = (status & kFossilCharWaiting) != 0;
    if ((status & kFossilCarrier) == 0) CarrierLost();
    return waiting;
}

uint8_t ReceiveChar() {
    CheckCarrier();
    return Host().link ? Host().link->Receive(Port()) : 0;
}

void CarrierLost() {
    // On a line of its own, also when the line was cut mid-output.
    if (ConColumn() != 1) ConWriteLine();
    ConWriteLine("Carrier lost, returning to board...");
    MusicStop();
    EndProgram(0, EndReason::CarrierLost);
}

void HangUp(EndReason reason) {
    if (Host().link) Host().link->LowerDtr(Port());
    MusicStop();
    EndProgram(0, reason);
}

}  // namespace tarnix
