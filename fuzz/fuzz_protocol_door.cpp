// The service's side: a byte stream from a door, split into frames and
// decoded, each decoded message encoded again and decoded the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "protocol/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnix::proto;
    FrameReader reader;
    // Fed in two pieces, so a frame split across reads is covered.
    const size_t half = size / 2;
    for (int piece = 0; piece < 2; ++piece) {
        reader.Feed(piece == 0 ? std::span<const uint8_t>(data, half)
                               : std::span<const uint8_t>(data + half, size - half));
        std::span<const uint8_t> frame;
        while (reader.Next(frame)) {
            Message m;
            if (Decode(frame, Direction::DoorToService, m) != DecodeError::None) continue;
            Bytes again;
            if (!Encode(m, again)) std::abort();
            Message back;
            if (Decode(again, Direction::DoorToService, back) != DecodeError::None || !(back == m))
                std::abort();
            if (auto* cells = std::get_if<Cells>(&m)) {
                Screen s;
                Apply(s, *cells);
            }
        }
    }
    return 0;
}
