// The service's side: a byte stream from a door.
#include "protocol_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return RoundTripStream(data, size, tarnix::proto::Direction::DoorToService);
}
