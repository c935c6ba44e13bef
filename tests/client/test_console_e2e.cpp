// End to end on the real binaries: tarnixd in the foreground, real doors
// reporting to it, tarnix-console listing, attaching, answering, chatting;
// and the service going away, hanging or coming back while doors page.
#include "client/console_fixture.h"
#include "platform/sound/sdl_audio.h"
#include "service/peer.h"

namespace tarnix::test::console {
namespace {

using ConsoleE2E = ConsoleScene;

constexpr int kNode = 3;

// Waits until --list shows want in the line of node.
// Whether this machine has a sound output for a client whose HOME and
// session folder are home and whose environment names none.
bool MachineMayHaveSound(const std::string& home) {
    const char* names[] = {"SDL_AUDIODRIVER", "AUDIODEV", "PULSE_SERVER", "ALSA_CONFIG_PATH",
                           "JACK_DEFAULT_SERVER", "AUDIODEVICE", "HOME", "XDG_RUNTIME_DIR"};
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* n : names) {
        if (const char* v = std::getenv(n)) saved.push_back({n, v});
        ::unsetenv(n);
    }
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    const bool may = SoundOutputMayExist();
    ::unsetenv("HOME");
    ::unsetenv("XDG_RUNTIME_DIR");
    for (const auto& [n, v] : saved) ::setenv(n.c_str(), v.c_str(), 1);
    return may;
}

bool ListShows(const Tarnixd& d, int node, const std::string& want) {
    return Eventually([&] {
        ListResult r = List(d.ClientSocket());
        std::istringstream in(r.out);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(std::to_string(node) + " ", 0) == 0 && line.find(want) != std::string::npos)
                return true;
        return false;
    });
}

TEST_F(ConsoleE2E, ListAttachAndTheSysopsEnterAnswersWith55) {
    ASSERT_TRUE(StartService());
    ASSERT_TRUE(StartDoor(kNode));
    ASSERT_TRUE(door.caller->WaitForText(kPagingLine)) << door.caller->Dump();
    ASSERT_TRUE(ListShows(service, kNode, "paging")) << List(service.ClientSocket()).out;
    ASSERT_TRUE(service.LogHas("door joined: node 3")) << service.Log();

    ASSERT_TRUE(RunClient({"--attach=3"}));
    // Row 1's paging line, in green, and the status area, as the door's
    // own local screen would show them.
    ASSERT_TRUE(client.WaitForRowText(0, kPagingLine)) << client.Dump();
    EXPECT_EQ(client.PcAttr(0, 0) & 0x0F, 2) << client.Dump();
    ASSERT_TRUE(client.WaitForRowText(24, "Time left: ")) << client.Dump();
    ASSERT_TRUE(client.WaitForRowText(1, "PaGiNG :")) << client.Dump();

    ASSERT_TRUE(client.Send(keys::kEnter));
    ExitResult r = door.process.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 55) << r.Describe();
    // The client sees the node end and gives its terminal back.
    ExitResult c = client.WaitExit();
    EXPECT_TRUE(c.exited && c.code == 0) << c.Describe() << client.Dump();
    e2e::ExpectTerminalGivenBack(client);
    EXPECT_TRUE(client.Screen().Find("node 3 has ended with exit code 55 (answered)"))
        << client.Dump();
    EXPECT_TRUE(service.LogHas("key Enter to node 3 from")) << service.Log();
    EXPECT_TRUE(service.LogHas("node 3 ended with exit code 55 (answered)")) << service.Log();
    EXPECT_TRUE(service.LogHas("page on node 3 answered by")) << service.Log();
    EXPECT_TRUE(service.LogHas("client logged in")) << service.Log();
}

// Alt-C typed in the client mid-page opens the chat, as on the door's own
// keyboard; both sides' typing shows in the client.
TEST_F(ConsoleE2E, AltCFromTheClientOpensTheChat) {
    ASSERT_TRUE(StartService());
    ASSERT_TRUE(StartDoor(kNode));
    ASSERT_TRUE(ListShows(service, kNode, "paging"));
    ASSERT_TRUE(RunClient({"--attach=3"}));
    ASSERT_TRUE(client.WaitForRowText(0, kPagingLine)) << client.Dump();
    ASSERT_TRUE(client.Send(keys::Alt('c')));
    ASSERT_TRUE(client.WaitForRowText(22, "Press Ctrl + R")) << client.Dump() << service.Log();
    ASSERT_TRUE(door.caller->WaitForRowText(22, "Press Ctrl + R")) << door.caller->Dump();
    EXPECT_TRUE(service.LogHas("key Alt-C to node 3 from")) << service.Log();
    ASSERT_TRUE(client.Send("typed afar"));
    ASSERT_TRUE(door.caller->WaitForRowText(1, "typed afar")) << door.caller->Dump();
    ASSERT_TRUE(door.caller->Send("and back"));
    ASSERT_TRUE(client.WaitForRowText(12, "and back")) << client.Dump();
    ASSERT_TRUE(client.Send("\x1d"));
    EXPECT_TRUE(client.WaitExit().exited);
}

// --answer=chat: the client's Enter opens the door's own chat, its ESC
// ends it with 55, and the service says who answered.
TEST_F(ConsoleE2E, AnswerWithChatFromTheClient) {
    ASSERT_TRUE(StartService());
    ASSERT_TRUE(StartDoor(kNode, {"--answer=chat"}));
    ASSERT_TRUE(ListShows(service, kNode, "paging"));
    ASSERT_TRUE(RunClient({"--attach=3"}));
    ASSERT_TRUE(client.WaitForRowText(0, kPagingLine)) << client.Dump();
    ASSERT_TRUE(client.Send(keys::kEnter));
    ASSERT_TRUE(client.WaitForRowText(22, "Press Ctrl + R")) << client.Dump();
    ASSERT_TRUE(client.Send(keys::kEsc));
    ExitResult r = door.process.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 55) << r.Describe();
    EXPECT_TRUE(service.LogHas("page on node 3 answered by client")) << service.Log();
    EXPECT_TRUE(client.WaitExit().exited);
}

// The chat from the client's side when it was opened on the door's own
// keyboard (an Alt-C typed ahead); the client's ESC ends it.
TEST_F(ConsoleE2E, InTheChatBothSidesTypingShowsInTheClient) {
    ASSERT_TRUE(StartService());
    ASSERT_TRUE(StartDoor(kNode, {"--pass-ms=20"}, keys::Alt('c')));
    ASSERT_TRUE(door.caller->WaitForRowText(22, "Press Ctrl + R")) << door.caller->Dump();
    ASSERT_TRUE(ListShows(service, kNode, "chat"));
    ASSERT_TRUE(RunClient({"--attach=3"}));
    ASSERT_TRUE(client.WaitForRowText(22, "Press Ctrl + R")) << client.Dump();
    ASSERT_TRUE(client.Send("Hello from afar"));
    ASSERT_TRUE(client.WaitForRowText(1, "Hello from afar")) << client.Dump();
    ASSERT_TRUE(door.caller->WaitForRowText(1, "Hello from afar")) << door.caller->Dump();
    ASSERT_TRUE(door.process.WaitForRowText(1, "Hello from afar")) << door.process.Dump();
    ASSERT_TRUE(door.caller->Send("Hi sysop"));
    ASSERT_TRUE(client.WaitForRowText(12, "Hi sysop")) << client.Dump();
    // The sysop's colours come through: the caller's text in cyan.
    EXPECT_EQ(client.PcAttr(12, 0), 0x03) << client.Dump();

    // ESC from the client ends the chat; the page goes on.
    ASSERT_TRUE(client.Send(keys::kEsc));
    ASSERT_TRUE(door.caller->WaitForText("Chat mode ended.")) << door.caller->Dump();
    ASSERT_TRUE(ListShows(service, kNode, "paging"));
    // Ctrl-] detaches: exit 0, the door goes on paging.
    ExpectDetachesCleanly(client);
    EXPECT_TRUE(door.process.Running());
}

TEST_F(ConsoleE2E, AltJIsRefusedWithoutRemoteShell) {
    ASSERT_TRUE(StartService());
    // The door itself would allow it: the service's refusal is what stops it.
    ASSERT_TRUE(StartDoor(kNode, {"--remote-shell=yes"}));
    ASSERT_TRUE(ListShows(service, kNode, "paging"));
    ASSERT_TRUE(RunClient({"--attach=3"}));
    ASSERT_TRUE(client.WaitForRowText(0, kPagingLine)) << client.Dump();
    ASSERT_TRUE(client.Send(keys::Alt('j')));
    ASSERT_TRUE(client.WaitForText("Alt-J refused")) << client.Dump();
    EXPECT_TRUE(service.LogHas("refused Alt-J (shell) to node 3")) << service.Log();
    // Still paging: the door never left for a shell (a window in which
    // nothing may happen, so a short fixed one).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(ListShows(service, kNode, "paging"));
    EXPECT_EQ(service.Log().find("node 3: shell"), std::string::npos) << service.Log();
    ASSERT_TRUE(client.Send("\x1d"));
    EXPECT_TRUE(client.WaitExit().exited);
}

// With remote_shell = yes in the service, the door's own --remote-shell
// decides: no (the default) drops Alt-J from the service, yes runs the
// shell. The line chat (a plain caller) is where hot keys act at once.
TEST_F(ConsoleE2E, TheDoorRunsTheShellForTheServiceOnlyWhenStartedToAllowIt) {
    for (bool allow : {false, true}) {
        SCOPED_TRACE(allow ? "--remote-shell=yes" : "--remote-shell=no");
        TempDir dir;
        Tarnixd service(dir, "remote_shell = yes\n");
        ASSERT_TRUE(service.Start()) << service.Log();
        const std::string marker = dir.Path() + "/shell-ran";
        const std::string script = dir.Path() + "/shell.sh";
        std::ofstream(script) << "#!/bin/sh\ntouch '" << marker << "'\n";
        ::chmod(script.c_str(), 0755);
        Door door;
        std::vector<std::string> extra;
        if (allow) extra.push_back("--remote-shell=yes");
        ASSERT_TRUE(door.Start(service.DoorSocket(), kNode, extra, /*ansi=*/false, keys::Alt('c'),
                               {"COMSPEC=" + script}))
            << door.process.Error();
        ASSERT_TRUE(door.caller->WaitForText("this is your Sysop.")) << door.caller->Dump();
        PtyProcess client;
        ASSERT_TRUE(StartClient(client, service.ClientSocket(), {"--attach=3"})) << client.Error();
        ASSERT_TRUE(client.WaitForText("this is your Sysop.")) << client.Dump();
        ASSERT_TRUE(client.Send(keys::Alt('j')));
        ASSERT_TRUE(service.LogHas("key Alt-J to node 3 from")) << service.Log();
        ASSERT_TRUE(client.Send("still chatting"));
        ASSERT_TRUE(door.caller->WaitForText("still chatting")) << door.caller->Dump();
        struct stat st {};
        EXPECT_EQ(::stat(marker.c_str(), &st) == 0, allow);
        EXPECT_EQ(door.caller->Screen().Find("Sysop has returned"), allow) << door.caller->Dump();
        ASSERT_TRUE(client.Send("\x1d"));
        EXPECT_TRUE(client.WaitExit().exited);
    }
}

TEST_F(ConsoleE2E, WaitAttachesToTheFirstPageAndBeeps) {
    ASSERT_TRUE(StartService());
    ASSERT_TRUE(RunClient({"--wait"}));
    ASSERT_TRUE(client.WaitForText("waiting for a page")) << client.Dump();
    ASSERT_TRUE(StartDoor(7));
    ASSERT_TRUE(client.WaitForRowText(0, kPagingLine)) << client.Dump();
    EXPECT_TRUE(client.WaitFor([](const VtScreen& s) { return s.BellCount() > 0; }))
        << "no beep when the page came";
    ASSERT_TRUE(client.Send(keys::kEnter));
    ExitResult r = door.process.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 55) << r.Describe();
    // Back to waiting for the next page.
    ASSERT_TRUE(client.WaitForText("waiting for a page")) << client.Dump();
    ExpectDetachesCleanly(client);
}

// The page's music to the client's sound device, or silently nowhere when
// the machine has none: the screen is the same and nothing is printed.
// A machine with a sound output (SDL's dummy driver stands in) asks the
// door for the sound; one with none at all does not, and the door renders
// nothing for it.
TEST_F(ConsoleE2E, AudioAutoPlaysOrStaysSilentAndTheScreenIsTheSame) {
    TempDir home;
    const std::vector<std::string> none = {
        "-SDL_AUDIODRIVER", "-AUDIODEV", "-PULSE_SERVER", "-ALSA_CONFIG_PATH",
        "-JACK_DEFAULT_SERVER", "-AUDIODEVICE", "HOME=" + home.Path(),
        "XDG_RUNTIME_DIR=" + home.Path()};
    struct Case {
        const char* name;
        std::vector<std::string> env;
        bool sound;
    };
    const Case cases[] = {{"a sound device", {"SDL_AUDIODRIVER=dummy"}, true},
                          {"no sound output", none, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.sound && MachineMayHaveSound(home.Path())) continue;
        TempDir dir;
        Tarnixd service(dir);
        ASSERT_TRUE(service.Start()) << service.Log();
        Door door;
        ASSERT_TRUE(door.Start(service.DoorSocket(), kNode)) << door.process.Error();
        ASSERT_TRUE(ListShows(service, kNode, "paging"));
        PtyProcess client;
        SpawnOptions o;
        o.program = ConsoleBin();
        o.args = {"--socket=" + service.ClientSocket(), "--attach=3", "--audio=auto"};
        o.env = c.env;
        o.rows = 30;
        ASSERT_TRUE(client.Start(o)) << client.Error();
        ASSERT_TRUE(client.WaitForRowText(0, kPagingLine)) << client.Dump();
        // The client asks for the sound only when it may play it.
        EXPECT_EQ(service.LogHas("node 3: sound on", c.sound ? 10000 : 1500), c.sound)
            << service.Log();
        // Below the door's screen: the client's own line, then nothing.
        EXPECT_EQ(client.RowText(25), "node 3: keys go to the door; Ctrl-T message to the caller; Ctrl-] detaches")
            << client.Dump();
        for (int r = 26; r < 30; ++r) EXPECT_EQ(client.RowText(r), "") << client.Dump();
        ExpectDetachesCleanly(client);
    }
}

// A paging door whose node nobody listens to sends no audio frames at all
// (the service passes on every one it gets, so a client attached without
// asking for sound sees what the door sends); one client asking for the
// sound brings them, and they stop once it leaves.
TEST_F(ConsoleE2E, TheDoorSendsAudioOnlyWhileAnAttachedClientWantsIt) {
    ASSERT_TRUE(StartService());
    ASSERT_TRUE(StartDoor(kNode));
    ASSERT_TRUE(door.caller->WaitForText(kPagingLine)) << door.caller->Dump();
    ASSERT_TRUE(ListShows(service, kNode, "paging"));

    Peer quiet(service.ClientSocket(), proto::Direction::ServiceToClient);
    ASSERT_TRUE(quiet.Send(proto::ClientHello{proto::Role::Viewer, "quiet", ""}));
    ASSERT_TRUE(quiet.Send(proto::Attach{kNode}));
    ASSERT_TRUE(quiet.WaitFor<proto::Screen>()) << service.Log();
    // Audio frames that come in over ms milliseconds.
    auto audioIn = [](Peer& p, int ms) {
        const size_t before = p.got.size();
        p.WaitFor([](const proto::Message&) { return false; }, ms);
        int n = 0;
        for (size_t i = before; i < p.got.size(); ++i)
            n += std::holds_alternative<proto::Audio>(p.got[i]);
        return n;
    };
    EXPECT_EQ(audioIn(quiet, 1500), 0) << "audio with nobody listening";

    {
        Peer listener(service.ClientSocket(), proto::Direction::ServiceToClient);
        ASSERT_TRUE(listener.Send(proto::ClientHello{proto::Role::Viewer, "listener", ""}));
        ASSERT_TRUE(listener.Send(proto::WantAudio{1}));
        ASSERT_TRUE(listener.Send(proto::Attach{kNode}));
        ASSERT_TRUE(listener.WaitFor<proto::Audio>(10000)) << service.Log();
        EXPECT_TRUE(service.LogHas("node 3: sound on")) << service.Log();
        EXPECT_GT(audioIn(quiet, 500), 0);
    }
    // The listener went away: the door is told, and what it had queued
    // drains; then nothing more.
    ASSERT_TRUE(service.LogHas("node 3: sound off")) << service.Log();
    audioIn(quiet, 500);
    EXPECT_EQ(audioIn(quiet, 1500), 0) << "audio after the last listener left";
    ASSERT_TRUE(quiet.Send(proto::Detach{}));
}

TEST_F(ConsoleE2E, ABadConfigurationIsOneLineAndExit1) {
    TempDir dir;
    const std::string conf = dir.Path() + "/bad.conf";
    std::ofstream(conf) << "# ok\nremote_shell = perhaps\n";
    struct Case {
        std::string args;
        std::string want;
    };
    const Case cases[] = {
        {"--config=" + conf, "tarnixd: " + conf + ":2: remote_shell: needs yes or no\n"},
        {"--config=" + dir.Path() + "/missing.conf",
         "tarnixd: " + dir.Path() + "/missing.conf: cannot read: No such file or directory\n"},
        {"--bogus", "tarnixd: unknown option --bogus (usage: tarnixd [--foreground] "
                    "[--config=FILE])\n"},
    };
    for (const Case& c : cases) {
        std::string cmd = std::string(TarnixdBin()) + " --foreground " + c.args + " 2>&1";
        FILE* p = ::popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        int status = ::pclose(p);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.args;
        EXPECT_EQ(out, c.want);
    }
}

TEST_F(ConsoleE2E, ClientErrorsAreOneClearLineAndExit1) {
    ListResult none = List(dir.Path() + "/no.sock");
    EXPECT_EQ(none.code, 1);
    EXPECT_NE(none.out.find("cannot reach the console service at " + dir.Path() + "/no.sock"),
              std::string::npos)
        << none.out;
    ASSERT_TRUE(StartService());
    ListResult empty = List(service.ClientSocket());
    EXPECT_EQ(empty.code, 0);
    EXPECT_EQ(empty.out, "");
    ASSERT_TRUE(RunClient({"--attach=9"}));
    ExitResult c = client.WaitExit();
    EXPECT_TRUE(c.exited && c.code == 1) << c.Describe();
    EXPECT_TRUE(client.Screen().Find("no door on node 9")) << client.Dump();
    e2e::ExpectTerminalGivenBack(client);
}

TEST_F(ConsoleE2E, KillingTheServiceMidPageLeavesTheDoorPagingAndItComesBack) {
    ASSERT_TRUE(StartService());
    ASSERT_TRUE(StartDoor(kNode));
    ASSERT_TRUE(ListShows(service, kNode, "paging"));
    service.Kill(SIGKILL);
    // The page goes on for the caller: the squares keep coming.
    const size_t before = door.caller->RawSize();
    ASSERT_TRUE(Eventually([&] { return door.caller->RawSize() > before + 20; }))
        << door.caller->Dump();
    EXPECT_TRUE(door.process.Running());
    // A service started again gets the door back (it tries every 2 s).
    ASSERT_TRUE(service.Start()) << service.Log();
    ASSERT_TRUE(ListShows(service, kNode, "paging")) << service.Log();
    ASSERT_TRUE(RunClient({"--attach=3"}));
    ASSERT_TRUE(client.WaitForRowText(0, kPagingLine)) << client.Dump();
    // SIGTERM this time, mid-page: the door still ends only as it would.
    service.Kill(SIGTERM);
    EXPECT_TRUE(client.WaitExit().exited);
    ASSERT_TRUE(door.caller->Send("\r"));
    ExitResult r = door.process.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 0) << r.Describe();
}

// A service that takes the connection and never reads a byte.
TEST_F(ConsoleE2E, AServiceThatNeverReadsDoesNotSlowTheDoor) {
    TempDir dir;
    const std::string path = dir.Path() + "/hung.sock";
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    // A page of 27000 paced passes that ends on its own, the bundled
    // module playing into the audio tap all the while: far more than the
    // socket holds, so the door's queue fills and it drops.
    PtyProcess door;
    SpawnOptions o;
    o.args = {"--audio=null", "--pass-ms=1", "--local=none", "--console=" + path, "1", "0", "1",
              e2e::BundledModule()};
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(door.Start(o)) << door.Error();
    int accepted = -1;
    ASSERT_TRUE(Eventually([&] {
        accepted = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        return accepted >= 0;
    }));
    ExitResult r = door.WaitExit(120000);
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(r.exited && r.code == 0) << r.Describe();
    // 27000 passes of at least a millisecond each; a door held up by the
    // service would take far longer than the generous bound.
    EXPECT_GE(secs, 27.0);
    EXPECT_LT(secs, 100.0);
    size_t got = 0;
    char buf[65536];
    for (ssize_t n; (n = ::recv(accepted, buf, sizeof buf, MSG_DONTWAIT)) > 0;) got += static_cast<size_t>(n);
    std::printf("page of 27000 passes with a service that never reads: %.2f s, %zu bytes "
                "taken by the socket\n", secs, got);
    ::close(accepted);
    ::close(listener);
}

// A hostile service: garbage for the door. The door closes the link and
// goes on alone, exit codes unchanged.
TEST_F(ConsoleE2E, AServiceSendingGarbageIsLeftAndTheDoorGoesOn) {
    TempDir dir;
    const std::string path = dir.Path() + "/bad.sock";
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    Door door;
    ASSERT_TRUE(door.Start(path, kNode)) << door.process.Error();
    int conn = -1;
    ASSERT_TRUE(Eventually([&] {
        conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        return conn >= 0;
    }));
    const std::string garbage = "\xff\xff\xff\xff\x01\x20 not a frame at all";
    ASSERT_GT(::send(conn, garbage.data(), garbage.size(), MSG_NOSIGNAL), 0);
    // The door hangs up on it.
    ASSERT_TRUE(Eventually([&] {
        char buf[4096];
        ssize_t n = ::recv(conn, buf, sizeof buf, MSG_DONTWAIT);
        return n == 0;
    }));
    ASSERT_TRUE(door.caller->WaitForText(kPagingLine)) << door.caller->Dump();
    ASSERT_TRUE(door.caller->Send("\r"));
    ExitResult r = door.process.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 0) << r.Describe();
    ::close(conn);
    ::close(listener);
}

// The drop file names the node and the caller the service lists.
TEST_F(ConsoleE2E, TheDropFilesNodeAndCallerAreListed) {
    ASSERT_TRUE(StartService());
    const std::string drop = dir.Path() + "/DOOR32.SYS";
    std::ofstream(drop) << "2\r\n5\r\n115200\r\nMystic BBS 1.12\r\n12\r\nBruce Wayne\r\n"
                           "Dark Knight\r\n20\r\n45\r\n1\r\n7\r\n";
    int childEnd = -1;
    auto caller = CallerScreen::SocketPair(childEnd);
    PtyProcess door;
    SpawnOptions o;
    o.args = {"--audio=null", "--local=none", "--log=none", "--console=" + service.DoorSocket(),
              "--link=fd:5", "--dropfile=" + drop, "1", "1", "1", e2e::BundledModule()};
    ASSERT_TRUE(e2e::Launch(door, o, childEnd, dir)) << door.Error();
    ASSERT_TRUE(ListShows(service, 7, "Dark Knight")) << List(service.ClientSocket()).out
                                                       << service.Log();
    ASSERT_TRUE(caller->Send("\r"));
    EXPECT_TRUE(door.WaitExit().exited);
}

// A door the service will not take (its user is not on door_users: the
// usual forgotten usermod) says why in its own log, once however often it
// retries; the service logs the refusal once. Once the service takes it,
// the door says so, once.
TEST_F(ConsoleE2E, ADoorThatCannotReportSaysWhyOnceAndAgainWhenItDoes) {
    TempDir dir;
    SyslogSink log(dir);
    auto strict = std::make_unique<Tarnixd>(dir, "door_users = 54321\n");
    ASSERT_TRUE(strict->Start()) << strict->Log();
    Door door;
    ASSERT_TRUE(door.Start(strict->DoorSocket(), kNode, {log.Option()})) << door.process.Error();
    const std::string why = "node 3: cannot report to the console service at " +
                            strict->DoorSocket() + ": refused by the service: ";
    ASSERT_TRUE(log.Has(why)) << log.Lines() << strict->Log();
    EXPECT_TRUE(log.Has("is not allowed by door_group or door_users; trying again every 2 s"))
        << log.Lines();
    ASSERT_TRUE(strict->LogHas("door refused: ")) << strict->Log();
    // Three more tries (one every 2 s) say nothing new on either side.
    EXPECT_FALSE(Eventually([&] { return log.Count("cannot report") > 1; }, 6500)) << log.Lines();
    EXPECT_EQ(CountOf(strict->Log(), "door refused: "), 1) << strict->Log();
    EXPECT_EQ(CountOf(strict->Log(), "door (pid "), 0) << strict->Log();

    // The service stops: the door's next reason is a new one, said once.
    strict->Kill(SIGTERM);
    strict.reset();
    ASSERT_TRUE(log.Has("no such socket (is tarnixd running?)")) << log.Lines();
    // Started again, letting the door in: said once, and it is listed.
    Tarnixd service(dir);
    ASSERT_TRUE(service.Start()) << service.Log();
    ASSERT_TRUE(log.Has("node 3: reporting to the console service at " + service.DoorSocket() +
                        " again"))
        << log.Lines();
    ASSERT_TRUE(ListShows(service, kNode, "paging")) << service.Log();
    EXPECT_EQ(log.Count("cannot report"), 2) << log.Lines();
    EXPECT_EQ(log.Count("reporting to the console service"), 1) << log.Lines();
    ASSERT_TRUE(door.caller->Send("\r"));
    EXPECT_TRUE(door.process.WaitExit().exited);
}

// Two doors on one node: the second is listed beside the first with a
// mark, its pid and its caller, says so once in its log, and its page can
// be answered from a client like any other.
TEST_F(ConsoleE2E, ASecondDoorOnANodeIsListedWithAMarkAndCanBeAnswered) {
    SyslogSink log(dir);
    ASSERT_TRUE(StartService());
    Door first, second;
    ASSERT_TRUE(StartDoor(first, 1));
    ASSERT_TRUE(ListShows(service, 1, "paging"));
    ASSERT_TRUE(StartDoor(second, 1, {log.Option()}));
    ASSERT_TRUE(second.caller->WaitForText(kPagingLine)) << second.caller->Dump();
    const std::string mark = "[another door on node 1, pid " + std::to_string(second.process.Pid()) + "]";
    ASSERT_TRUE(Eventually([&] {
        const std::string out = List(service.ClientSocket()).out;
        return out.find("1.2   paging") != std::string::npos && out.find(mark) != std::string::npos;
    })) << List(service.ClientSocket()).out;
    ASSERT_TRUE(log.Has("node 1: console service at " + service.DoorSocket() +
                        ": node 1 is taken by another door (pid " +
                        std::to_string(first.process.Pid()) +
                        "); this one is listed beside it as door 2"))
        << log.Lines();
    EXPECT_TRUE(service.LogHas("door joined: node 1 (door 2), pid " +
                               std::to_string(second.process.Pid())))
        << service.Log();
    // No retrying: nothing more in either log over three retry periods.
    EXPECT_FALSE(Eventually([&] { return log.Count("node 1 is taken") > 1; }, 6500)) << log.Lines();
    EXPECT_EQ(CountOf(service.Log(), "door joined: node 1 (door 2)"), 1) << service.Log();
    EXPECT_EQ(CountOf(service.Log(), "; node 1 also has pid " + std::to_string(first.process.Pid())),
              1)
        << service.Log();
    EXPECT_EQ(log.Count("cannot report"), 0) << log.Lines();

    ASSERT_TRUE(RunClient({"--attach=1.2"}));
    ASSERT_TRUE(client.WaitForRowText(0, kPagingLine)) << client.Dump();
    ASSERT_TRUE(client.WaitForText("node 1.2: keys go to the door")) << client.Dump();
    ASSERT_TRUE(client.Send(keys::kEnter));
    ExitResult r = second.process.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 55) << r.Describe();
    EXPECT_TRUE(service.LogHas("page on node 1 (door 2) answered by client")) << service.Log();
    EXPECT_TRUE(client.WaitExit().exited);
    // The first door pages on, still listed as node 1.
    EXPECT_TRUE(first.process.Running());
    EXPECT_TRUE(ListShows(service, 1, "paging"));
}

// --wait after answering a page takes the oldest page still running (not
// the lowest node), and one on a second door of a node too.
TEST_F(ConsoleE2E, WaitTakesTheOldestRunningPageOnceOneIsAnswered) {
    ASSERT_TRUE(StartService());
    // Pages begin in three different seconds: node 5, node 1's second
    // door, node 1's own door; the list has them as 1, 1.2, 5.
    Door five, one, oneTwin;
    auto nextSecond = [] {
        const time_t t = std::time(nullptr);
        return Eventually([&] { return std::time(nullptr) > t; }, 3000);
    };
    ASSERT_TRUE(five.Start(service.DoorSocket(), 5)) << five.process.Error();
    ASSERT_TRUE(ListShows(service, 5, "paging"));
    ASSERT_TRUE(nextSecond());
    Door placeholder;
    ASSERT_TRUE(placeholder.Start(service.DoorSocket(), 1)) << placeholder.process.Error();
    ASSERT_TRUE(ListShows(service, 1, "paging"));
    ASSERT_TRUE(oneTwin.Start(service.DoorSocket(), 1)) << oneTwin.process.Error();
    ASSERT_TRUE(Eventually([&] {
        return List(service.ClientSocket()).out.find("1.2   paging") != std::string::npos;
    }));
    ASSERT_TRUE(nextSecond());
    // Node 1's first door ends and a new one takes its place: now the
    // youngest page, listed first.
    ASSERT_TRUE(placeholder.caller->Send("\r"));
    ASSERT_TRUE(placeholder.process.WaitExit().exited);
    ASSERT_TRUE(service.LogHas("door left: node 1"));
    ASSERT_TRUE(one.Start(service.DoorSocket(), 1)) << one.process.Error();
    ASSERT_TRUE(ListShows(service, 1, "paging"));

    ASSERT_TRUE(RunClient({"--wait"}));
    ASSERT_TRUE(client.WaitForText("node 5: keys go to the door")) << client.Dump();
    ASSERT_TRUE(client.WaitForRowText(0, kPagingLine)) << client.Dump();
    ASSERT_TRUE(client.Send(keys::kEnter));
    EXPECT_EQ(five.process.WaitExit().code, 55);
    // On to the oldest still paging: node 1's second door.
    ASSERT_TRUE(client.WaitForText("node 1.2: keys go to the door")) << client.Dump();
    ASSERT_TRUE(client.WaitForRowText(0, kPagingLine)) << client.Dump();
    ASSERT_TRUE(client.Send(keys::kEnter));
    EXPECT_EQ(oneTwin.process.WaitExit().code, 55);
    ASSERT_TRUE(client.WaitForText("node 1: keys go to the door")) << client.Dump();
    ASSERT_TRUE(client.Send(keys::kEnter));
    EXPECT_EQ(one.process.WaitExit().code, 55);
    ASSERT_TRUE(client.WaitForText("waiting for a page")) << client.Dump();
    ASSERT_TRUE(client.Send("\x1d"));
    EXPECT_TRUE(client.WaitExit().exited);
}

// --wait outlives its service: it says it lost it, connects again when it
// is back, and takes the page that is running then.
TEST_F(ConsoleE2E, WaitSaysItLostTheServiceAndReconnects) {
    TempDir dir;
    auto service = std::make_unique<Tarnixd>(dir);
    ASSERT_TRUE(service->Start()) << service->Log();
    PtyProcess client;
    ASSERT_TRUE(StartClient(client, service->ClientSocket(), {"--wait"})) << client.Error();
    ASSERT_TRUE(client.WaitForText("waiting for a page")) << client.Dump();
    service->Kill(SIGTERM);
    ASSERT_TRUE(client.WaitForText("lost the console service")) << client.Dump();
    ASSERT_TRUE(client.WaitForText("reconnecting")) << client.Dump();
    EXPECT_TRUE(client.Running()) << client.Dump();
    service = std::make_unique<Tarnixd>(dir);
    ASSERT_TRUE(service->Start()) << service->Log();
    Door door;
    ASSERT_TRUE(door.Start(service->DoorSocket(), kNode)) << door.process.Error();
    ASSERT_TRUE(client.WaitForRowText(0, kPagingLine)) << client.Dump() << service->Log();
    EXPECT_FALSE(client.Screen().Find("lost the console service")) << client.Dump();
    // Lost again while attached: back to waiting, then the same page again.
    service->Kill(SIGKILL);
    ASSERT_TRUE(client.WaitForText("lost the console service")) << client.Dump();
    service = std::make_unique<Tarnixd>(dir);
    ASSERT_TRUE(service->Start()) << service->Log();
    ASSERT_TRUE(client.WaitForRowText(0, kPagingLine, 15000)) << client.Dump() << service->Log();
    ASSERT_TRUE(client.Send(keys::kEnter));
    ExitResult r = door.process.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 55) << r.Describe();
    ASSERT_TRUE(client.WaitForText("waiting for a page")) << client.Dump();
    ExpectDetachesCleanly(client);
}

TEST_F(ConsoleE2E, ADoorKilledMidPageLeavesTheListAndOthersStay) {
    ASSERT_TRUE(StartService());
    Door a, b;
    ASSERT_TRUE(a.Start(service.DoorSocket(), 1)) << a.process.Error();
    ASSERT_TRUE(b.Start(service.DoorSocket(), 2)) << b.process.Error();
    ASSERT_TRUE(ListShows(service, 1, "paging"));
    ASSERT_TRUE(ListShows(service, 2, "paging"));
    a.process.Kill(SIGKILL);
    ASSERT_TRUE(service.LogHas("door left: node 1")) << service.Log();
    EXPECT_TRUE(ListShows(service, 2, "paging"));
    const std::string list = List(service.ClientSocket()).out;
    // One line: node 2's.
    EXPECT_EQ(list.rfind("2 ", 0), 0u) << list;
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 1) << list;
}

}  // namespace
}  // namespace tarnix::test::console
