// The one way the service writes to a peer, for doors, Unix clients and
// WebSockets alike: frames go through the bounded FrameQueue and out one
// whole frame at a time by the transport's asynchronous write. One stall
// policy for all: a write that has not finished within the stall limit
// means the peer is not reading, and its session is closed. The stall timer
// is armed when writing begins and looked at when it fires, so a busy
// session costs one timer wake per limit and an idle one none.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "service/session.h"

namespace tarnix::service {

class FrameWriter {
public:
    using Done = std::function<void(const boost::system::error_code&)>;
    // What the writer needs of its session.
    class Peer {
    public:
        virtual ~Peer() = default;
        // Start writing one whole frame; call done when it is written. The
        // session keeps itself alive until then.
        virtual void WriteFrame(const proto::Bytes& frame, Done done) = 0;
        // The session must end: queue overflow, write error or stall.
        virtual void WriterFailed(const std::string& why) = 0;
        // The queue drained after screen frames were dropped: a full
        // screen is owed.
        virtual void WriterDrained() {}
        // Everything queued has gone out.
        virtual void WriterIdle() {}
    };

    FrameWriter(boost::asio::any_io_executor ex, Peer& peer, size_t limit,
                std::chrono::milliseconds stall, std::string stallText);
    ~FrameWriter();
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    void Send(const SharedFrame& frame, Delivery kind);
    // No more writes; a write under way finishes unseen.
    void Stop();
    // Nothing queued and no write under way.
    bool Idle() const { return !writing_; }

private:
    void WriteNext();
    void Written(const boost::system::error_code& ec);
    void ArmStall(std::chrono::steady_clock::duration after);

    Peer& peer_;
    SendQueue queue_;
    boost::asio::steady_timer stallTimer_;
    std::chrono::milliseconds stall_;
    std::string stallText_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::chrono::steady_clock::time_point writeStarted_{};
    bool timerArmed_ = false;
    bool writing_ = false;
    bool stopped_ = false;
};

}  // namespace tarnix::service
