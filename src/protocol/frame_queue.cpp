#include "protocol/frame_queue.h"

namespace tarnix::proto {

FrameQueue::Result FrameQueue::Push(SharedBytes frame, FrameKind kind) {
    if (!frame || frame->empty()) return Result::Dropped;
    if (frames_.empty()) lastProgress_ = Clock::now();
    const size_t size = frame->size();
    if (kind != FrameKind::Control) {
        const bool fullScreen =
            size > kHeaderSize && (*frame)[5] == static_cast<uint8_t>(Type::Screen);
        // Cells and cursor moves owed a resync would be drawn on a stale
        // screen: drop them until the full screen goes out.
        if (kind == FrameKind::Screen && needResync_ && !fullScreen) return Result::Dropped;
        if (bytes_ + size > limit_) {
            if (kind == FrameKind::Screen) needResync_ = true;
            return Result::Dropped;
        }
        if (fullScreen) needResync_ = false;
    } else if (bytes_ + size > controlFactor_ * limit_) {
        return Result::Overflow;
    }
    frames_.push_back(std::move(frame));
    bytes_ += size;
    return Result::Queued;
}

std::span<const uint8_t> FrameQueue::Unsent() const {
    if (frames_.empty()) return {};
    const proto::Bytes& f = *frames_.front();
    return std::span<const uint8_t>(f.data() + frontSent_, f.size() - frontSent_);
}

void FrameQueue::Sent(size_t n) {
    if (frames_.empty() || n == 0) return;
    lastProgress_ = Clock::now();
    frontSent_ += n;
    const size_t size = frames_.front()->size();
    if (frontSent_ < size) return;
    bytes_ -= size;
    frames_.pop_front();
    frontSent_ = 0;
}

void FrameQueue::Clear() {
    frames_.clear();
    bytes_ = 0;
    frontSent_ = 0;
    needResync_ = false;
}

bool FrameQueue::Stalled(Clock::time_point now, std::chrono::milliseconds limit) const {
    return !frames_.empty() && now - lastProgress_ > limit;
}

}  // namespace tarnix::proto
