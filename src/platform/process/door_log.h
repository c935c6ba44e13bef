// The door's log: a line when it starts and when it ends (node, caller,
// reason, exit code, length of the page), every fatal message and the drop
// file's warnings. To syslog (ident tarnix) by default, or standard error,
// or nowhere. Standard error is never written while the door draws on it:
// lines for it wait until the terminal has been given back. When standard
// error is the caller's line (a BBS that gives the door one terminal for all
// three), nothing is ever written to it: the lines go to syslog only. A
// send to the syslog never waits: a line it cannot take at once is dropped and counted,
// and the count is logged once it takes lines again (or, at the end, on
// standard error).
#pragma once

#include <chrono>

#include "host/host.h"
#include "platform/process/options.h"

namespace tarnix {

class DoorLog final : public DoorObserver {
public:
    // Where lines go; registers the exit hook that writes held lines, so
    // call it before the terminal is taken (its hook then runs first).
    void Configure(HostOptions::Log mode, const char* socketPath);
    // Standard error is a terminal the door draws on: the sysop's or the
    // caller's (from now on).
    void SetStderrIsScreen(bool drawn) { stderrIsScreen_ = drawn; }
    // Standard error is the caller's line: never written, lines for it go
    // to syslog (also with --log=stderr).
    void SetStderrIsCallersLine(bool caller) { stderrIsCaller_ = caller; }
    void SetNode(int node) { node_ = node; }
    int Node() const { return node_; }
    void SetCaller(const char* name);

    enum class Level { Info, Warning, Error };
    // True when the line went to (or waits for) standard error.
    bool Line(Level level, const char* text);
    void Started(const char* link);

    void ActivityChanged(DoorActivity activity) override;
    void Ended(int code, EndReason reason) override;
    void Fatal(const char* message) override;

    // Writes the lines held back for standard error.
    void WriteHeld();
    // One line for the sysop on standard error ("tarnix: text"): now, or
    // once the terminal is given back, or never when it is the caller's line.
    void Tell(const char* text);
    // Whether the last fatal message reached standard error through the log.
    bool FatalOnStderr() const { return fatalOnStderr_; }

    HostOptions::Log Mode() const { return mode_; }
    const char* SocketPath() const { return socketPath_; }
    // Where the event hook's output goes: the syslog while it takes the
    // door's lines, else standard error when the door's lines go there.
    bool HookToSyslog();
    bool HookToStderr();

    static DoorLog& Instance();

private:
    enum class Sent { Yes, Dropped, NoSyslog };
    bool ConnectSyslog();
    Sent SendSyslog(Level level, const char* text);
    Sent SendCounted(Level level, const char* text);
    void ToStderr(const char* text);

    HostOptions::Log mode_ = HostOptions::Log::None;
    char socketPath_[108] = {};
    bool stderrIsScreen_ = false;
    bool stderrIsCaller_ = false;
    bool fatalOnStderr_ = false;
    int node_ = 0;
    char caller_[3 * 36 + 1] = {};  // the drop file's name as UTF-8
    int syslogFd_ = -1;
    int dropped_ = 0;  // lines the syslog could not take, not yet reported
    bool pageBegan_ = false;
    std::chrono::steady_clock::time_point pageStart_{};
    static constexpr int kHeld = 16;
    char held_[kHeld][300] = {};
    int heldCount_ = 0;
};

}  // namespace tarnix
