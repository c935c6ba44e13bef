// The service on real Unix sockets, run in this process on its own thread:
// doors and clients connect, and each misbehaving peer is closed alone.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <filesystem>
#include <functional>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "peer.h"
#include "service/service.h"

namespace tarnix::service {
namespace {

using namespace tarnix::proto;
using test::Hello;
using test::Peer;

class ServiceSockets : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tarnixd-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        config_.doorSocket = dir_ + "/run/door.sock";
        config_.clientSocket = dir_ + "/run/client.sock";
    }
    void TearDown() override {
        StopService();
        std::filesystem::remove_all(dir_);
    }
    void StartService() {
        service_ = std::make_unique<Service>(io_, config_);
        std::string error;
        ASSERT_TRUE(service_->Start(error)) << error;
        thread_ = std::thread([this] { io_.run(); });
    }
    void StopService() {
        if (!service_) return;
        boost::asio::post(io_, [this] { service_->Stop(); });
        if (thread_.joinable()) thread_.join();
        service_.reset();
    }
    std::unique_ptr<Peer> Door(uint16_t node) {
        auto d = std::make_unique<Peer>(config_.doorSocket, Direction::ServiceToDoor);
        EXPECT_TRUE(d->Connected());
        d->Send(Hello(node));
        return d;
    }
    std::unique_ptr<Peer> Client(Role role = Role::Operator) {
        auto c = std::make_unique<Peer>(config_.clientSocket, Direction::ServiceToClient);
        EXPECT_TRUE(c->Connected());
        c->Send(ClientHello{role, "tester", ""});
        EXPECT_TRUE(c->WaitFor<Welcome>());
        return c;
    }
    // Waits until the service lists exactly these nodes.
    bool Lists(Peer& client, size_t count) {
        for (int i = 0; i < 100; ++i) {
            const size_t before = client.got.size();
            client.Send(ListNodes{});
            if (!client.WaitFor<ListEnd>()) return false;
            size_t nodes = 0;
            for (size_t k = before; k < client.got.size(); ++k)
                nodes += std::holds_alternative<Node>(client.got[k]);
            if (nodes == count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::string dir_;
    Config config_;
    boost::asio::io_context io_;
    std::unique_ptr<Service> service_;
    std::thread thread_;
};

TEST_F(ServiceSockets, ADoorsScreenReachesAClientAndItsKeysGoBack) {
    StartService();
    struct stat st {};
    ASSERT_EQ(::stat((dir_ + "/run").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u) << "the sockets' folder";

    auto door = Door(4);
    auto client = Client();
    ASSERT_TRUE(Lists(*client, 1));
    door->Send(State{Activity::Paging, 77, -1, EndReason::None});
    ASSERT_TRUE(client->WaitFor([](const Message& m) {
        auto* n = std::get_if<Node>(&m);
        return n && n->node == 4 && n->activity == Activity::Paging;
    }));

    client->Send(Attach{4});
    ASSERT_TRUE(client->WaitFor<Attached>());
    ASSERT_TRUE(door->WaitFor<RequestFrame>()) << "the service has no screen yet";
    Screen s;
    s.cells[0] = Cell{'P', 0x0A};
    door->Send(s);
    ASSERT_TRUE(client->WaitFor<Screen>());
    EXPECT_EQ(client->Last<Screen>()->cells[0].ch, 'P');

    client->Send(SendKey{KeyKind::Char, 13});
    ASSERT_TRUE(door->WaitFor<Key>());
    EXPECT_EQ(door->Last<Key>()->code, 13);

    door->Send(State{Activity::Ended, 78, 55, EndReason::Answered});
    ::shutdown(door->Fd(), SHUT_RDWR);
    ASSERT_TRUE(client->WaitFor<Detached>());
    EXPECT_TRUE(client->WaitFor<NodeGone>());
}

TEST_F(ServiceSockets, MalformedInputClosesOnlyThatConnection) {
    StartService();
    auto good = Door(1);
    auto client = Client();
    ASSERT_TRUE(Lists(*client, 1));
    struct Case {
        const char* name;
        Bytes bytes;
        bool door;
    };
    const Case cases[] = {
        {"door: unknown type", {2, 0, 0, 0, 1, 0x1F}, true},
        {"door: oversized length", {0, 0, 0, 1, 1, 2}, true},
        {"door: a client's message", EncodeOrEmpty(ListNodes{}), true},
        {"door: bad version", {2, 0, 0, 0, 9, 5}, true},
        {"client: a door's message", EncodeOrEmpty(Beep{}), false},
        {"client: cut key", {3, 0, 0, 0, 1, 0x44, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bad = c.door ? Door(9) : Client();
        if (c.door) {
            ASSERT_TRUE(Lists(*client, 2));
        }
        bad->SendRaw(c.bytes);
        EXPECT_TRUE(bad->WaitClosed());
        ASSERT_TRUE(Lists(*client, 1)) << "the good door is still there";
    }
    // And the good door still takes keys.
    client->Send(Attach{1});
    ASSERT_TRUE(client->WaitFor<Attached>());
    client->Send(SendKey{KeyKind::Extended, 0x2E});
    EXPECT_TRUE(good->WaitFor<Key>());
}

TEST_F(ServiceSockets, ADoorThatDiesMidMessageIsGoneAndOthersStay) {
    StartService();
    auto client = Client();
    auto other = Door(2);
    {
        auto dying = Door(1);
        ASSERT_TRUE(Lists(*client, 2));
        Bytes screen = EncodeOrEmpty(Screen{});
        screen.resize(screen.size() / 2);
        ASSERT_TRUE(dying->SendRaw(screen));
    }  // closed here, half a frame sent
    ASSERT_TRUE(client->WaitFor([](const Message& m) {
        auto* g = std::get_if<NodeGone>(&m);
        return g && g->node == 1;
    }));
    ASSERT_TRUE(Lists(*client, 1));
    other->Send(Beep{});
    client->Send(Attach{2});
    EXPECT_TRUE(client->WaitFor<Attached>());
}

TEST_F(ServiceSockets, PeersNotOnTheListsAreRefused) {
    config_.doors.users = {54321};
    config_.sysops.users = {54321};
    StartService();
    Peer door(config_.doorSocket, Direction::ServiceToDoor);
    ASSERT_TRUE(door.Connected());
    door.Send(Hello(1));
    // The door is told why, for its own log, then closed.
    ASSERT_TRUE(door.WaitFor<DoorNotice>());
    EXPECT_EQ(door.Last<DoorNotice>()->refused, 1);
    EXPECT_NE(door.Last<DoorNotice>()->text.find("is not allowed by door_group or door_users"),
              std::string::npos)
        << door.Last<DoorNotice>()->text;
    EXPECT_TRUE(door.WaitClosed());
    Peer client(config_.clientSocket, Direction::ServiceToClient);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.WaitFor<Error>());
    EXPECT_EQ(client.Last<Error>()->code, ErrorCode::NotPermitted);
    EXPECT_TRUE(client.WaitClosed());
}

TEST_F(ServiceSockets, LimitsOnConnectionsAndTheSecondDoorOnANode) {
    config_.maxClients = 1;
    config_.maxDoors = 2;
    StartService();
    auto client = Client();
    Peer second(config_.clientSocket, Direction::ServiceToClient);
    ASSERT_TRUE(second.WaitFor<Error>());
    EXPECT_EQ(second.Last<Error>()->code, ErrorCode::Busy);
    EXPECT_TRUE(second.WaitClosed());

    auto d1 = Door(1);
    auto twin = Door(1);
    // Node 1 is taken: the twin is listed beside it and told so.
    ASSERT_TRUE(twin->WaitFor<DoorNotice>());
    EXPECT_EQ(twin->Last<DoorNotice>()->refused, 0);
    EXPECT_NE(twin->Last<DoorNotice>()->text.find("node 1 is taken by another door"),
              std::string::npos)
        << twin->Last<DoorNotice>()->text;
    ASSERT_TRUE(twin->WaitFor<AudioWanted>()) << "the twin was not taken";
    ASSERT_TRUE(Lists(*client, 2));
    auto d3 = Door(3);
    ASSERT_TRUE(d3->WaitFor<DoorNotice>());
    EXPECT_EQ(d3->Last<DoorNotice>()->refused, 1);
    EXPECT_NE(d3->Last<DoorNotice>()->text.find("max_doors"), std::string::npos);
    EXPECT_TRUE(d3->WaitClosed()) << "max_doors";
}

TEST_F(ServiceSockets, APeerThatSaysNothingIsClosed) {
    config_.helloTimeoutMs = 200;
    StartService();
    Peer silent(config_.doorSocket, Direction::ServiceToDoor);
    EXPECT_TRUE(silent.WaitClosed(3000));
    Peer client(config_.clientSocket, Direction::ServiceToClient);
    EXPECT_TRUE(client.WaitClosed(3000));
}

TEST_F(ServiceSockets, AClientThatNeverReadsIsClosedAndSlowsNobody) {
    config_.stallTimeoutMs = 1000;
    config_.maxQueueBytes = 32768;
    StartService();
    auto door = Door(1);
    auto reader = Client();
    Peer stuck(config_.clientSocket, Direction::ServiceToClient);
    stuck.Send(ClientHello{Role::Viewer, "stuck", ""});
    int rcv = 4096;
    ::setsockopt(stuck.Fd(), SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
    stuck.Send(Attach{1});
    reader->Send(Attach{1});
    ASSERT_TRUE(reader->WaitFor<Attached>());
    // Full screens as fast as the door can write them, for a while, then
    // one marked as the last.
    std::thread flood([&] {
        Screen s;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
        for (int sent = 0; std::chrono::steady_clock::now() < end; ++sent) {
            s.cells[0].ch = static_cast<uint8_t>(sent);
            if (!door->Send(s)) return;
            if (sent % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        s.cells[1].ch = 'E';
        door->Send(s);
    });
    // The reading client keeps up, through to the last screen.
    EXPECT_TRUE(reader->WaitFor(
        [&](const Message& m) {
            auto* sc = std::get_if<Screen>(&m);
            return sc && sc->cells[1].ch == 'E';
        },
        10000));
    flood.join();
    // The one that never read has been closed: what it finds is the data
    // queued before, then the end.
    EXPECT_TRUE(stuck.WaitClosed(10000));
}

TEST_F(ServiceSockets, ALiveServiceIsNotTakenOverAndAStaleSocketIsCleared) {
    StartService();
    {
        boost::asio::io_context io2;
        Service second(io2, config_);
        std::string error;
        EXPECT_FALSE(second.Start(error));
        EXPECT_NE(error.find("in use"), std::string::npos) << error;
    }
    auto client = Client();  // the first one still answers
    StopService();
    // A socket file nobody listens on is taken over.
    ASSERT_EQ(::mkdir((dir_ + "/run").c_str(), 0750) == 0 || errno == EEXIST, true);
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, config_.doorSocket.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    boost::asio::io_context io3;
    Service third(io3, config_);
    std::string error;
    EXPECT_TRUE(third.Start(error)) << error;
    third.Stop();
}

TEST_F(ServiceSockets, ASocketFolderThatIsNotTheServicesOwnIsRefused) {
    const std::string run = dir_ + "/run";
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* error;
        bool needsRoot;
    } cases[] = {
        {"writable by others", [&] { ::mkdir(run.c_str(), 0700); ::chmod(run.c_str(), 0777); },
         "others may write to it", false},
        {"writable by its group", [&] { ::mkdir(run.c_str(), 0700); ::chmod(run.c_str(), 0770); },
         "others may write to it", false},
        {"someone else's", [&] { ::mkdir(run.c_str(), 0750); (void)::chown(run.c_str(), 54321, 54321); },
         "owned by uid 54321", true},
        {"a symbolic link", [&] {
             ::mkdir((dir_ + "/real").c_str(), 0750);
             (void)::symlink((dir_ + "/real").c_str(), run.c_str());
         },
         "is a symbolic link", false},
        {"below a symbolic link", [&] {
             ::mkdir((dir_ + "/real").c_str(), 0750);
             ::mkdir((dir_ + "/real/run").c_str(), 0750);
             (void)::symlink((dir_ + "/real").c_str(), (dir_ + "/up").c_str());
             config_.doorSocket = dir_ + "/up/run/door.sock";
         },
         "is a symbolic link", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) continue;
        std::filesystem::remove_all(run);
        std::filesystem::remove_all(dir_ + "/real");
        std::filesystem::remove(dir_ + "/up");
        config_.doorSocket = dir_ + "/run/door.sock";
        c.make();
        boost::asio::io_context io;
        Service s(io, config_);
        std::string error;
        EXPECT_FALSE(s.Start(error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_FALSE(std::filesystem::exists(dir_ + "/real/door.sock")) << "nothing bound there";
    }
    // The service's own folder is taken as it is.
    std::filesystem::remove_all(run);
    std::filesystem::remove_all(dir_ + "/real");
    std::filesystem::remove(dir_ + "/up");
    config_.doorSocket = dir_ + "/run/door.sock";
    ASSERT_EQ(::mkdir(run.c_str(), 0750), 0);
    StartService();
    Client();
}

// Connects to PATH as another user (uid 54322, in GROUP only), in a child.
bool ConnectsAs(const std::string& path, gid_t group) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(1, &group) != 0 || ::setgid(group) != 0 || ::setuid(54322) != 0) ::_exit(2);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        ::_exit(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(ServiceSockets, EachSocketHasItsOwnGroupAndBothReachTheFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give groups and be other users";
    ASSERT_EQ(::chmod(dir_.c_str(), 0711), 0);
    const gid_t doors = 54320, sysops = 54321;
    config_.doors.groups = {doors};
    config_.sysops.groups = {sysops};
    StartService();
    struct stat door {}, client {}, folder {};
    ASSERT_EQ(::stat(config_.doorSocket.c_str(), &door), 0);
    ASSERT_EQ(::stat(config_.clientSocket.c_str(), &client), 0);
    ASSERT_EQ(::stat((dir_ + "/run").c_str(), &folder), 0);
    EXPECT_EQ(door.st_gid, doors);
    EXPECT_EQ(client.st_gid, sysops);
    EXPECT_EQ(folder.st_mode & 0777, 0711u) << "both groups pass through, neither lists it";
    EXPECT_TRUE(ConnectsAs(config_.clientSocket, sysops)) << "a sysop reaches the client socket";
    EXPECT_FALSE(ConnectsAs(config_.doorSocket, sysops)) << "but not the doors'";
    EXPECT_TRUE(ConnectsAs(config_.doorSocket, doors)) << "a BBS program reaches the door socket";
    EXPECT_FALSE(ConnectsAs(config_.clientSocket, doors)) << "but not the sysops'";
}

// tarnixd whole: a web console that cannot start is left off while the
// sockets are served, unless the configuration names one of its keys.
TEST_F(ServiceSockets, AWebConsoleThatCannotStartIsLeftOffUnlessTheConfigurationNamesIt) {
    config_.historyFile = dir_ + "/history.db";
    WebSettings web;
    web.listen = "127.0.0.1:0";
    web.root = dir_ + "/no-page-here";
    web.tokenFile = dir_ + "/token";
    {
        Service service(io_, config_, web);
        std::string error;
        ASSERT_TRUE(service.Start(error)) << error;
        EXPECT_TRUE(Peer(config_.doorSocket, Direction::ServiceToDoor).Connected());
        service.Stop();
    }
    io_.restart();
    config_.tokenFile = dir_ + "/token";
    Service service(io_, config_, web);
    std::string error;
    EXPECT_FALSE(service.Start(error));
    EXPECT_EQ(error, "web_root " + dir_ + "/no-page-here: no app.html and login.html there");
    EXPECT_FALSE(std::filesystem::exists(config_.doorSocket)) << "the sockets are closed again";
}

// One signal set: SIGTERM stops the sockets and the web console both, and
// the loop runs dry.
TEST_F(ServiceSockets, SigtermStopsBothFrontEnds) {
    config_.historyFile = dir_ + "/history.db";
    std::filesystem::create_directory(dir_ + "/web");
    std::ofstream(dir_ + "/web/app.html") << "<p>app</p>\n";
    std::ofstream(dir_ + "/web/login.html") << "<p>login</p>\n";
    WebSettings web;
    web.listen = "127.0.0.1:0";
    web.root = dir_ + "/web";
    web.tokenFile = dir_ + "/token";
    web.fontSearch = {dir_ + "/no-font"};
    Service service(io_, config_, web);
    std::string error;
    ASSERT_TRUE(service.Start(error)) << error;
    ASSERT_TRUE(std::filesystem::exists(dir_ + "/token")) << "the web console started";
    auto ran = std::async(std::launch::async, [this] { io_.run(); });
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    EXPECT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "something still holds the loop";
    if (ran.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        service.Stop();
        io_.stop();
    }
    EXPECT_FALSE(std::filesystem::exists(config_.doorSocket));
}

TEST_F(ServiceSockets, OneGroupForBothKeepsTheFolderClosedToOthers) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give groups";
    config_.doors.groups = {54320};
    config_.sysops.groups = {54320};
    StartService();
    struct stat folder {};
    ASSERT_EQ(::stat((dir_ + "/run").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0750u);
    EXPECT_EQ(folder.st_gid, 54320u);
}

}  // namespace
}  // namespace tarnix::service
