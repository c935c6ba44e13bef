// The FOSSIL link: the order of requests and the two ends of a line.
#include "door/fossil.h"

#include "support/fakes.h"

namespace tarnix::test {
namespace {

class FossilTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        Door.Remote = true;
        Door.ComPort = 2;
    }
};

TEST_F(FossilTest, NoCallerMeansNoRequestsButHangUpStillLowersDtr) {
    Door.Remote = false;
    link.Send("x");
    EXPECT_FALSE(RemoteCharReady());
    EXPECT_TRUE(link.log.empty());
    music.playing = true;
    EXPECT_EQ(RunToEnd([] { HangUp(); }), 0);
    ASSERT_EQ(link.log.size(), 1u);
    EXPECT_EQ(link.log[0].fn, 'D');
    EXPECT_EQ(link.log[0].port, 2);
    EXPECT_FALSE(music.playing);
    EXPECT_EQ(Row(1), "");  // hang-up writes nothing
}

TEST_F(FossilTest, WaitingCharacterIsReadAfterASecondCarrierTest) {
    link.Send("k");
    EXPECT_TRUE(RemoteCharReady());
    EXPECT_EQ(ReceiveChar(), 'k');
    EXPECT_EQ(link.Functions(), "SSR");
    EXPECT_FALSE(RemoteCharReady());
}

TEST_F(FossilTest, CarrierLostWhileACharacterWaits) {
    link.Send("k");
    link.carrier = false;
    music.playing = true;
    EXPECT_EQ(RunToEnd([] { RemoteCharReady(); }), 0);
    EXPECT_EQ(link.input.size(), 1u);  // never read
    EXPECT_EQ(Row(1), "Carrier lost, returning to board...");
    EXPECT_FALSE(music.playing);
}

}  // namespace
}  // namespace tarnix::test
