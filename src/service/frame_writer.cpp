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
        stallTimer_.cancel();
        if (!stopped_ && queue_.NeedsResync()) {
            queue_.ResyncSent();
            peer_.WriterDrained();
        }
        if (!stopped_ && !writing_ && queue_.Empty()) peer_.WriterIdle();
        return;
    }
    writing_ = true;
    stallTimer_.expires_after(stall_);
    stallTimer_.async_wait([this, alive = alive_](const boost::system::error_code& ec) {
        if (ec || !*alive || stopped_) return;
        peer_.WriterFailed(stallText_);
    });
    auto alive = alive_;
    peer_.WriteFrame(queue_.Front(), [this, alive](const boost::system::error_code& ec) {
        if (*alive) Written(ec);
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
