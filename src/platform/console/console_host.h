// The console back end: beside the sysop's terminal, the door's screen,
// beeps, state and music go to the console service, and keys from the
// service join the terminal's in the same key queue.
#pragma once

#include <memory>

#include "host/door_args.h"
#include "host/host.h"
#include "platform/console/console_link.h"
#include "platform/process/options.h"
#include "platform/process/waiter.h"

namespace tarnix {

constexpr const char kDefaultConsoleSocket[] = "/run/tarnix/console.sock";

// What the door tells the service about itself, from the host options
// and the positional arguments (argv after the options).
ConsoleDoorInfo DoorInfoFromArgs(const HostOptions& options, const DoorArgs& args);

class ConsoleBackEnd;

// Wraps Host().console, watches the door's activity and taps the music,
// unless --console=none (or one is installed already): then empty. Call
// after the local layers are installed; Host() points into what it returns,
// so the caller keeps that for the whole run. The service need not be
// there, now or ever.
std::unique_ptr<ConsoleBackEnd> InstallConsoleService(const HostOptions& options,
                                                      const ConsoleDoorInfo& info);

// The link of this run (nullptr with --console=none), for tests.
ConsoleLink* CurrentConsoleLink();

// A console host that shows on inner and on the service's link: what the
// door sees as Host().console. Keys from the service never include a
// character 0 (it would start an extended key), nor Alt-J with
// --remote-shell=no; both refusals and every hot key from afar are logged
// with who sent them.
class TeeConsole final : public ConsoleHost {
public:
    TeeConsole(ConsoleHost* inner, ConsoleLink& link, bool remoteShell)
        : inner_(inner), link_(link), remoteShell_(remoteShell) {}
    void Present(const ScreenImage& screen) override;
    bool PollKey(KeyEvent& key) override;
    void Beep() override;
    int InputFd() const override { return inner_ ? inner_->InputFd() : -1; }
    bool StartCursor(int& col, int& row) const override {
        return inner_ && inner_->StartCursor(col, row);
    }
    int TakeCallerMessage(uint8_t* text, int size) override;

private:
    ConsoleHost* inner_;
    ConsoleLink& link_;
    bool remoteShell_;
};

// The console back end of a run: the link to the service, the screen shown
// on both sides, the observer that reports the door's activity and the
// waiter's wake source for the service's keys.
class ConsoleBackEnd {
public:
    ConsoleBackEnd(const char* path, const ConsoleDoorInfo& info, ConsoleHost* inner,
                   bool remoteShell);
    ~ConsoleBackEnd();
    ConsoleBackEnd(const ConsoleBackEnd&) = delete;
    ConsoleBackEnd& operator=(const ConsoleBackEnd&) = delete;

    ConsoleLink link;
    TeeConsole tee;
    std::unique_ptr<DoorObserver> observer;
    std::unique_ptr<WakeSource> wake;
};

}  // namespace tarnix
