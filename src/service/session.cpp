#include "service/session.h"

namespace tarnix::service {

SharedFrame MakeFrame(const proto::Message& m) {
    auto bytes = std::make_shared<proto::Bytes>();
    proto::Encode(m, *bytes);
    return bytes;
}

SendQueue::Result SendQueue::Push(const SharedFrame& frame, Delivery kind) {
    if (!frame || frame->empty()) return Result::Dropped;
    if (frames_.empty()) lastProgress_ = std::chrono::steady_clock::now();
    const size_t size = frame->size();
    if (kind != Delivery::Control) {
        const bool fullScreen =
            frame->size() > proto::kHeaderSize &&
            (*frame)[5] == static_cast<uint8_t>(proto::Type::Screen);
        // Cells and cursor moves owed a resync would be drawn on a stale
        // screen: drop them until the full screen goes out.
        if (kind == Delivery::Screen && needResync_ && !fullScreen) return Result::Dropped;
        if (bytes_ + size > limit_) {
            if (kind == Delivery::Screen) needResync_ = true;
            return Result::Dropped;
        }
        if (fullScreen) needResync_ = false;
    } else if (bytes_ + size > 4 * limit_) {
        return Result::Overflow;
    }
    frames_.push_back(frame);
    bytes_ += size;
    return Result::Queued;
}

void SendQueue::Pop() {
    if (frames_.empty()) return;
    bytes_ -= frames_.front()->size();
    frames_.pop_front();
    lastProgress_ = std::chrono::steady_clock::now();
}

bool SendQueue::Stalled(std::chrono::steady_clock::time_point now,
                        std::chrono::milliseconds limit) const {
    return !frames_.empty() && now - lastProgress_ > limit;
}

}  // namespace tarnix::service
