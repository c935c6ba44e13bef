// The send queue every console connection uses: partial sends as a
// non-blocking socket makes them, and the control bound each side sets.
#include <gtest/gtest.h>

#include "protocol/frame_queue.h"

namespace tarnix::proto {
namespace {

SharedBytes Frame(const Message& m) { return std::make_shared<const Bytes>(EncodeOrEmpty(m)); }

TEST(FrameQueue, PartialSendsGoOutInOrderAndFreeTheirBytes) {
    FrameQueue q(1000);
    const SharedBytes a = Frame(Cursor{1, 2}), b = Frame(Beep{});
    ASSERT_EQ(q.Push(a, FrameKind::Screen), FrameQueue::Result::Queued);
    ASSERT_EQ(q.Push(b, FrameKind::Control), FrameQueue::Result::Queued);
    EXPECT_EQ(q.Bytes(), a->size() + b->size());
    Bytes out;
    while (!q.Empty()) {
        const auto rest = q.Unsent();
        const size_t n = rest.size() > 3 ? 3 : rest.size();  // a socket that takes 3 bytes a time
        out.insert(out.end(), rest.begin(), rest.begin() + static_cast<long>(n));
        q.Sent(n);
    }
    Bytes want = *a;
    want.insert(want.end(), b->begin(), b->end());
    EXPECT_EQ(out, want);
    EXPECT_EQ(q.Bytes(), 0u);
}

TEST(FrameQueue, ControlOverflowsAtItsOwnFactorOfTheLimit) {
    for (size_t factor : {size_t{2}, size_t{4}}) {
        FrameQueue q(100, factor);
        const SharedBytes f = Frame(Error{ErrorCode::Busy, std::string(40, 'x')});  // 48 bytes
        size_t queued = 0;
        while (q.Push(f, FrameKind::Control) == FrameQueue::Result::Queued) ++queued;
        EXPECT_EQ(queued, factor * 100 / f->size()) << factor;
        EXPECT_EQ(q.Push(f, FrameKind::Audio), FrameQueue::Result::Dropped);
    }
}

}  // namespace
}  // namespace tarnix::proto
