// The door and what its console back end tells the service read the same
// positional arguments the same way, whatever form a number takes.
#include <gtest/gtest.h>

#include <vector>

#include "door/door_state.h"
#include "host/door_args.h"
#include "pager/startup.h"
#include "platform/console/console_host.h"
#include "support/fakes.h"

namespace tarnix::test {
namespace {

class DoorArgsAgree : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        ports.chip = true;
    }
};

TEST_F(DoorArgsAgree, TheDoorAndWhatItReportsAgree) {
    struct Case {
        const char* online;
        const char* ansi;
        int exitCode;     // 0: the usage screen or a silent page
        bool doorRemote;  // what the door does
        bool doorAnsi;
        bool toldOnline;  // what the service is told
        bool toldAnsi;
    } cases[] = {
        {"1", "1", 0, true, true, true, true},
        {"1", "257", 0, true, true, true, true},    // ANSI's low 8 bits are 1
        {"1", "2", 0, true, false, true, false},
        {"65536", "1", 0, false, true, false, true},  // ONLINE's low 16 bits are 0
        {"-1", "1", 0, true, true, true, true},
        {"$1", "$1", 0, true, true, true, true},
        {"0", "-1", 0, false, false, false, false},
        {"1", "", 0, false, true, false, false},  // malformed: the usage screen
        {"", "1", 0, false, true, false, false},
    };
    for (const Case& c : cases) {
        DoorInit();
        const std::vector<const char*> argv = {"1", c.online, c.ansi, "nofile", "YES"};
        const int code = RunToEnd([&] { RunDoor(static_cast<int>(argv.size()), argv.data()); });
        EXPECT_EQ(code, c.exitCode) << c.online << " " << c.ansi;
        EXPECT_EQ(Door.Remote, c.doorRemote) << c.online << " " << c.ansi;
        EXPECT_EQ(Door.AnsiEnabled, c.doorAnsi) << c.online << " " << c.ansi;
        DoorArgs args;
        ParseDoorArgs(static_cast<int>(argv.size()), argv.data(), args);
        const ConsoleDoorInfo told = DoorInfoFromArgs(HostOptions{}, args);
        EXPECT_EQ(told.online, c.toldOnline) << c.online << " " << c.ansi;
        EXPECT_EQ(told.ansi, c.toldAnsi) << c.online << " " << c.ansi;
    }
}

}  // namespace
}  // namespace tarnix::test
