#include "door/door_state.h"

#include <cstdio>

#include "host/host.h"
#include "support/fakes.h"

namespace tarnix::test {
namespace {

using DoorStateTest = DoorTest;

TEST_F(DoorStateTest, DoorInitSetsTheDefaultsAndReadsTheClock) {
    clock.Set(14, 37);
    Door.Remote = true;  // untouched by DoorInit
    Door.LocalPageKey = 9;
    Door.SysopKeys = true;
    Door.MoreColour = 3;
    Door.MinutesLeft = 100;
    Door.UserName.Assign("someone");
    DoorInit();
    EXPECT_EQ(Door.ComPort, 1);
    EXPECT_FALSE(Door.AnsiEnabled);
    EXPECT_EQ(Door.CurFore, 7);
    EXPECT_EQ(Door.CurBack, 0);
    EXPECT_FALSE(Door.RemoteOnly);
    EXPECT_TRUE(Door.StatusDirty);
    EXPECT_FALSE(Door.IdleWarning);
    EXPECT_TRUE(Door.SysopKeys);
    EXPECT_FALSE(Door.MoreEnabled);
    EXPECT_EQ(Door.MoreLines, 0);
    EXPECT_EQ(Door.MorePageLength, 0);
    EXPECT_EQ(Door.ClockMinute, 37);
    EXPECT_EQ(Door.IdleSinceMinute, 37);
    EXPECT_EQ(Door.MinutesLeft, 0);
    EXPECT_TRUE(Door.UserName.Empty());
    EXPECT_TRUE(Door.SysopName.Empty());
    EXPECT_TRUE(Door.Remote);
    EXPECT_EQ(Door.LocalPageKey, 9);
    EXPECT_EQ(Door.MoreColour, 3);
}

// What the host knows of the caller (a drop file) goes into the caller
// record as the door keeps it: cut at its limits, minutes at most 65535.
TEST_F(DoorStateTest, CallerRecordFromTheHost) {
    LoadCallerRecord();
    EXPECT_TRUE(Door.UserName.Empty());
    EXPECT_EQ(Door.BaudRate, 0u);
    CallerRecord caller;
    std::snprintf(caller.userName, sizeof caller.userName, "%s", "Dark Knight");
    std::snprintf(caller.userLocation, sizeof caller.userLocation, "%s", "Gotham");
    std::snprintf(caller.sysopName, sizeof caller.sysopName, "%s", "Alfred");
    caller.speed = 4000000000u;
    caller.minutesLeft = 70000;
    Host().caller = &caller;
    LoadCallerRecord();
    Host().caller = nullptr;
    EXPECT_TRUE(Door.UserName.Equals("Dark Knight"));
    EXPECT_TRUE(Door.UserLocation.Equals("Gotham"));
    EXPECT_TRUE(Door.SysopName.Equals("Alfred"));
    EXPECT_EQ(Door.BaudRate, 4000000000u);
    EXPECT_EQ(Door.MinutesLeft, 65535);
    caller.minutesLeft = -1;  // not known: left as it was
    Door.MinutesLeft = 12;
    Host().caller = &caller;
    LoadCallerRecord();
    Host().caller = nullptr;
    EXPECT_EQ(Door.MinutesLeft, 12);
}

TEST(DoorStateFresh, StartsZeroedWithSysopKeysOn) {
    DoorState fresh;
    EXPECT_TRUE(fresh.SysopKeys);
    EXPECT_FALSE(fresh.Remote);
    EXPECT_EQ(fresh.ComPort, 0);
    EXPECT_EQ(fresh.MinutesLeft, 0);
}

TEST(DoorText, BoundsAreKept) {
    Text<5> t("abcdefgh");
    EXPECT_EQ(t.Length(), 5);
    EXPECT_FALSE(t.Append('x'));
    EXPECT_EQ(t.At(6), 0);
    EXPECT_EQ(t.At(0), 0);
    t.RemoveLast();
    EXPECT_TRUE(t.Equals("abcd"));
    Text<5> part;
    part.AssignRange(t, 2, 9);
    EXPECT_TRUE(part.Equals("bcd"));
    part.AssignRange(t, 4, 3);
    EXPECT_TRUE(part.Empty());
}

}  // namespace
}  // namespace tarnix::test
