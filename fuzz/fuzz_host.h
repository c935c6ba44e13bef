// The fake host that fuzz targets run door code on: keys and caller bytes
// come from the fuzzer's input, the end of the input ends the program.
#pragma once

#include "door/console.h"
#include "door/door_state.h"
#include "support/host_fakes.h"

namespace tarnix::fuzz {

using test::ProgramEnded;

struct FuzzHost {
    test::FakeConsoleHost console;
    test::FakeLink link;
    test::FakeClock clock;
    test::FakeShell shell;
    test::FakeWaiter waiter;
    test::FakeMusic music;
    test::FakePorts ports;

    FuzzHost() {
        HostLayers& h = Host();
        h = HostLayers{};
        h.console = &console;
        h.link = &link;
        h.clock = &clock;
        h.shell = &shell;
        h.waiter = &waiter;
        h.music = &music;
        h.ports = &ports;
        h.end = [](int code) { throw ProgramEnded{code}; };
        h.passMs = 0;
        waiter.maxWaits = 100000;
        clock.Set(12, 0);
        DoorReset();
        ConInit();
    }
    ~FuzzHost() { Host() = HostLayers{}; }
};

}  // namespace tarnix::fuzz
