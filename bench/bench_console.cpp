// Figures of the console service: the door's CPU while paging without
// tarnixd, connected to it with nobody attached, with a client attached
// that plays no sound and with one that listens; bytes a second per node (screen and audio), the
// time from a key in a client to the door's reaction, and tarnixd's CPU and
// memory with 64 paging doors and 8 attached clients. Prints a table;
// asserts nothing.
//
// Usage: bench_console [seconds]
#include <dirent.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "proc_stats.h"
#include "client/console_fixture.h"
#include "protocol/protocol.h"
#include "service/peer.h"

using namespace tarnix;
using namespace tarnix::test;
using namespace tarnix::test::console;
using Clock = std::chrono::steady_clock;
using tarnix::bench::CpuSeconds;
using tarnix::bench::StatusKb;

namespace {

double gSeconds = 5;

double CpuShare(pid_t pid, double seconds) {
    double c0 = CpuSeconds(pid);
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    double c1 = CpuSeconds(pid);
    return (c1 - c0) / std::chrono::duration<double>(Clock::now() - t0).count();
}

void Row(const char* what, double value, const char* unit, const std::string& note = "") {
    std::printf("| %-52s | %12.3f | %-8s | %s\n", what, value, unit, note.c_str());
}

// A client of the service on its own thread: logs in, asks for the sound
// or not, attaches, and counts what comes by kind.
class CountingClient {
public:
    CountingClient(const std::string& socket, int node, bool wantAudio = true)
        : peer_(socket, proto::Direction::ServiceToClient) {
        peer_.Send(proto::ClientHello{proto::Role::Operator, "bench", ""});
        if (wantAudio) peer_.Send(proto::WantAudio{1});
        if (node >= 0) peer_.Send(proto::Attach{static_cast<uint16_t>(node)});
        thread_ = std::thread([this] { Loop(); });
    }
    ~CountingClient() {
        stop_ = true;
        thread_.join();
    }
    void Reset() { screen_ = audio_ = 0; }
    uint64_t ScreenBytes() const { return screen_; }
    uint64_t AudioBytes() const { return audio_; }
    bool Connected() const { return peer_.Connected(); }

private:
    void Loop() {
        proto::FrameReader reader;
        uint8_t buf[65536];
        while (!stop_) {
            pollfd p{peer_.Fd(), POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            ssize_t n = ::recv(peer_.Fd(), buf, sizeof buf, 0);
            if (n <= 0) return;
            reader.Feed(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
            std::span<const uint8_t> f;
            while (reader.Next(f)) {
                const uint8_t type = f[5];
                if (type == static_cast<uint8_t>(proto::Type::Audio))
                    audio_ += f.size();
                else if (type >= 0x02 && type <= 0x05)
                    screen_ += f.size();
            }
        }
    }
    Peer peer_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> screen_{0}, audio_{0};
};

void DoorCpuAndBytes() {
    double alone = 0, rendering = 0, unattached = 0, silent = 0, attached = 0;
    double screenRate = 0, audioRate = 0, silentAudioRate = 0;
    {
        Door door;
        if (!door.Start("none", 1) || !door.caller->WaitForText(kPagingLine)) {
            std::printf("door did not start\n");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        alone = CpuShare(door.process.Pid(), gSeconds);
    }
    {
        // The same FM rendering the audio tap needs, into a file sink.
        Door door;
        if (!door.Start("none", 1, {"--audio=wav:/dev/null"}) ||
            !door.caller->WaitForText(kPagingLine)) {
            std::printf("door did not start\n");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        rendering = CpuShare(door.process.Pid(), gSeconds);
    }
    TempDir dir;
    Tarnixd service(dir);
    if (!service.Start()) {
        std::printf("tarnixd did not start\n");
        return;
    }
    {
        Door door;
        if (!door.Start(service.DoorSocket(), 1) || !door.caller->WaitForText(kPagingLine)) {
            std::printf("door did not start\n");
            return;
        }
        Eventually([&] { return List(service.ClientSocket()).out.find("paging") != std::string::npos; });
        // Connected, nobody attached: the normal case on a BBS machine.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        unattached = CpuShare(door.process.Pid(), gSeconds);
        {
            // Attached, but the client plays no sound (--audio=null).
            CountingClient client(service.ClientSocket(), 1, false);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            client.Reset();
            const auto t0 = Clock::now();
            silent = CpuShare(door.process.Pid(), gSeconds);
            const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
            silentAudioRate = double(client.AudioBytes()) / secs;
        }
        CountingClient client(service.ClientSocket(), 1);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        client.Reset();
        const auto t0 = Clock::now();
        attached = CpuShare(door.process.Pid(), gSeconds);
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        screenRate = double(client.ScreenBytes()) / secs;
        audioRate = double(client.AudioBytes()) / secs;
    }
    Row("door CPU paging, no service (--console=none)", alone * 100, "% core");
    Row("door CPU paging, no service, music to a file", rendering * 100, "% core",
        "--audio=wav:/dev/null");
    Row("door CPU paging, tarnixd, nobody attached", unattached * 100, "% core");
    Row("door CPU paging, tarnixd, a client with no sound", silent * 100, "% core",
        "audio " + std::to_string(static_cast<long>(silentAudioRate)) + " B/s");
    Row("door CPU paging, tarnixd and a client listening", attached * 100, "% core");
    Row("ratio nobody attached / alone", alone > 0 ? unattached / alone : 0, "x");
    Row("ratio listening / alone", alone > 0 ? attached / alone : 0, "x",
        "the null sink renders no sound; the tap does");
    Row("ratio listening / alone with the music rendered",
        rendering > 0 ? attached / rendering : 0, "x");
    Row("screen bytes per second, one paging node", screenRate, "B/s");
    Row("audio bytes per second, one paging node", audioRate, "B/s", "44100 Hz mono, 20 ms frames");
}

void KeyLatency(int runs) {
    TempDir dir;
    Tarnixd service(dir);
    if (!service.Start()) return;
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        Door door;
        if (!door.Start(service.DoorSocket(), 2) || !door.caller->WaitForText(kPagingLine)) continue;
        Peer client(service.ClientSocket(), proto::Direction::ServiceToClient);
        client.Send(proto::ClientHello{proto::Role::Operator, "bench", ""});
        Eventually([&] {
            client.Send(proto::Attach{2});
            return client.WaitFor<proto::Attached>(200);
        });
        client.WaitFor<proto::Screen>();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto t0 = Clock::now();
        client.Send(proto::SendKey{proto::KeyKind::Char, 13});
        bool ended = client.WaitFor([](const proto::Message& m) {
            auto* s = std::get_if<proto::State>(&m);
            return s && s->activity == proto::Activity::Ended;
        });
        if (ended) ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        door.process.WaitExit();
    }
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return;
    Row("key in a client to the door's answer (Enter, 55)", ms[ms.size() / 2], "ms",
        "median of " + std::to_string(ms.size()) + ", --pass-ms=4");
}

// 64 doors as the service sees them: one Cells update every 100 ms and an
// audio frame every 20 ms each, on one thread.
void ManyDoors() {
    TempDir dir;
    Tarnixd service(dir, "max_doors = 128\n");
    if (!service.Start()) return;
    constexpr int kDoors = 64, kClients = 8;
    std::vector<std::unique_ptr<Peer>> doors;
    for (int i = 0; i < kDoors; ++i) {
        auto d = std::make_unique<Peer>(service.DoorSocket(), proto::Direction::ServiceToDoor);
        d->Send(Hello(static_cast<uint16_t>(i + 1)));
        d->Send(proto::State{proto::Activity::Paging, 0, -1, proto::EndReason::None});
        d->Send(proto::Screen{});
        doors.push_back(std::move(d));
    }
    std::vector<std::unique_ptr<CountingClient>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(std::make_unique<CountingClient>(service.ClientSocket(), i + 1));
    proto::Audio audio;
    audio.rate = 44100;
    audio.samples.assign(882, 100);
    const proto::Bytes audioFrame = proto::EncodeOrEmpty(audio);
    proto::Cells cells;
    cells.runs.push_back(proto::CellRun{1, 10, {proto::Cell{0xFE, 0x0A}}});
    const proto::Bytes cellsFrame = proto::EncodeOrEmpty(cells);
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        auto next = Clock::now();
        for (int tick = 0; !stop; ++tick) {
            for (auto& d : doors) {
                d->SendRaw(audioFrame);
                if (tick % 5 == 0) d->SendRaw(cellsFrame);
                // Keys or frame requests are never read here; there are none.
            }
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (auto& c : clients) c->Reset();
    const auto t0 = Clock::now();
    const double cpu = CpuShare(service.Pid(), gSeconds);
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    uint64_t got = 0;
    for (auto& c : clients) got += c->ScreenBytes() + c->AudioBytes();
    stop = true;
    feeder.join();
    Row("tarnixd CPU, 64 doors (audio + screen), 8 clients", cpu * 100, "% core");
    Row("tarnixd resident memory, same", double(StatusKb(service.Pid(), "VmRSS:")), "KiB",
        "peak " + std::to_string(StatusKb(service.Pid(), "VmHWM:")) + " KiB");
    Row("bytes to the 8 clients per second", double(got) / secs, "B/s");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) gSeconds = std::atof(argv[1]);
    if (gSeconds <= 0) gSeconds = 5;
    std::printf("| %-52s | %12s | %-8s | %s\n", "figure", "value", "unit", "note");
    DoorCpuAndBytes();
    KeyLatency(7);
    ManyDoors();
    return 0;
}
