// A client's side: a byte stream from the service (what tarnix-console and
// a browser take in).
#include "protocol_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RoundTripStream(data, size, tarnix::proto::Direction::ServiceToClient);
    return RoundTripStream(data, size, tarnix::proto::Direction::ServiceToBrowser);
}
