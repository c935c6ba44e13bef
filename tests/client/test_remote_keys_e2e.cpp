// Keys from afar on the real binaries: no route (the Unix client socket,
// tarnix-console in a terminal) and no place in the door (the page, the
// split chat, the line chat, the more prompt) lets a remote sysop start the
// door's shell unless both the service and the door were told to allow it:
// not with Alt-J, and not with a character 0 followed by '$' (Alt-J's scan
// code), which a PC keyboard reads as Alt-J. The shell is a script that adds
// a line to a file each time it runs. The web route is in tests/web.
#include <sys/stat.h>

#include <functional>

#include "client/console_fixture.h"
#include "service/peer.h"

namespace tarnix::test::console {
namespace {

constexpr int kNode = 3;

enum class Place { Page, SplitChat, LineChat, MorePrompt };
struct PlaceCase {
    const char* name;
    Place place;
};
constexpr PlaceCase kPlaces[] = {
    {"the page", Place::Page},
    {"the split chat", Place::SplitChat},
    {"the line chat", Place::LineChat},
    {"the more prompt", Place::MorePrompt},
};

// A remote sysop's way in: attached to the node, sending key events.
class Route {
public:
    virtual ~Route() = default;
    virtual bool Attach(const Tarnixd& service) = 0;
    virtual bool Key(proto::KeyKind kind, uint8_t code) = 0;
    // Keeps the connection served while the test waits.
    virtual void Pump() {}
    virtual std::string Dump() const { return ""; }
    bool Text(const std::string& s) {
        for (char c : s)
            if (!Key(proto::KeyKind::Char, static_cast<uint8_t>(c))) return false;
        return true;
    }
};

// An operator on the Unix client socket, speaking the protocol itself.
class UnixRoute final : public Route {
public:
    bool Attach(const Tarnixd& service) override {
        peer_ = std::make_unique<Peer>(service.ClientSocket(), proto::Direction::ServiceToClient);
        return peer_->Send(proto::ClientHello{proto::Role::Operator, "remote-keys", ""}) &&
               peer_->WaitFor<proto::Welcome>() && peer_->Send(proto::Attach{kNode}) &&
               peer_->WaitFor<proto::Attached>();
    }
    bool Key(proto::KeyKind kind, uint8_t code) override {
        return peer_->Send(proto::SendKey{kind, code});
    }
    void Pump() override {
        peer_->WaitFor([](const proto::Message&) { return false; }, 1);
    }

private:
    std::unique_ptr<Peer> peer_;
};

// tarnix-console in a terminal: keys are what the sysop types (Ctrl-@ is
// the byte 0).
class ConsoleRoute final : public Route {
public:
    bool Attach(const Tarnixd& service) override {
        return StartClient(client_, service.ClientSocket(), {"--attach=3"}) &&
               client_.WaitForText("keys go to the door");
    }
    bool Key(proto::KeyKind kind, uint8_t code) override {
        if (kind == proto::KeyKind::Char) return client_.Send(std::string(1, static_cast<char>(code)));
        const char letter = code == 0x24 ? 'j' : code == 0x2E ? 'c' : '?';
        return client_.Send(keys::Alt(letter));
    }
    std::string Dump() const override { return client_.Dump(); }

private:
    PtyProcess client_;
};

int LinesIn(const std::string& path) {
    const std::string text = ReadAll(path);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

void RunEveryPlace(const std::function<std::unique_ptr<Route>()>& makeRoute) {
    for (bool allowed : {false, true}) {
        for (const PlaceCase& p : kPlaces) {
            SCOPED_TRACE(std::string(p.name) + (allowed ? ", both opt-ins on" : ", both off"));
            TempDir dir;
            Tarnixd service(dir, allowed ? "remote_shell = yes\n" : "");
            ASSERT_TRUE(service.Start()) << service.Log();
            const std::string ran = dir.Path() + "/shell-ran";
            const std::string script = dir.Path() + "/shell.sh";
            std::ofstream(script) << "#!/bin/sh\necho ran >> '" << ran << "'\n";
            ::chmod(script.c_str(), 0755);
            const std::string doorLog = dir.Path() + "/door.log";
            const int logFd = ::open(doorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

            const bool ansi = p.place == Place::Page || p.place == Place::SplitChat;
            std::vector<std::string> host = {"--local=none", "--log=stderr",
                                             "--console=" + service.DoorSocket(),
                                             "--node=" + std::to_string(kNode)};
            if (allowed) host.push_back("--remote-shell=yes");
            SpawnOptions o = e2e::Door(true, ansi, host, {"COMSPEC=" + script});
            o.fds.push_back({2, logFd});
            int childEnd = -1;
            auto caller = CallerScreen::SocketPair(childEnd);
            PtyProcess door;
            ASSERT_TRUE(e2e::Launch(door, o, childEnd, dir)) << door.Error();
            ::close(logFd);
            ASSERT_TRUE(caller->WaitForText(kPagingLine)) << caller->Dump();

            std::unique_ptr<Route> route = makeRoute();
            ASSERT_TRUE(route->Attach(service)) << route->Dump() << service.Log();
            auto logHas = [&](const std::string& text) {
                return Eventually([&] {
                    route->Pump();
                    return service.Log().find(text) != std::string::npos;
                });
            };

            // To the place, with the route's own keys.
            if (p.place != Place::Page) {
                ASSERT_TRUE(route->Key(proto::KeyKind::Extended, 0x2E));
                ASSERT_TRUE(ansi ? caller->WaitForRowText(22, "Press Ctrl + R")
                                 : caller->WaitForText("this is your Sysop."))
                    << caller->Dump();
            }
            if (p.place == Place::MorePrompt) {
                // The caller's empty lines fill the page, one at a time so
                // none of them answers the prompt.
                for (int i = 0; i < 40 && Count(caller->Raw(), "More [Y/n]") == 0; ++i) {
                    const size_t before = caller->RawSize();
                    ASSERT_TRUE(caller->Send("\r"));
                    ASSERT_TRUE(Eventually([&] { return caller->RawSize() > before; }));
                    caller->WaitQuiet(40, 2000);
                }
                ASSERT_EQ(Count(caller->Raw(), "More [Y/n]"), 1u) << caller->Dump();
                ASSERT_TRUE(logHas("node 3: more prompt")) << service.Log();
            }

            // Alt-J as a key, then as a 0 and its scan code as a character.
            ASSERT_TRUE(route->Key(proto::KeyKind::Extended, 0x24));
            ASSERT_TRUE(route->Key(proto::KeyKind::Char, 0));
            ASSERT_TRUE(route->Key(proto::KeyKind::Char, '$'));
            // A key after them whose effect shows they were all taken.
            if (p.place == Place::Page) {
                ASSERT_TRUE(route->Key(proto::KeyKind::Extended, 0x2E));
                ASSERT_TRUE(Eventually(
                    [&] { return Count(caller->Raw(), "SysOp entering chat mode...") > 0; }))
                    << caller->Dump();
            } else {
                if (p.place == Place::MorePrompt) {
                    ASSERT_TRUE(route->Text("y"));
                }
                ASSERT_TRUE(route->Text("synced"));
                ASSERT_TRUE(caller->WaitForText("synced")) << caller->Dump() << route->Dump();
            }
            EXPECT_EQ(LinesIn(ran), allowed ? 1 : 0) << "runs of the shell";
            EXPECT_EQ(Count(caller->Raw(), "Sysop has returned"), allowed ? 1u : 0u)
                << caller->Dump();

            // Refusals and hot keys are logged with who sent them, by the
            // service and by the door.
            EXPECT_TRUE(logHas("refused key Char 0 to node 3 from ")) << service.Log();
            EXPECT_TRUE(logHas("key Alt-C to node 3 from ")) << service.Log();
            if (allowed) {
                EXPECT_TRUE(logHas("key Alt-J to node 3 from ")) << service.Log();
            } else {
                EXPECT_TRUE(logHas("refused Alt-J (shell) to node 3 from ")) << service.Log();
            }
            const std::string log = ReadAll(doorLog);
            EXPECT_NE(log.find("node 3: key Alt-C from "), std::string::npos) << log;
            EXPECT_EQ(log.find("node 3: key Alt-J from ") != std::string::npos, allowed) << log;
            door.Kill(SIGTERM);
            door.WaitExit();
        }
    }
}

TEST(RemoteKeysE2E, NoPlaceStartsTheShellFromTheUnixSocketUnlessBothAllowIt) {
    RunEveryPlace([] { return std::make_unique<UnixRoute>(); });
}

TEST(RemoteKeysE2E, NoPlaceStartsTheShellFromTarnixConsoleUnlessBothAllowIt) {
    RunEveryPlace([] { return std::make_unique<ConsoleRoute>(); });
}

}  // namespace
}  // namespace tarnix::test::console
