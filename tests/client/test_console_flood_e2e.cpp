// The sysop at tarnix-console: a caller flooding a chat never freezes the
// console service's copy of the door's screen, and a run of keys from the
// console leaves the page its full length.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "client/console_fixture.h"

namespace tarnix::test::console {
namespace {

using ConsoleFloodE2E = ConsoleScene;

TEST_F(ConsoleFloodE2E, FloodingCallerNeverFreezesTheServicesCopy) {
    ASSERT_TRUE(StartService());
    ASSERT_TRUE(StartDoor(3));
    ASSERT_TRUE(door.caller->WaitForText(kPagingLine)) << door.caller->Dump();
    ASSERT_TRUE(RunClient({"--attach=3"}));
    ASSERT_TRUE(client.WaitForRowText(0, kPagingLine)) << client.Dump();
    ASSERT_TRUE(client.Send(keys::Alt('c')));
    ASSERT_TRUE(client.WaitForRowText(22, "Press Ctrl + R")) << client.Dump();

    // The caller types as fast as the line takes, each run cleared with
    // Ctrl-Y so the window never fills.
    std::atomic<bool> stop{false};
    std::atomic<size_t> sent{0};
    std::thread flood([&] {
        std::string chunk;
        while (chunk.size() < 4096) chunk += std::string(40, 'x') + "\x19";
        while (!stop && door.caller->Send(chunk, 2000)) sent += chunk.size();
    });
    EXPECT_TRUE(Eventually([&] { return sent > 256 * 1024; })) << client.Dump();
    // Three seconds of it, the client's terminal looked at every 10 ms.
    const auto begin = std::chrono::steady_clock::now();
    auto last = begin;
    size_t size = client.RawSize();
    double longestMs = 0;
    while (std::chrono::steady_clock::now() - begin < std::chrono::seconds(3)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto now = std::chrono::steady_clock::now();
        if (client.RawSize() != size) {
            size = client.RawSize();
            last = now;
        }
        longestMs =
            std::max(longestMs, std::chrono::duration<double, std::milli>(now - last).count());
    }
    stop = true;
    flood.join();
    std::printf("[ info     ] longest stretch without the service's screen %.0f ms\n", longestMs);
    // Far over the 100 ms the door keeps to, for a loaded machine.
    EXPECT_LT(longestMs, 1000.0);
    EXPECT_NE(client.Raw().find("xxx"), std::string::npos) << client.Dump();
    door.process.Kill(SIGTERM);
    ExitResult r = door.process.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 0) << r.Describe();
    client.WaitExit();
}

// A long run of keys that are not Enter, typed in the client during the
// page: the page is still running after them (Alt-C then opens the chat),
// and the client's Enter answers.
TEST_F(ConsoleFloodE2E, KeysFromTheConsoleLeaveThePageItsLength) {
    ASSERT_TRUE(StartService());
    ASSERT_TRUE(StartDoor(3));
    ASSERT_TRUE(door.caller->WaitForText(kPagingLine)) << door.caller->Dump();
    ASSERT_TRUE(RunClient({"--attach=3"}));
    ASSERT_TRUE(client.WaitForRowText(0, kPagingLine)) << client.Dump();
    // 32 keys every 2 ms for five seconds, far more than a page's passes.
    const std::string burst(32, 'x');
    for (int i = 0; i < 2500 && door.process.Running(); ++i) {
        ASSERT_TRUE(client.Send(burst)) << client.Dump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(Eventually([&] {
        const bool shown = client.WaitFor(
            [](const VtScreen& s) { return s.Find("Press Ctrl + R") || s.Find("Exit Code Is"); },
            300);
        if (!shown && door.process.Running()) client.Send(keys::Alt('c'));
        return shown || !door.process.Running();
    })) << client.Dump();
    ASSERT_FALSE(client.Screen().Find("Exit Code Is")) << client.Dump();
    ASSERT_TRUE(door.process.Running());
    ASSERT_TRUE(client.Send(keys::kEsc));
    ASSERT_TRUE(door.caller->WaitForText("Chat mode ended.")) << door.caller->Dump();
    ASSERT_TRUE(client.WaitQuiet(100, 2000));
    ASSERT_TRUE(client.Send(keys::kEnter));
    ExitResult r = door.process.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 55) << r.Describe() << client.Dump();
    client.WaitExit();
}

}  // namespace
}  // namespace tarnix::test::console
