// The real waiter's clock and its waits to a deadline.
#include "platform/process/waiter.h"

#include <gtest/gtest.h>

namespace tarnix {
namespace {

TEST(HostWaiter, WaitUntilNeverReturnsBeforeItsDeadline) {
    // Nothing to wake it (no terminal, no link): each wait runs to its end,
    // including the fraction of a millisecond a rounded-down wait would lose.
    HostWaiter waiter(nullptr, nullptr);
    for (int64_t us : {1, 250, 999, 1001, 1500, 3999}) {
        SCOPED_TRACE(us);
        int64_t deadline = waiter.NowUs() + us;
        waiter.WaitUntil(deadline, false);
        EXPECT_GE(waiter.NowUs(), deadline);
    }
}

TEST(HostWaiter, WaitInMillisecondsLastsAtLeastThat) {
    HostWaiter waiter(nullptr, nullptr);
    for (int ms : {0, 1, 3}) {
        int64_t start = waiter.NowUs();
        waiter.Wait(ms, false);
        EXPECT_GE(waiter.NowUs() - start, ms * 1000);
    }
}

}  // namespace
}  // namespace tarnix
