// What the hub needs of a client front end (the Unix socket's sessions
// here, a WebSocket's elsewhere), and the bounded send queue they share.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "protocol/protocol.h"

namespace tarnix::service {

// One encoded protocol frame, shared by every session it goes to.
using SharedFrame = std::shared_ptr<const proto::Bytes>;
SharedFrame MakeFrame(const proto::Message& m);

// How a frame may be treated when its session falls behind.
enum class Delivery : uint8_t {
    Control,  // never dropped: when it cannot be queued the session is closed
    Screen,   // dropped when behind; the hub sends a full screen once drained
    Audio,    // dropped when behind
};

class ClientSession {
public:
    virtual ~ClientSession() = default;
    // Queue one frame, exactly as doc/PROTOCOL.md has it, for the client.
    // Never blocks.
    virtual void Deliver(const SharedFrame& frame, Delivery kind) = 0;
    // End the session; the front end tells the hub with Hub::ClientLeft.
    virtual void Close(const std::string& reason) = 0;
    // Who is on the other end, for the log ("alice (uid 1000, unix)").
    virtual std::string Who() const = 0;

    // Kept by the hub.
    proto::Role role = proto::Role::Viewer;
    bool loggedIn = false;
    int attachedNode = -1;  // the hub's key of the door attached to; -1 none
    bool wantsAudio = false;  // plays the attached node's sound (WantAudio)
};

// A byte-bounded queue of frames. Screen and audio frames are dropped once
// the queue holds more than limit bytes, control frames once it holds more
// than four times that (the session is then beyond help and is closed).
class SendQueue {
public:
    enum class Result : uint8_t { Queued, Dropped, Overflow };
    explicit SendQueue(size_t limit) : limit_(limit) {}

    Result Push(const SharedFrame& frame, Delivery kind);
    bool Empty() const { return frames_.empty(); }
    const proto::Bytes& Front() const { return *frames_.front(); }
    void Pop();
    size_t Bytes() const { return bytes_; }
    // A screen frame was dropped since the last full screen: the session
    // needs one once the queue has drained.
    bool NeedsResync() const { return needResync_; }
    void ResyncSent() { needResync_ = false; }
    // Frames are waiting and none has gone out for longer than limit.
    bool Stalled(std::chrono::steady_clock::time_point now,
                 std::chrono::milliseconds limit) const;

private:
    std::deque<SharedFrame> frames_;
    size_t bytes_ = 0;
    size_t limit_;
    bool needResync_ = false;
    std::chrono::steady_clock::time_point lastProgress_ = std::chrono::steady_clock::now();
};

}  // namespace tarnix::service
