// End to end on the real binaries: a quick message from tarnix-console to
// the paging caller, and the page history across a restart of tarnixd.
#include <algorithm>

#include "client/console_fixture.h"

namespace tarnix::test::console {
namespace {

using ConsolePagesE2E = ConsoleScene;

constexpr int kNode = 3;

TEST_F(ConsolePagesE2E, CtrlTSendsAQuickMessageAndThePageGoesOn) {
    ASSERT_TRUE(StartService());
    ASSERT_TRUE(StartDoor(kNode));
    ASSERT_TRUE(door.caller->WaitForText("PaGiNG :")) << door.caller->Dump();
    ASSERT_TRUE(RunClient({"--attach=3"}));
    ASSERT_TRUE(client.WaitForRowText(1, "PaGiNG :")) << client.Dump();
    ASSERT_TRUE(client.Send("\x14"));  // Ctrl-T
    ASSERT_TRUE(client.WaitForRowText(25, "message to the caller: _")) << client.Dump();
    // Typed into the prompt, never to the door; Enter sends, never answers.
    ASSERT_TRUE(client.Send("Be right thereX\x7f \xE2\x96\xA0"));
    ASSERT_TRUE(client.WaitForRowText(25, "message to the caller: Be right there \xE2\x96\xA0_"))
        << client.Dump();
    ASSERT_TRUE(client.Send("\r"));
    ASSERT_TRUE(door.caller->WaitForRowText(3, "Be right there \xE2\x96\xA0")) << door.caller->Dump();
    ASSERT_TRUE(client.WaitForRowText(3, "Be right there \xE2\x96\xA0")) << client.Dump();
    ASSERT_TRUE(client.WaitForRowText(25, "message sent to the caller")) << client.Dump();
    EXPECT_TRUE(service.LogHas("message to the caller on node 3 from")) << service.Log();
    // A newer message replaces it; Esc drops one unsent.
    ASSERT_TRUE(client.Send("\x14" "Coming\r"));
    ASSERT_TRUE(door.caller->WaitForRowText(3, "Coming")) << door.caller->Dump();
    ASSERT_TRUE(client.Send("\x14" "never sent\x1b"));
    ASSERT_TRUE(client.WaitForRowText(25, "message dropped")) << client.Dump();
    EXPECT_TRUE(door.process.Running());
    EXPECT_EQ(door.caller->RowText(3), "Coming");
    EXPECT_EQ(door.caller->RowText(1).rfind("PaGiNG :", 0), 0u) << door.caller->Dump();
    // Still paging: the caller's Enter ends it as ever.
    ASSERT_TRUE(door.caller->Send("\r"));
    ExitResult r = door.process.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 0) << r.Describe();
    client.Send("\x1d");
    client.WaitExit();
}

TEST_F(ConsolePagesE2E, TheHistoryOutlivesARestartOfTheService) {
    TempDir dir;
    {
        Tarnixd service(dir);
        ASSERT_TRUE(service.Start()) << service.Log();
        ASSERT_TRUE(service.LogHas("page history: " + dir.Path() + "/history.db")) << service.Log();
        for (int node : {3, 4}) {
            Door door;
            ASSERT_TRUE(door.Start(service.DoorSocket(), node)) << door.process.Error();
            ASSERT_TRUE(door.caller->WaitForText("PaGiNG :")) << door.caller->Dump();
            ASSERT_TRUE(service.LogHas("page began on node " + std::to_string(node)))
                << service.Log();
            ASSERT_TRUE(door.caller->Send("\r"));
            ExitResult r = door.process.WaitExit();
            ASSERT_TRUE(r.exited && r.code == 0) << r.Describe();
            ASSERT_TRUE(service.LogHas("node " + std::to_string(node) + " ended")) << service.Log();
        }
        service.Kill(SIGTERM);
    }
    Tarnixd again(dir);
    ASSERT_TRUE(again.Start()) << again.Log();
    ListResult all = RunConsole(again.ClientSocket(), "--history");
    EXPECT_EQ(all.code, 0) << all.out;
    std::istringstream in(all.out);
    std::string first, second, extra;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_FALSE(std::getline(in, extra)) << all.out;
    // Newest first, each with its outcome.
    EXPECT_NE(first.find("node 4"), std::string::npos) << all.out;
    EXPECT_NE(first.find("caller gave up"), std::string::npos) << all.out;
    EXPECT_NE(second.find("node 3"), std::string::npos) << all.out;
    EXPECT_EQ(RunConsole(again.ClientSocket(), "--history --since=1d").out, all.out);
    ListResult none = RunConsole(again.ClientSocket(), "--history --since=2099-01-01");
    EXPECT_EQ(none.code, 0);
    EXPECT_EQ(none.out, "");
    ListResult bad = RunConsole(again.ClientSocket(), "--history --since=yesterday");
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.out.find("--since needs"), std::string::npos) << bad.out;
}

// A page running while the service restarts is one page, kept when it ends.
TEST_F(ConsolePagesE2E, APageAcrossARestartOfTheServiceIsKeptOnce) {
    TempDir dir;
    Door door;
    {
        Tarnixd service(dir);
        ASSERT_TRUE(service.Start()) << service.Log();
        ASSERT_TRUE(door.Start(service.DoorSocket(), kNode)) << door.process.Error();
        ASSERT_TRUE(service.LogHas("page began on node 3")) << service.Log();
        service.Kill(SIGTERM);
    }
    Tarnixd again(dir);  // its log goes on in the same file
    ASSERT_TRUE(again.Start()) << again.Log();
    auto seen = [&](const std::string& what) {
        const std::string log = again.Log();
        size_t n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    };
    // The door finds the new service by itself (it tries every 2 s).
    ASSERT_TRUE(Eventually([&] { return seen("page began on node 3") == 2; })) << again.Log();
    ASSERT_TRUE(door.caller->Send("\r"));
    EXPECT_TRUE(door.process.WaitExit().exited);
    ASSERT_TRUE(again.LogHas("node 3 ended")) << again.Log();
    ListResult r = RunConsole(again.ClientSocket(), "--history");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_NE(r.out.find("caller gave up"), std::string::npos) << r.out;
}

TEST_F(ConsolePagesE2E, AnUnreadableHistoryIsOneLineAndTheServiceRunsOn) {
    TempDir dir;
    {
        std::ofstream(dir.Path() + "/garbage.db") << std::string(4096, 'g');
    }
    Tarnixd service(dir, "history_file = " + dir.Path() + "/garbage.db\n");
    ASSERT_TRUE(service.Start()) << service.Log();
    ASSERT_TRUE(service.LogHas("page history off: history_file " + dir.Path() + "/garbage.db"))
        << service.Log();
    Door door;
    ASSERT_TRUE(door.Start(service.DoorSocket(), kNode)) << door.process.Error();
    ASSERT_TRUE(door.caller->WaitForText("PaGiNG :")) << door.caller->Dump();
    ListResult r = RunConsole(service.ClientSocket(), "--history");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("keeps no page history"), std::string::npos) << r.out;
    ASSERT_TRUE(door.caller->Send("\r"));
    EXPECT_TRUE(door.process.WaitExit().exited);
}

}  // namespace
}  // namespace tarnix::test::console
