// The fake host that fuzz targets run door code on: keys and caller bytes
// come from the fuzzer's input, the end of the input ends the program.
#pragma once

#include "door/console.h"
#include "door/door_state.h"
#include "support/host_fakes.h"

namespace tarnix::fuzz {

using test::ProgramEnded;

struct FuzzHost : test::FakeHost {
    FuzzHost() {
        InstallFakes();
        waiter.maxWaits = 100000;
        clock.Set(12, 0);
        DoorReset();
        ConInit();
    }
    ~FuzzHost() { RemoveFakes(); }
};

}  // namespace tarnix::fuzz
