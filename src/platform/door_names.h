// The door's activities and end reasons as the console protocol numbers and
// names them. The protocol holds the one table of names; the door's log,
// its event command and its console back end all read them through here.
#pragma once

#include "host/host.h"
#include "protocol/protocol.h"

namespace tarnix {

proto::Activity ToProtocol(DoorActivity activity);
proto::EndReason ToProtocol(EndReason reason);

// "paging", "more prompt", "caller gave up", ...: the protocol's names.
const char* DoorActivityName(DoorActivity activity);
const char* EndReasonName(EndReason reason);

}  // namespace tarnix
