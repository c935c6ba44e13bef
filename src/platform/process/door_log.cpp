#include "platform/process/door_log.h"
#include "platform/door_names.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "host/cp437.h"
#include "host/safe_text.h"

namespace tarnix {

namespace {
void WriteHeldHook() { DoorLog::Instance().WriteHeld(); }
}  // namespace

DoorLog& DoorLog::Instance() {
    static DoorLog log;
    return log;
}

void DoorLog::Configure(HostOptions::Log mode, const char* socketPath) {
    mode_ = mode;
    std::snprintf(socketPath_, sizeof socketPath_, "%s",
                  socketPath && *socketPath ? socketPath : "/dev/log");
    AddExitHook(WriteHeldHook);
}

void DoorLog::SetCaller(const char* name) {
    // The door takes the drop file's name as code page 437; the log is UTF-8.
    Cp437ToUtf8(name ? name : "", name ? std::strlen(name) : 0, caller_, sizeof caller_);
}

bool DoorLog::ConnectSyslog() {
    if (syslogFd_ >= 0) return true;
    // Non-blocking: a syslog that stops reading never holds the door.
    syslogFd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (syslogFd_ < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath_);
    if (::connect(syslogFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(syslogFd_);
        syslogFd_ = -1;
        return false;
    }
    return true;
}

DoorLog::Sent DoorLog::SendSyslog(Level level, const char* text) {
    if (!ConnectSyslog()) return Sent::NoSyslog;
    // Facility user (1); severity info (6), warning (4) or error (3).
    int severity = level == Level::Error ? 3 : level == Level::Warning ? 4 : 6;
    char stamp[32] = {};
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &tm);
    char message[512];
    int n = std::snprintf(message, sizeof message, "<%d>%s tarnix[%d]: %s", 8 + severity, stamp,
                          static_cast<int>(::getpid()), text);
    if (n < 0) return Sent::NoSyslog;
    if (n >= static_cast<int>(sizeof message)) n = sizeof message - 1;
    for (;;) {
        if (::send(syslogFd_, message, static_cast<size_t>(n), MSG_DONTWAIT | MSG_NOSIGNAL) == n)
            return Sent::Yes;
        if (errno == EINTR) continue;
        // Full: the syslog is there but not reading now.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) return Sent::Dropped;
        // Gone (restarted, say): connected again for the next line.
        ::close(syslogFd_);
        syslogFd_ = -1;
        return Sent::NoSyslog;
    }
}

DoorLog::Sent DoorLog::SendCounted(Level level, const char* text) {
    if (dropped_ > 0 && ConnectSyslog()) {
        char note[160];
        std::snprintf(note, sizeof note,
                      "node %d: %d log line%s dropped: the syslog was not reading", node_,
                      dropped_, dropped_ == 1 ? "" : "s");
        if (SendSyslog(Level::Warning, note) == Sent::Yes) dropped_ = 0;
    }
    Sent sent = SendSyslog(level, text);
    if (sent == Sent::Dropped) ++dropped_;
    return sent;
}

bool DoorLog::HookToSyslog() { return mode_ == HostOptions::Log::Syslog && ConnectSyslog(); }

bool DoorLog::HookToStderr() {
    if (stderrIsScreen_ || stderrIsCaller_) return false;
    return mode_ == HostOptions::Log::Stderr ||
           (mode_ == HostOptions::Log::Syslog && !ConnectSyslog());
}

void DoorLog::ToStderr(const char* text) {
    if (stderrIsCaller_) return;
    if (stderrIsScreen_) {
        if (heldCount_ < kHeld) std::snprintf(held_[heldCount_++], sizeof held_[0], "%s", text);
        return;
    }
    std::fprintf(stderr, "tarnix: %s\n", text);
    std::fflush(stderr);
}

void DoorLog::WriteHeld() {
    for (int i = 0; i < heldCount_; ++i) std::fprintf(stderr, "tarnix: %s\n", held_[i]);
    heldCount_ = 0;
    std::fflush(stderr);
}

void DoorLog::Tell(const char* text) { ToStderr(text); }

bool DoorLog::Line(Level level, const char* raw) {
    // Names, paths and peers' words in a line never drive a terminal or the
    // journal: every control character is shown as \xNN.
    char text[sizeof held_[0]];
    EscapeForLog(raw, std::strlen(raw), text, sizeof text, false);
    switch (mode_) {
        case HostOptions::Log::None: return false;
        case HostOptions::Log::Stderr:
            // Never onto the caller's screen: syslog takes it, if there is one.
            if (stderrIsCaller_) {
                SendSyslog(level, text);
                return false;
            }
            ToStderr(text);
            return true;
        case HostOptions::Log::Syslog:
            switch (SendCounted(level, text)) {
                case Sent::Yes:
                case Sent::Dropped: return false;
                case Sent::NoSyslog: break;
            }
            // Without a syslog to take it, the line goes to standard error,
            // so a headless door never fails silently; on the door's own
            // screen the sysop has seen it already, and the caller's line
            // takes nothing.
            if (stderrIsScreen_ || stderrIsCaller_) return false;
            ToStderr(text);
            return true;
    }
    return false;
}

void DoorLog::Started(const char* link) {
    char text[300];
    std::snprintf(text, sizeof text, "node %d: start, caller \"%s\", link %s", node_, caller_,
                  link && *link ? link : "serial");
    Line(Level::Info, text);
}

void DoorLog::ActivityChanged(DoorActivity activity) {
    if (activity == DoorActivity::Paging && !pageBegan_) {
        pageBegan_ = true;
        pageStart_ = std::chrono::steady_clock::now();
    }
}

void DoorLog::Ended(int code, EndReason reason) {
    double seconds = 0;
    if (pageBegan_)
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - pageStart_).count();
    char text[300];
    std::snprintf(text, sizeof text, "node %d: end, caller \"%s\", %s, exit code %d, page %.1f s",
                  node_, caller_, EndReasonName(reason), code, seconds);
    Line(code == 1 ? Level::Error : Level::Info, text);
    // Lines the syslog never took: said once where the sysop still looks.
    if (mode_ == HostOptions::Log::Syslog && dropped_ > 0) {
        char note[200];
        std::snprintf(note, sizeof note,
                      "node %d: %d log line%s dropped: the syslog at %s was not reading", node_,
                      dropped_, dropped_ == 1 ? "" : "s", socketPath_);
        ToStderr(note);
    }
}

void DoorLog::Fatal(const char* message) {
    char text[300];
    std::snprintf(text, sizeof text, "node %d: %s", node_, message);
    fatalOnStderr_ = Line(Level::Error, text);
}

}  // namespace tarnix
