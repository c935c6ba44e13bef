// What every protocol fuzz target checks: a byte stream fed in two pieces
// (so a frame split across reads is covered), split into frames, each frame
// that decodes in this direction encoded again and decoded the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "protocol/protocol.h"

inline int RoundTripStream(const uint8_t* data, size_t size, tarnix::proto::Direction direction) {
    using namespace tarnix::proto;
    FrameReader reader;
    const size_t half = size / 2;
    for (int piece = 0; piece < 2; ++piece) {
        reader.Feed(piece == 0 ? std::span<const uint8_t>(data, half)
                               : std::span<const uint8_t>(data + half, size - half));
        std::span<const uint8_t> frame;
        while (reader.Next(frame)) {
            Message m;
            if (Decode(frame, direction, m) != DecodeError::None) continue;
            Bytes again;
            if (!Encode(m, again)) std::abort();
            Message back;
            if (Decode(again, direction, back) != DecodeError::None || !(back == m)) std::abort();
            if (auto* cells = std::get_if<Cells>(&m)) {
                Screen s;
                Apply(s, *cells);
            }
        }
    }
    return 0;
}
