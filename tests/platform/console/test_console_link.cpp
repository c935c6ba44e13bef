// The door's link to the console service, against a service played by the
// test on a real Unix socket: what is sent when, drops and resyncs when the
// service does not read, keys back, and a service that misbehaves.
#include <gtest/gtest.h>

#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <cstdio>
#include <thread>

#include "platform/console/console_host.h"
#include "platform/console/console_link.h"
#include "platform/process/door_log.h"
#include "platform/sound/sample_tap.h"
#include "service/peer.h"

namespace tarnix {
namespace {

using namespace tarnix::proto;

class FakeService {
public:
    explicit FakeService(const std::string& path) : path_(path) {
        ::unlink(path.c_str());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
    }
    ~FakeService() {
        if (conn_ >= 0) ::close(conn_);
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    // The door's connection, once it came.
    bool Accept() {
        conn_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        return conn_ >= 0;
    }
    // Accept without waiting: false when no door is knocking.
    bool TryAccept() {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && Accept();
    }
    void Drop() {
        ::close(conn_);
        conn_ = -1;
    }
    bool Send(const Bytes& b) { return ::send(conn_, b.data(), b.size(), MSG_NOSIGNAL) > 0; }
    // Everything the door sent so far, decoded.
    std::vector<Message> Read() {
        uint8_t buf[65536];
        for (ssize_t n; (n = ::recv(conn_, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
            reader_.Feed(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
        std::vector<Message> out;
        std::span<const uint8_t> f;
        while (reader_.Next(f)) {
            Message m;
            EXPECT_EQ(Decode(f, Direction::DoorToService, m), DecodeError::None);
            out.push_back(m);
        }
        return out;
    }
    // Bytes sent to the door that it has not read yet.
    int Unread() {
        int n = 0;
        return ::ioctl(conn_, SIOCOUTQ, &n) == 0 ? n : -1;
    }
    bool PeerClosed() {
        char b;
        return ::recv(conn_, &b, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
    }

private:
    std::string path_;
    int fd_ = -1;
    int conn_ = -1;
    FrameReader reader_;
};

std::string SocketPath(const char* name) {
    return "/tmp/tarnix-link-" + std::to_string(::getpid()) + "-" + name + ".sock";
}

ConsoleDoorInfo Info() {
    ConsoleDoorInfo i;
    i.node = 5;
    i.pid = 1234;
    i.online = true;
    i.ansi = true;
    i.link = LinkKind::Fd;
    return i;
}

Screen Text(const char* s) {
    Screen sc;
    for (size_t i = 0; s[i]; ++i) sc.cells[i].ch = static_cast<uint8_t>(s[i]);
    return sc;
}

template <class T>
int Count(const std::vector<Message>& v) {
    int n = 0;
    for (const auto& m : v) n += std::holds_alternative<T>(m);
    return n;
}

template <class F>
bool Eventually(F cond, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Pumps the link until it has read everything the service sent (and so
// acted on it: a pump reads and handles in one go).
bool PumpUntilTaken(ConsoleLink& link, FakeService& service) {
    return Eventually([&] {
        link.Pump();
        return service.Unread() == 0;
    });
}

TEST(ConsoleLink, WithoutAServiceNothingHappensAndNothingFails) {
    ConsoleLink link(SocketPath("none"), Info());
    link.Present(Text("x"));
    link.Beep();
    link.SetState(proto::State{proto::Activity::Paging, 1, -1, proto::EndReason::None});
    int16_t samples[100] = {};
    link.Audio(samples, 100, 44100);
    link.Pump();
    EXPECT_FALSE(link.Connected());
    Key k;
    EXPECT_FALSE(link.TakeKey(k));
    EXPECT_EQ(link.stats().framesQueued, 0u);
}

TEST(ConsoleLink, HelloStateAndScreenThenOnlyWhatChanged) {
    const std::string path = SocketPath("order");
    FakeService service(path);
    ConsoleLink link(path, Info());
    link.SetState(proto::State{proto::Activity::Paging, 42, -1, proto::EndReason::None});
    link.Present(Text("PaGiNG"));
    ASSERT_TRUE(service.Accept());
    auto got = service.Read();
    ASSERT_GE(got.size(), 3u);
    const auto& hello = std::get<DoorHello>(got[0]);
    EXPECT_EQ(hello.node, 5);
    EXPECT_EQ(hello.pid, 1234u);
    EXPECT_EQ(hello.link, LinkKind::Fd);
    EXPECT_EQ(std::get<proto::State>(got[1]).activity, proto::Activity::Paging);
    EXPECT_EQ(std::get<proto::State>(got[1]).since, 42u);
    EXPECT_EQ(std::get<Screen>(got.back()).cells[0].ch, 'P');

    link.Present(Text("PaGiNG :"));
    Screen moved = Text("PaGiNG :");
    moved.cursorCol = 8;
    link.Present(moved);
    link.Present(moved);  // unchanged: nothing
    link.Beep();
    got = service.Read();
    ASSERT_EQ(got.size(), 3u);
    const auto& cells = std::get<Cells>(got[0]);
    ASSERT_EQ(cells.runs.size(), 1u);
    EXPECT_EQ(cells.runs[0].col, 7);
    EXPECT_EQ(cells.runs[0].cells.size(), 1u);
    EXPECT_EQ(std::get<Cursor>(got[1]).col, 8);
    EXPECT_TRUE(std::holds_alternative<Beep>(got[2]));
}

TEST(ConsoleLink, AServiceThatDoesNotReadGetsDropsThenAFullScreen) {
    const std::string path = SocketPath("slow");
    FakeService service(path);
    ConsoleLink::Limits limits;
    limits.queueBytes = 16384;
    ConsoleLink link(path, Info(), limits);
    link.Present(Text("start"));
    ASSERT_TRUE(service.Accept());
    ASSERT_TRUE(service.Send(EncodeOrEmpty(AudioWanted{1})));
    ASSERT_TRUE(PumpUntilTaken(link, service));
    ASSERT_TRUE(link.AudioWanted());
    // Far more than the socket and the queue hold, and it never waits.
    const auto start = std::chrono::steady_clock::now();
    Screen s;
    int16_t samples[882] = {};
    for (int i = 0; i < 4000; ++i) {
        for (size_t c = 0; c < s.cells.size(); c += 7) s.cells[c].ch = static_cast<uint8_t>(i + c);
        link.Present(s);
        link.Audio(samples, 882, 44100);
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, 20000.0) << "an end happens at all";
    EXPECT_GT(link.stats().framesDropped, 0u);
    // The service catches up: a full screen comes, and what it builds to
    // is the door's last screen.
    Screen seen;
    bool any = false;
    auto take = [&] {
        for (const auto& m : service.Read()) {
            if (auto* f = std::get_if<Screen>(&m)) {
                seen = *f;
                any = true;
            }
            if (auto* c = std::get_if<Cells>(&m)) Apply(seen, *c);
        }
    };
    Eventually([&] {
        take();
        link.Pump();
        return any && seen == s;
    });
    link.Present(s);
    take();
    const Screen& last = s;
    ASSERT_TRUE(any) << "no full screen after the drops";
    EXPECT_TRUE(seen == last);
}

TEST(ConsoleLink, KeysComeBackAndAFrameRequestGetsAFullScreen) {
    const std::string path = SocketPath("keys");
    FakeService service(path);
    ConsoleLink::Limits limits;
    limits.maxKeys = 4;
    ConsoleLink link(path, Info(), limits);
    link.Present(Text("screen"));
    ASSERT_TRUE(service.Accept());
    service.Read();
    Bytes keys;
    for (int i = 0; i < 6; ++i) Encode(Key{KeyKind::Char, static_cast<uint8_t>('a' + i)}, keys);
    Encode(RequestFrame{}, keys);
    ASSERT_TRUE(service.Send(keys));
    ASSERT_TRUE(PumpUntilTaken(link, service));
    Key k;
    std::string taken;
    while (link.TakeKey(k)) taken += static_cast<char>(k.code);
    EXPECT_EQ(taken, "abcd") << "keys beyond the bound are dropped";
    auto got = service.Read();
    EXPECT_EQ(Count<Screen>(got), 1);
}

TEST(ConsoleLink, AMalformedServiceIsLeftAndTriedAgainLater) {
    const std::string path = SocketPath("bad");
    FakeService service(path);
    ConsoleLink::Limits limits;
    limits.retryMs = 50;
    ConsoleLink link(path, Info(), limits);
    link.Present(Text("x"));
    ASSERT_TRUE(service.Accept());
    ASSERT_TRUE(service.Send({0xFF, 0xFF, 0xFF, 0xFF, 1, 0x20}));
    Eventually([&] {
        link.Pump();
        return !link.Connected();
    });
    EXPECT_FALSE(link.Connected());
    service.Read();
    EXPECT_TRUE(service.PeerClosed());
    service.Drop();
    // Back again, once the retry time has passed: a new hello.
    ASSERT_TRUE(Eventually([&] {
        link.Pump();
        return service.TryAccept();
    }));
    auto got = service.Read();
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(std::holds_alternative<DoorHello>(got[0]));
    EXPECT_EQ(link.stats().connects, 2u);
}

// What the link says for the door's log, collected.
struct Notices {
    std::vector<std::pair<bool, std::string>> lines;
    void Attach(ConsoleLink& link) {
        link.OnNotice([this](bool problem, const char* line) { lines.push_back({problem, line}); });
    }
    std::string All() const {
        std::string out;
        for (const auto& [p, l] : lines) out += (p ? "! " : "  ") + l + "\n";
        return out;
    }
};

// Pumps the link for ms milliseconds (many retries at 10 ms).
void PumpFor(ConsoleLink& link, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        link.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// A door that cannot report says why once, however often it retries, and
// once more when the service has taken it.
TEST(ConsoleLink, WhyItCannotReportIsSaidOnceAndSoIsReachingTheServiceAgain) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<FakeService>(const std::string& path)> make;
        std::string want;
    };
    auto refuser = [](const std::string& path) {
        auto s = std::make_unique<FakeService>(path);
        return s;
    };
    const Case cases[] = {
        {"none", [](const std::string&) { return std::unique_ptr<FakeService>(); },
         "no such socket (is tarnixd running?)"},
        {"stale",
         [](const std::string& path) {
             // A socket file left by a service that died: nobody listens.
             int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
             EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
             ::close(fd);
             return std::unique_ptr<FakeService>();
         },
         "connection refused (nothing listens there: tarnixd stopped?)"},
        {"refused", refuser, "refused by the service: uid 7 is not allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = SocketPath(c.name);
        ::unlink(path.c_str());
        auto service = c.make(path);
        ConsoleLink::Limits limits;
        limits.retryMs = 10;
        ConsoleLink link(path, Info(), limits);
        Notices notices;
        notices.Attach(link);
        // Some thirty retries, in which the reason must be said once only.
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300)) {
            link.Pump();
            // The refusing service: a reason, then the door is closed.
            if (service && service->TryAccept()) {
                service->Send(EncodeOrEmpty(DoorNotice{1, "uid 7 is not allowed"}));
                service->Drop();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(notices.lines.size(), 1u) << notices.All();
        EXPECT_TRUE(notices.lines[0].first);
        EXPECT_EQ(notices.lines[0].second, "cannot report to the console service at " + path +
                                               ": " + c.want + "; trying again every 0.01 s");
        // The service (back, or taking the door now) answers: said once.
        service.reset();
        ::unlink(path.c_str());
        FakeService good(path);
        ASSERT_TRUE(Eventually([&] {
            link.Pump();
            return good.TryAccept();
        }));
        good.Send(EncodeOrEmpty(AudioWanted{0}));
        Eventually([&] {
            link.Pump();
            return notices.lines.size() >= 2;
        });
        ASSERT_EQ(notices.lines.size(), 2u) << notices.All();
        EXPECT_FALSE(notices.lines[1].first);
        EXPECT_EQ(notices.lines[1].second, "reporting to the console service at " + path + " again");
        // The service going away is said by the next failed attempt alone:
        // nothing more in a few retries (a window in which nothing may
        // happen, so a short fixed one).
        good.Drop();
        PumpFor(link, 50);
        EXPECT_EQ(notices.lines.size(), 2u) << notices.All();
    }
}

// At the default path, a machine without the service (no socket, no
// folder for it) is not worth a line on every page; a folder without its
// socket (the service stopped) is.
TEST(ConsoleLink, NoServiceInstalledIsNotLoggedAtTheDefaultPath) {
    const std::string dir = "/tmp/tarnix-link-" + std::to_string(::getpid()) + "-run";
    ::rmdir(dir.c_str());
    for (bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder there" : "no folder");
        if (folder) {
            ASSERT_EQ(::mkdir(dir.c_str(), 0750), 0);
        }
        ConsoleLink link(dir + "/console.sock", Info());
        link.QuietWhenNotInstalled(true);
        Notices notices;
        notices.Attach(link);
        link.Pump();
        EXPECT_EQ(notices.lines.size(), folder ? 1u : 0u) << notices.All();
    }
    ::rmdir(dir.c_str());
}

// A user outside the door group cannot open the socket at all: permission
// denied, with the likely cause. (Root opens anything: the link then runs
// in a child as nobody.)
TEST(ConsoleLink, PermissionDeniedNamesTheDoorGroup) {
    const std::string path = SocketPath("perm");
    FakeService service(path);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        ConsoleLink link(path, Info());
        std::string said;
        link.OnNotice([&](bool, const char* line) { said += std::string(line) + "\n"; });
        link.Pump();
        link.Pump();
        ssize_t n = ::write(out[1], said.data(), said.size());
        ::_exit(n == static_cast<ssize_t>(said.size()) ? 0 : 4);
    }
    ::close(out[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(said, "cannot report to the console service at " + path +
                        ": permission denied (is the door's user in the service's door group? A "
                        "BBS started before that must be restarted); trying again every 2 s\n");
}

TEST(ConsoleLink, AudioGoesInFramesOfTwentyMilliseconds) {
    const std::string path = SocketPath("audio");
    FakeService service(path);
    ConsoleLink link(path, Info());
    link.Pump();
    ASSERT_TRUE(service.Accept());
    service.Read();
    ASSERT_TRUE(service.Send(EncodeOrEmpty(AudioWanted{1})));
    ASSERT_TRUE(PumpUntilTaken(link, service));
    std::vector<int16_t> samples(1000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i);
    link.Audio(samples.data(), 1000, 44100);
    link.Audio(samples.data(), 1000, 44100);
    auto got = service.Read();
    ASSERT_EQ(Count<proto::Audio>(got), 2);
    const auto& a = std::get<proto::Audio>(got[0]);
    EXPECT_EQ(a.rate, 44100u);
    EXPECT_EQ(a.samples.size(), 882u);
    EXPECT_EQ(a.samples[881], 881);
    EXPECT_EQ(std::get<proto::Audio>(got[1]).seq, a.seq + 1);
    EXPECT_EQ(std::get<proto::Audio>(got[1]).samples[0], 882);
}

std::vector<bool> gWantedCalls;

// Samples reach the service only while it asks for them, and the renderer
// is told each change once: on when asked, off when asked or when the
// connection goes; a new connection starts silent until asked again.
TEST(ConsoleLink, AudioGoesOnlyWhileTheServiceWantsIt) {
    const std::string path = SocketPath("wanted");
    FakeService service(path);
    ConsoleLink::Limits limits;
    limits.retryMs = 20;
    ConsoleLink link(path, Info(), limits);
    gWantedCalls.clear();
    link.OnAudioWantedChange([](bool wanted) { gWantedCalls.push_back(wanted); });
    link.Pump();
    ASSERT_TRUE(service.Accept());
    service.Read();
    std::vector<int16_t> samples(882, 7);
    auto audioSent = [&] {
        link.Audio(samples.data(), 882, 44100);
        return Count<proto::Audio>(service.Read());
    };
    auto say = [&](uint8_t on) {
        ASSERT_TRUE(service.Send(EncodeOrEmpty(AudioWanted{on})));
        ASSERT_TRUE(PumpUntilTaken(link, service));
    };
    struct Step {
        const char* what;
        int on;  // -1: say nothing
        bool wanted;
        std::vector<bool> calls;
    };
    const Step steps[] = {
        {"connected, nobody listening", -1, false, {}},
        {"told off while off", 0, false, {}},
        {"told on", 1, true, {true}},
        {"told on again", 1, true, {true}},
        {"told off", 0, false, {true, false}},
        {"on once more", 1, true, {true, false, true}},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        if (st.on >= 0) say(static_cast<uint8_t>(st.on));
        EXPECT_EQ(link.AudioWanted(), st.wanted);
        EXPECT_EQ(gWantedCalls, st.calls);
        EXPECT_EQ(audioSent(), st.wanted ? 1 : 0);
    }
    // The service goes away: off at once, and a new connection waits to be
    // asked.
    service.Drop();
    Eventually([&] {
        link.Pump();
        return !link.Connected();
    });
    EXPECT_FALSE(link.Connected());
    EXPECT_EQ(gWantedCalls, (std::vector<bool>{true, false, true, false}));
    ASSERT_TRUE(Eventually([&] {
        link.Pump();
        return service.TryAccept();
    }));
    service.Read();
    EXPECT_FALSE(link.AudioWanted());
    EXPECT_EQ(audioSent(), 0);
    say(1);
    EXPECT_EQ(audioSent(), 1);
    // The door's end: off.
    link.Finish();
    EXPECT_EQ(gWantedCalls, (std::vector<bool>{true, false, true, false, true, false}));
}

// The door's console back end: the FM core's sample tap is set only while
// the service is connected and wants the sound.
TEST(ConsoleBackEnd, TheSampleTapIsSetOnlyWhileTheSoundIsWanted) {
    const std::string path = SocketPath("tap");
    FakeService service(path);
    HostOptions options;
    std::snprintf(options.console, sizeof options.console, "%s", path.c_str());
    SetSampleTap(nullptr);
    // Kept to the end of the process, as a door keeps it for its run.
    static const std::unique_ptr<ConsoleBackEnd> backEnd = InstallConsoleService(options, Info());
    ConsoleLink* link = CurrentConsoleLink();
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(service.Accept());
    service.Read();
    link->Pump();
    EXPECT_EQ(CurrentSampleTap(), nullptr) << "connected, but nobody listens";
    ASSERT_TRUE(service.Send(EncodeOrEmpty(AudioWanted{1})));
    ASSERT_TRUE(PumpUntilTaken(*link, service));
    SampleTap tap = CurrentSampleTap();
    ASSERT_NE(tap, nullptr);
    // What the tap takes goes to the service as audio frames.
    std::vector<int16_t> samples(882, 3);
    tap(samples.data(), 882, 44100);
    EXPECT_EQ(Count<proto::Audio>(service.Read()), 1);
    ASSERT_TRUE(service.Send(EncodeOrEmpty(AudioWanted{0})));
    ASSERT_TRUE(PumpUntilTaken(*link, service));
    EXPECT_EQ(CurrentSampleTap(), nullptr);
    ASSERT_TRUE(service.Send(EncodeOrEmpty(AudioWanted{1})));
    ASSERT_TRUE(PumpUntilTaken(*link, service));
    EXPECT_NE(CurrentSampleTap(), nullptr);
    service.Drop();
    Eventually([&] {
        link->Pump();
        return !link->Connected();
    });
    EXPECT_EQ(CurrentSampleTap(), nullptr) << "the service went away";
    link->Finish();
}

struct NoKeys : ConsoleHost {
    void Present(const ScreenImage&) override {}
    bool PollKey(KeyEvent&) override { return false; }
    void Beep() override {}
};

TEST(TeeConsole, AltJFromTheServiceIsDroppedUnlessAllowed) {
    for (bool allow : {false, true}) {
        const std::string path = SocketPath(allow ? "tee-yes" : "tee-no");
        FakeService service(path);
        ConsoleLink link(path, Info());
        NoKeys local;
        TeeConsole tee(&local, link, allow);
        ScreenImage img;
        tee.Present(img);
        ASSERT_TRUE(service.Accept());
        Bytes keys;
        Encode(Key{KeyKind::Extended, 0x24}, keys);
        Encode(Key{KeyKind::Char, 13}, keys);
        ASSERT_TRUE(service.Send(keys));
        KeyEvent k;
        std::vector<int> got;
        // The Enter comes last: every key before it has been taken or dropped.
        Eventually([&] {
            while (tee.PollKey(k)) got.push_back(k.kind * 256 + k.code);
            return !got.empty() && got.back() == 13;
        });
        const std::vector<int> want =
            allow ? std::vector<int>{KeyEvent::Extended * 256 + 0x24, 13} : std::vector<int>{13};
        EXPECT_EQ(got, want) << allow;
    }
}

// Keys typed on the sysop's own keyboard, for the door's console host.
struct LocalKeys : ConsoleHost {
    std::vector<KeyEvent> keys;
    void Present(const ScreenImage&) override {}
    bool PollKey(KeyEvent& k) override {
        if (keys.empty()) return false;
        k = keys.front();
        keys.erase(keys.begin());
        return true;
    }
    void Beep() override {}
};

// A 0 followed by '$' is Alt-J on a PC keyboard. From afar, a character 0
// is dropped (and logged with who sent it), so no run of remote characters
// makes an extended key; the sysop's own keyboard keeps its 0. Every hot
// key from afar goes to the door's log with its sender.
TEST(TeeConsole, ARemoteCharZeroNeverStartsAnExtendedKeyAndHotKeysAreLogged) {
    DoorLog::Instance().Configure(HostOptions::Log::Stderr, nullptr);
    DoorLog::Instance().SetNode(4);
    for (bool allow : {false, true}) {
        SCOPED_TRACE(allow ? "--remote-shell=yes" : "--remote-shell=no");
        const std::string path = SocketPath(allow ? "zero-yes" : "zero-no");
        FakeService service(path);
        ConsoleLink link(path, Info());
        LocalKeys local;
        local.keys = {KeyEvent{KeyEvent::Char, 0}, KeyEvent{KeyEvent::Char, '$'}};
        TeeConsole tee(&local, link, allow);
        ScreenImage img;
        tee.Present(img);
        ASSERT_TRUE(service.Accept());
        Bytes keys;
        const std::string who = "web \"eve\" from 127.0.0.1";
        for (Key k : {Key{KeyKind::Char, 0}, Key{KeyKind::Char, '$'}, Key{KeyKind::Extended, 0x24},
                      Key{KeyKind::Extended, 0x2E}, Key{KeyKind::Extended, 0x23},
                      Key{KeyKind::Char, 3}, Key{KeyKind::Break, 0}, Key{KeyKind::Char, 13}}) {
            k.from = who;
            Encode(k, keys);
        }
        ASSERT_TRUE(service.Send(keys));
        ::testing::internal::CaptureStderr();
        std::vector<int> got;
        KeyEvent k;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while ((got.empty() || got.back() != 13) && std::chrono::steady_clock::now() < end) {
            if (tee.PollKey(k))
                got.push_back(k.kind * 256 + k.code);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const std::string log = ::testing::internal::GetCapturedStderr();
        constexpr int kExt = KeyEvent::Extended * 256;
        std::vector<int> want = {0, '$', '$'};  // the sysop's own 0 stays a 0
        if (allow) want.push_back(kExt + 0x24);
        want.insert(want.end(), {kExt + 0x2E, kExt + 0x23, 3, KeyEvent::Break * 256, 13});
        EXPECT_EQ(got, want);
        const std::string from = " from " + who + "\n";
        EXPECT_NE(log.find("tarnix: node 4: refused key Char 0" + from), std::string::npos) << log;
        EXPECT_EQ(log.find("refused Alt-J") != std::string::npos, !allow) << log;
        EXPECT_EQ(log.find("key Alt-J" + from) != std::string::npos, allow) << log;
        for (const char* name : {"Alt-C", "Alt-H", "Ctrl-C", "Break"})
            EXPECT_NE(log.find(std::string("key ") + name + from), std::string::npos) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 6) << log;
    }
    DoorLog::Instance().Configure(HostOptions::Log::None, nullptr);
}

ConsoleDoorInfo InfoFor(const HostOptions& o, std::vector<const char*> argv) {
    DoorArgs args;
    ParseDoorArgs(static_cast<int>(argv.size()), argv.data(), args);
    return DoorInfoFromArgs(o, args);
}

TEST(ConsoleDoorInfo, NodeFromTheOptionElseThePort) {
    HostOptions o;
    ConsoleDoorInfo a = InfoFor(o, {"3", "1", "1", "x.hsc"});
    EXPECT_EQ(a.node, 3);
    EXPECT_TRUE(a.online);
    EXPECT_TRUE(a.ansi);
    EXPECT_EQ(a.link, LinkKind::Serial);
    o.node = 12;
    std::snprintf(o.link, sizeof o.link, "fd:5");
    ConsoleDoorInfo b = InfoFor(o, {"3", "1", "1", "x.hsc"});
    EXPECT_EQ(b.node, 12);
    EXPECT_EQ(b.link, LinkKind::Fd);
    ConsoleDoorInfo c = InfoFor(HostOptions{}, {"$A", "0", "0", "x.hsc"});
    EXPECT_EQ(c.node, 10);
    EXPECT_FALSE(c.online);
    EXPECT_EQ(c.link, LinkKind::None);
    EXPECT_EQ(InfoFor(HostOptions{}, {}).node, 1);
    // The port as the door counts it: its low 8 bits.
    EXPECT_EQ(InfoFor(HostOptions{}, {"258", "0", "0", "x.hsc"}).node, 2);
}

}  // namespace
}  // namespace tarnix
