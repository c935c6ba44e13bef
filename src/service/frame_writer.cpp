#include "service/frame_writer.h"

#include <boost/asio/error.hpp>

namespace tarnix::service {

FrameWriter::FrameWriter(boost::asio::any_io_executor ex, Peer& peer, size_t limit,
                         std::chrono::milliseconds stall, std::string stallText)
    : peer_(peer), queue_(limit), stallTimer_(std::move(ex)), stall_(stall), stallText_(std::move(stallText)) {}

FrameWriter::~FrameWriter() { *alive_ = false; }

void FrameWriter::Send(const SharedFrame& frame, Delivery kind) {
    if (stopped_) return;
    switch (queue_.Push(frame, kind)) {
        case SendQueue::Result::Overflow: peer_.WriterFailed("send queue over its limit"); return;
        case SendQueue::Result::Dropped: return;
        case SendQueue::Result::Queued: break;
    }
    if (!writing_) WriteNext();
}

void FrameWriter::Stop() {
    stopped_ = true;
    stallTimer_.cancel();
}

void FrameWriter::WriteNext() {
    if (stopped_ || queue_.Empty()) {
        writing_ = false;
        if (!stopped_ && queue_.NeedsResync()) {
            queue_.ResyncSent();
            peer_.WriterDrained();
        }
        if (!stopped_ && !writing_ && queue_.Empty()) peer_.WriterIdle();
        return;
    }
    writing_ = true;
    writeStarted_ = std::chrono::steady_clock::now();
    if (!timerArmed_) ArmStall(stall_);
    auto alive = alive_;
    peer_.WriteFrame(queue_.Front(), [this, alive](const boost::system::error_code& ec) {
        if (*alive) Written(ec);
    });
}

// The timer is not moved at every write (that would cost two timer
// operations a frame): when it fires it looks at how long the write now
// under way has taken, and waits on for the rest of the limit.
void FrameWriter::ArmStall(std::chrono::steady_clock::duration after) {
    timerArmed_ = true;
    stallTimer_.expires_after(after);
    stallTimer_.async_wait([this, alive = alive_](const boost::system::error_code& ec) {
        if (!*alive) return;
        timerArmed_ = false;
        if (ec || stopped_ || !writing_) return;
        const auto taken = std::chrono::steady_clock::now() - writeStarted_;
        if (taken >= stall_) {
            peer_.WriterFailed(stallText_);
            return;
        }
        ArmStall(stall_ - taken);
    });
}

void FrameWriter::Written(const boost::system::error_code& ec) {
    if (stopped_) return;
    if (ec) {
        peer_.WriterFailed("write failed: " + ec.message());
        return;
    }
    queue_.Pop();
    WriteNext();
}

}  // namespace tarnix::service
