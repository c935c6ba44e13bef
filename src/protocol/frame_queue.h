// The one send queue of every console connection: the door's link to the
// service, the service's Unix sessions and its WebSockets. Bounded in bytes;
// when the peer falls behind, screen and audio frames are dropped first
// (screens are then owed a full screen, and cell updates wait for it),
// control frames only at a larger bound. It does no I/O: the transport
// writes what Unsent() shows and says how much went with Sent(), so a
// non-blocking send and an asynchronous whole-frame write use it alike.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>

#include "protocol/protocol.h"

namespace tarnix::proto {

using SharedBytes = std::shared_ptr<const Bytes>;

// How a frame may be treated when its connection falls behind.
enum class FrameKind : uint8_t {
    Control,  // kept up to the control bound
    Screen,   // dropped when behind; a full screen is owed
    Audio,    // dropped when behind
};

class FrameQueue {
public:
    enum class Result : uint8_t { Queued, Dropped, Overflow };
    using Clock = std::chrono::steady_clock;

    // Screens and audio are dropped once limit bytes wait; control frames
    // overflow (the caller decides: close, or drop and resync) at
    // controlFactor times that.
    explicit FrameQueue(size_t limit, size_t controlFactor = 4)
        : limit_(limit), controlFactor_(controlFactor) {}

    Result Push(SharedBytes frame, FrameKind kind);
    bool Empty() const { return frames_.empty(); }
    size_t Bytes() const { return bytes_; }
    // The whole front frame, and what of it has not gone out yet.
    const proto::Bytes& Front() const { return *frames_.front(); }
    std::span<const uint8_t> Unsent() const;
    // n more bytes of the front frame went out; a finished frame leaves.
    void Sent(size_t n);
    void Pop() { Sent(Unsent().size()); }
    void Clear();

    // A screen frame was dropped since the last full screen: the peer needs
    // one once the queue has drained.
    bool NeedsResync() const { return needResync_; }
    void ResyncSent() { needResync_ = false; }
    // Frames are waiting and none has gone out for longer than limit.
    bool Stalled(Clock::time_point now, std::chrono::milliseconds limit) const;

private:
    std::deque<SharedBytes> frames_;
    size_t bytes_ = 0;
    size_t frontSent_ = 0;
    size_t limit_;
    size_t controlFactor_;
    bool needResync_ = false;
    Clock::time_point lastProgress_ = Clock::now();
};

}  // namespace tarnix::proto
