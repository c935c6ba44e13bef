#include "platform/console/console_host.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "host/door_args.h"
#include "platform/process/door_log.h"
#include "platform/process/observers.h"
#include "platform/process/waiter.h"
#include "platform/sound/sample_tap.h"
#include "platform/door_names.h"

namespace tarnix {

namespace {

constexpr uint8_t kScanAltC = 0x2E;
constexpr uint8_t kScanAltH = 0x23;
constexpr uint8_t kScanAltJ = 0x24;

ConsoleLink* gLink = nullptr;

// The hot keys, named for the log; nullptr for any other key.
const char* HotKeyName(const proto::Key& k) {
    switch (k.kind) {
        case proto::KeyKind::Break: return "Break";
        case proto::KeyKind::Char: return k.code == 3 ? "Ctrl-C" : nullptr;
        case proto::KeyKind::Extended:
            return k.code == kScanAltC   ? "Alt-C"
                   : k.code == kScanAltH ? "Alt-H"
                   : k.code == kScanAltJ ? "Alt-J"
                                         : nullptr;
    }
    return nullptr;
}

void LogRemoteKey(DoorLog::Level level, const char* what, const proto::Key& k) {
    DoorLog& log = DoorLog::Instance();
    char text[400];
    std::snprintf(text, sizeof text, "node %d: %s from %s", log.Node(), what,
                  k.from.empty() ? "the console service" : k.from.c_str());
    log.Line(level, text);
}

uint32_t UnixNow() { return static_cast<uint32_t>(std::time(nullptr)); }

// The door's activity as State frames.
class ConsoleObserver final : public DoorObserver {
public:
    explicit ConsoleObserver(ConsoleLink& link) : link_(link) {}
    void ActivityChanged(DoorActivity activity) override {
        link_.SetState(proto::State{ToProtocol(activity), UnixNow(), -1, proto::EndReason::None});
    }
    void Ended(int code, EndReason reason) override {
        const proto::EndReason r = ToProtocol(reason);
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

ConsoleDoorInfo DoorInfoFromArgs(const HostOptions& options, const DoorArgs& args) {
    ConsoleDoorInfo info;
    info.pid = static_cast<uint32_t>(::getpid());
    info.remoteShell = options.remoteShell;
    // Told as the door takes them: a caller on line, ANSI, the port's node
    // (a short or malformed command line only shows the usage screen).
    info.online = args.complete && args.remote;
    info.ansi = args.complete && args.ansi;
    info.link = info.online ? LinkKindOf(options.link) : proto::LinkKind::None;
    const uint32_t portNode = args.port & 0xFF;
    if (options.node > 0)
        info.node = static_cast<uint16_t>(options.node);
    else
        info.node = static_cast<uint16_t>(portNode >= 1 ? portNode : 1);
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
        // A 0 from the keyboard starts an extended key, its scan code read
        // as the next key: from afar that would make any extended key (the
        // shell's Alt-J too) out of two characters. Keys from afar come as
        // events, an extended key as one.
        if (k.kind == proto::KeyKind::Char && k.code == 0) {
            LogRemoteKey(DoorLog::Level::Warning, "refused key Char 0", k);
            continue;
        }
        // The shell from afar only when this door was started to allow it.
        if (!remoteShell_ && k.kind == proto::KeyKind::Extended && k.code == kScanAltJ) {
            LogRemoteKey(DoorLog::Level::Warning, "refused Alt-J (shell, --remote-shell=no)", k);
            continue;
        }
        if (const char* name = HotKeyName(k)) {
            char what[32];
            std::snprintf(what, sizeof what, "key %s", name);
            LogRemoteKey(DoorLog::Level::Info, what, k);
        }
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

ConsoleBackEnd::ConsoleBackEnd(const char* path, const ConsoleDoorInfo& info, ConsoleHost* inner,
                               bool remoteShell)
    : link(path, info),
      tee(inner, link, remoteShell),
      observer(std::make_unique<ConsoleObserver>(link)),
      wake(std::make_unique<ConsoleWakeSource>(link)) {}

ConsoleBackEnd::~ConsoleBackEnd() {
    if (gLink == &link) gLink = nullptr;
}

std::unique_ptr<ConsoleBackEnd> InstallConsoleService(const HostOptions& options,
                                                      const ConsoleDoorInfo& info) {
    if (std::strcmp(options.console, "none") == 0 || gLink) return nullptr;
    const char* path = options.console[0] ? options.console : kDefaultConsoleSocket;
    HostLayers& host = Host();
    auto backEnd = std::make_unique<ConsoleBackEnd>(path, info, host.console, options.remoteShell);
    ConsoleLink& link = backEnd->link;
    gLink = &link;
    host.console = &backEnd->tee;
    AddDoorObserver(backEnd->observer.get());
    if (auto* waiter = dynamic_cast<HostWaiter*>(host.waiter))
        waiter->SetWakeSource(backEnd->wake.get());
    // The FM core renders for the service only while someone attached to
    // this node listens: a door nobody hears pages as cheaply as without it.
    link.OnAudioWantedChange([](bool wanted) { SetSampleTap(wanted ? TapSamples : nullptr); });
    // Why the door cannot report goes to its own log, once per reason;
    // at the default path, not on a machine without the service at all.
    link.QuietWhenNotInstalled(options.console[0] == '\0');
    const int node = info.node;
    link.OnNotice([node](bool problem, const char* line) {
        char text[400];
        std::snprintf(text, sizeof text, "node %d: %s", node, line);
        DoorLog::Instance().Line(problem ? DoorLog::Level::Warning : DoorLog::Level::Info, text);
    });
    AddExitHook(FinishHook);
    link.Pump();
    return backEnd;
}

}  // namespace tarnix
