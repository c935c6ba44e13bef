// The service's side: a byte stream from a client (the terminal client,
// or a browser through the web front end).
#include "protocol_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RoundTripStream(data, size, tarnix::proto::Direction::ClientToService);
    return RoundTripStream(data, size, tarnix::proto::Direction::BrowserToService);
}
