// The fan-out behind Host().observer: every back end that watches the door
// hears every report, in the order it was added.
#include <gtest/gtest.h>

#include <string>

#include "platform/process/observers.h"
#include "platform/door_names.h"

namespace tarnix {
namespace {

struct Recorder final : DoorObserver {
    explicit Recorder(std::string& log, char tag) : log_(log), tag_(tag) {}
    void ActivityChanged(DoorActivity a) override { log_ += std::string(1, tag_) + DoorActivityName(a) + ";"; }
    void Ended(int code, EndReason r) override {
        log_ += std::string(1, tag_) + std::to_string(code) + EndReasonName(r) + ";";
    }
    void Fatal(const char* m) override { log_ += std::string(1, tag_) + m + ";"; }
    std::string& log_;
    char tag_;
};

TEST(DoorObservers, EachHearsEveryReportInOrder) {
    ClearDoorObservers();
    std::string log;
    Recorder a(log, 'a'), b(log, 'b');
    ASSERT_TRUE(AddDoorObserver(&a));
    ASSERT_TRUE(AddDoorObserver(&b));
    Host().observer->ActivityChanged(DoorActivity::Paging);
    ReportFatal("no line");
    Host().observer->Ended(55, EndReason::Answered);
    EXPECT_EQ(log, "apaging;bpaging;ano line;bno line;a55answered;b55answered;");
    Recorder more[kMaxDoorObservers] = {Recorder(log, 'c'), Recorder(log, 'd'), Recorder(log, 'e'),
                                        Recorder(log, 'f')};
    int added = 0;
    for (Recorder& r : more) added += AddDoorObserver(&r) ? 1 : 0;
    EXPECT_EQ(added, kMaxDoorObservers - 2);
    EXPECT_FALSE(AddDoorObserver(nullptr));
    ClearDoorObservers();
    EXPECT_EQ(Host().observer, nullptr);
}

}  // namespace
}  // namespace tarnix
