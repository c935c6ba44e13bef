// What the hub needs of a client front end (the Unix socket's sessions
// here, a WebSocket's elsewhere).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "protocol/frame_queue.h"
#include "protocol/protocol.h"

namespace tarnix::service {

// One encoded protocol frame, shared by every session it goes to.
using SharedFrame = std::shared_ptr<const proto::Bytes>;
SharedFrame MakeFrame(const proto::Message& m);

// How a frame may be treated when its session falls behind, and the queue
// every session sends through (protocol/frame_queue.h).
using Delivery = proto::FrameKind;
using SendQueue = proto::FrameQueue;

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

}  // namespace tarnix::service
