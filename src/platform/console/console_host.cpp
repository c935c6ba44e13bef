#include "platform/console/console_host.h"

#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>

#include "pager/startup.h"
#include "platform/process/observers.h"
#include "platform/process/waiter.h"
#include "platform/sound/sample_tap.h"

namespace tarnix {

namespace {

constexpr uint8_t kScanAltJ = 0x24;

ConsoleLink* gLink = nullptr;

uint32_t UnixNow() { return static_cast<uint32_t>(std::time(nullptr)); }

proto::Activity ToProtocol(DoorActivity a) {
    switch (a) {
        case DoorActivity::Starting: return proto::Activity::Starting;
        case DoorActivity::Paging: return proto::Activity::Paging;
        case DoorActivity::Chat: return proto::Activity::Chat;
        case DoorActivity::Shell: return proto::Activity::Shell;
        case DoorActivity::MorePrompt: return proto::Activity::MorePrompt;
        case DoorActivity::Ended: return proto::Activity::Ended;
    }
    return proto::Activity::Other;
}

// The door's activity as State frames.
class ConsoleObserver final : public DoorObserver {
public:
    explicit ConsoleObserver(ConsoleLink& link) : link_(link) {}
    void ActivityChanged(DoorActivity activity) override {
        link_.SetState(proto::State{ToProtocol(activity), UnixNow(), -1, proto::EndReason::None});
    }
    void Ended(int code, EndReason reason) override {
        const auto r = static_cast<uint8_t>(reason) <= static_cast<uint8_t>(proto::EndReason::Failure)
                           ? static_cast<proto::EndReason>(reason)
                           : proto::EndReason::Failure;
        link_.SetState(proto::State{proto::Activity::Ended, UnixNow(),
                                    static_cast<int16_t>(code & 0xFF), r});
    }

private:
    ConsoleLink& link_;
};

// The waiter wakes for keys from the service too.
class ConsoleWakeSource final : public WakeSource {
public:
    explicit ConsoleWakeSource(ConsoleLink& link) : link_(link) {}
    int Fd() const override { return link_.Fd(); }
    void Pump() override { link_.Pump(); }

private:
    ConsoleLink& link_;
};

void TapSamples(const int16_t* samples, int count, int rate) {
    if (gLink) gLink->Audio(samples, count, rate);
}

void FinishHook() {
    SetSampleTap(nullptr);
    if (gLink) gLink->Finish();
}

proto::LinkKind LinkKindOf(const char* link) {
    auto starts = [&](const char* p) { return std::strncmp(link, p, std::strlen(p)) == 0; };
    if (link[0] == '\0' || starts("serial")) return proto::LinkKind::Serial;
    if (starts("fd:")) return proto::LinkKind::Fd;
    if (starts("stdio")) return proto::LinkKind::Stdio;
    if (starts("connect:")) return proto::LinkKind::Connect;
    if (starts("listen:")) return proto::LinkKind::Listen;
    return proto::LinkKind::None;
}

}  // namespace

ConsoleDoorInfo DoorInfoFromArgs(const HostOptions& options, int argc, const char* const* argv) {
    ConsoleDoorInfo info;
    info.pid = static_cast<uint32_t>(::getpid());
    info.remoteShell = options.remoteShell;
    uint32_t port = 0, online = 0, ansi = 0;
    if (argc >= 1 && !ConvertNumber(argv[0], port)) port = 0;
    if (argc >= 2 && !ConvertNumber(argv[1], online)) online = 0;
    if (argc >= 3 && !ConvertNumber(argv[2], ansi)) ansi = 0;
    info.online = online != 0;
    info.ansi = ansi == 1;
    info.link = info.online ? LinkKindOf(options.link) : proto::LinkKind::None;
    if (options.node > 0)
        info.node = static_cast<uint16_t>(options.node);
    else
        info.node = static_cast<uint16_t>(port >= 1 && port <= 65535 ? port : 1);
    return info;
}

void TeeConsole::Present(const ScreenImage& screen) {
    if (inner_) inner_->Present(screen);
    proto::Screen s;
    for (int r = 0; r < kScreenRows; ++r)
        for (int c = 0; c < kScreenCols; ++c)
            s.cells[static_cast<size_t>(r * kScreenCols + c)] =
                proto::Cell{screen.cells[r][c].ch, screen.cells[r][c].attr};
    auto clampTo = [](int v, int hi) { return static_cast<uint8_t>(v < 0 ? 0 : v > hi ? hi : v); };
    s.cursorCol = clampTo(screen.cursorCol, kScreenCols - 1);
    s.cursorRow = clampTo(screen.cursorRow, kScreenRows - 1);
    link_.Present(s);
}

bool TeeConsole::PollKey(KeyEvent& key) {
    if (inner_ && inner_->PollKey(key)) return true;
    link_.Pump();
    proto::Key k;
    while (link_.TakeKey(k)) {
        // The shell from afar only when this door was started to allow it.
        if (!remoteShell_ && k.kind == proto::KeyKind::Extended && k.code == kScanAltJ) continue;
        key.kind = static_cast<KeyEvent::Kind>(k.kind);
        key.code = k.code;
        return true;
    }
    return false;
}

int TeeConsole::TakeCallerMessage(uint8_t* text, int size) {
    // Read in by the Pump of every PollKey and wait.
    std::string m;
    if (!link_.TakeCallerMessage(m)) return -1;
    int n = 0;
    for (char c : m) {
        if (n >= size) break;
        text[n++] = static_cast<uint8_t>(c);
    }
    return n;
}

void TeeConsole::Beep() {
    if (inner_) inner_->Beep();
    link_.Beep();
}

ConsoleLink* CurrentConsoleLink() { return gLink; }

void InstallConsoleService(const HostOptions& options, const ConsoleDoorInfo& info) {
    if (std::strcmp(options.console, "none") == 0 || gLink) return;
    const char* path = options.console[0] ? options.console : kDefaultConsoleSocket;
    static ConsoleLink link(path, info);
    gLink = &link;
    HostLayers& host = Host();
    static TeeConsole tee(host.console, link, options.remoteShell);
    host.console = &tee;
    static ConsoleObserver observer(link);
    AddDoorObserver(&observer);
    static ConsoleWakeSource wake(link);
    if (auto* waiter = dynamic_cast<HostWaiter*>(host.waiter)) waiter->SetWakeSource(&wake);
    // The FM core renders for the service only while someone attached to
    // this node listens: a door nobody hears pages as cheaply as without it.
    link.OnAudioWantedChange([](bool wanted) { SetSampleTap(wanted ? TapSamples : nullptr); });
    AddExitHook(FinishHook);
    link.Pump();
}

}  // namespace tarnix
