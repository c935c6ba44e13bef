// The door's side: a byte stream from the service, split into frames and
// decoded the way the door's console link takes keys, frame requests, the
// service's word on whether its sound is wanted, its notices, and quick
// messages for the caller (which reach the caller's screen: printable and
// one row at most).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "protocol/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnix::proto;
    FrameReader reader;
    const size_t half = size / 2;
    for (int piece = 0; piece < 2; ++piece) {
        reader.Feed(piece == 0 ? std::span<const uint8_t>(data, half)
                               : std::span<const uint8_t>(data + half, size - half));
        std::span<const uint8_t> frame;
        while (reader.Next(frame)) {
            Message m;
            if (Decode(frame, Direction::ServiceToDoor, m) != DecodeError::None) continue;
            if (!std::holds_alternative<Key>(m) && !std::holds_alternative<RequestFrame>(m) &&
                !std::holds_alternative<AudioWanted>(m) && !std::holds_alternative<DoorNotice>(m) &&
                !std::holds_alternative<CallerMessage>(m))
                std::abort();
            if (auto* w = std::get_if<AudioWanted>(&m); w && w->on > 1) std::abort();
            if (auto* n = std::get_if<DoorNotice>(&m); n && (n->refused > 1 || n->text.size() > kMaxText))
                std::abort();
            if (auto* c = std::get_if<CallerMessage>(&m)) {
                if (c->text.empty() || c->text.size() > kMaxCallerMessage) std::abort();
                for (char ch : c->text)
                    if (!PrintableCp437(static_cast<uint8_t>(ch))) std::abort();
            }
        }
    }
    return 0;
}
