#include "platform/console/console_link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tarnix {

namespace {

uint64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

// Bytes read from the service per Pump, at most: a flood of keys costs the
// door no more than this much work a wait.
constexpr size_t kReadBudget = 4096;

// Why connect(2) failed, in the sysop's terms.
std::string ConnectError(int err) {
    switch (err) {
        case EACCES:
        case EPERM:
            return "permission denied (is the door's user in the service's door group? A BBS "
                   "started before that must be restarted)";
        case ENOENT: return "no such socket (is tarnixd running?)";
        case ECONNREFUSED: return "connection refused (nothing listens there: tarnixd stopped?)";
        case EAGAIN: return "the service is too busy to take the door";
        default: return std::strerror(err);
    }
}

// The service's words for one log line: control bytes shown as '?'.
std::string Clean(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

}  // namespace

ConsoleLink::ConsoleLink(std::string path, ConsoleDoorInfo info, Limits limits)
    : path_(std::move(path)), info_(std::move(info)), limits_(limits) {}

ConsoleLink::~ConsoleLink() {
    std::lock_guard<std::mutex> lock(mu_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int ConsoleLink::Fd() const {
    std::lock_guard<std::mutex> lock(mu_);
    return broken_ ? -1 : fd_;
}

bool ConsoleLink::Connected() const { return Fd() >= 0; }

ConsoleLink::Stats ConsoleLink::stats() const {
    std::lock_guard<std::mutex> lock(mu_);
    return stats_;
}

void ConsoleLink::NoticeLocked(bool problem, const std::string& line) {
    if (notice_) notice_(problem, line.c_str());
}

void ConsoleLink::ProblemLocked(const std::string& why) {
    if (why == problem_) return;
    problem_ = why;
    char every[32];
    std::snprintf(every, sizeof every, "%g s", limits_.retryMs / 1000.0);
    NoticeLocked(true, "cannot report to the console service at " + path_ + ": " + why +
                 "; trying again every " + every);
}

void ConsoleLink::ConnectLocked(uint64_t nowMs) {
    if (fd_ >= 0 || nowMs < nextAttemptMs_) return;
    nextAttemptMs_ = nowMs + static_cast<uint64_t>(limits_.retryMs);
    sockaddr_un addr{};
    if (path_.empty() || path_.size() >= sizeof addr.sun_path) {
        ProblemLocked("the socket's path is too long");
        return;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ProblemLocked(std::strerror(errno));
        return;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.data(), path_.size());
    // A Unix socket connects at once or not at all; a full backlog is a
    // service too busy to take us now.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == ENOENT && quietWhenAbsent_) {
            const size_t slash = path_.rfind('/');
            const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
            struct stat st {};
            if (::stat(dir.c_str(), &st) != 0 && errno == ENOENT) return;
        }
        ProblemLocked(ConnectError(err));
        return;
    }
    fd_ = fd;
    broken_ = false;
    answered_ = false;
    refusal_.clear();
    reader_ = proto::FrameReader();
    queue_.Clear();
    resync_ = false;
    haveSent_ = false;
    ++stats_.connects;
    proto::DoorHello hello;
    hello.node = info_.node;
    hello.pid = info_.pid;
    hello.online = info_.online ? 1 : 0;
    hello.ansi = info_.ansi ? 1 : 0;
    hello.link = info_.link;
    hello.remoteShell = info_.remoteShell ? 1 : 0;
    hello.caller = info_.caller.substr(0, proto::kMaxText);
    QueueLocked(hello, Kind::Control);
    QueueLocked(state_, Kind::Control);
    QueueScreenLocked();
}

void ConsoleLink::SetAudioWantedLocked(bool wanted) {
    audioWanted_ = wanted;
    if (!wanted) audio_.samples.clear();
    if (wanted == notified_) return;
    notified_ = wanted;
    if (notify_) notify_(wanted);
}

bool ConsoleLink::AudioWanted() const {
    std::lock_guard<std::mutex> lock(mu_);
    return fd_ >= 0 && !broken_ && audioWanted_;
}

void ConsoleLink::CloseLocked(const char* why) {
    // Before the service took the door this is why it cannot report; a
    // service that took it and then went is said by the next attempt, if
    // that fails too.
    const bool fault = std::strncmp(why, "malformed", 9) == 0;
    if (!refusal_.empty())
        ProblemLocked("refused by the service: " + refusal_);
    else if (fault)
        ProblemLocked(std::string("the service sent a ") + why);
    else if (!answered_)
        ProblemLocked("the service closed the connection before taking the door");
    SetAudioWantedLocked(false);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    broken_ = false;
    queue_.Clear();
    keys_.clear();
    ++stats_.closes;
}

void ConsoleLink::BrokenLocked() {
    // What the service said before it closed (a refusal) is read first.
    broken_ = false;
    ReadLocked();
    if (fd_ >= 0) CloseLocked("send failed");
}

void ConsoleLink::QueueLocked(const proto::Message& m, Kind kind) {
    if (fd_ < 0 || broken_) return;
    auto b = std::make_shared<proto::Bytes>();
    if (!proto::Encode(m, *b)) return;
    const size_t size = b->size();
    // Whatever is dropped, the service is owed a full screen and the state.
    if (queue_.Push(std::move(b), kind) != proto::FrameQueue::Result::Queued) {
        ++stats_.framesDropped;
        if (kind != Kind::Audio) resync_ = true;
        return;
    }
    if (kind == Kind::Screen) stats_.screenBytes += size;
    if (kind == Kind::Audio) stats_.audioBytes += size;
    ++stats_.framesQueued;
}

void ConsoleLink::QueueScreenLocked() {
    if (!haveCurrent_) return;
    const size_t before = stats_.framesDropped;
    QueueLocked(current_, Kind::Screen);
    if (stats_.framesDropped == before) {
        sent_ = current_;
        haveSent_ = true;
    }
}

void ConsoleLink::FlushLocked() {
    for (int round = 0; round < 2; ++round) {
        while (fd_ >= 0 && !broken_ && !queue_.Empty()) {
            const std::span<const uint8_t> rest = queue_.Unsent();
            ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) broken_ = true;
                return;
            }
            stats_.bytesSent += static_cast<uint64_t>(n);
            queue_.Sent(static_cast<size_t>(n));
        }
        // Drained after a drop: the state and a full screen put the service
        // right again.
        if (fd_ < 0 || broken_ || !queue_.Empty() || !resync_) return;
        resync_ = false;
        QueueLocked(state_, Kind::Control);
        QueueScreenLocked();
    }
}

void ConsoleLink::ReadLocked() {
    size_t budget = kReadBudget;
    while (fd_ >= 0 && !broken_ && budget > 0) {
        uint8_t buf[1024];
        const size_t want = budget < sizeof buf ? budget : sizeof buf;
        ssize_t n = ::recv(fd_, buf, want, MSG_DONTWAIT);
        if (n == 0) {
            CloseLocked("service closed");
            return;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) CloseLocked("read failed");
            return;
        }
        budget -= static_cast<size_t>(n);
        reader_.Feed(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
        std::span<const uint8_t> frame;
        while (reader_.Next(frame)) {
            proto::Message m;
            if (proto::Decode(frame, proto::Direction::ServiceToDoor, m) != proto::DecodeError::None) {
                CloseLocked("malformed message");
                return;
            }
            if (auto* n = std::get_if<proto::DoorNotice>(&m)) {
                if (n->refused) {
                    refusal_ = Clean(n->text);  // the service closes next
                    continue;
                }
                if (Clean(n->text) != told_) {
                    told_ = Clean(n->text);
                    NoticeLocked(true, "console service at " + path_ + ": " + told_);
                }
            }
            if (!answered_ && refusal_.empty()) {
                answered_ = true;
                if (!problem_.empty()) {
                    problem_.clear();
                    NoticeLocked(false, "reporting to the console service at " + path_ + " again");
                }
            }
            if (auto* k = std::get_if<proto::Key>(&m)) {
                if (static_cast<int>(keys_.size()) < limits_.maxKeys) keys_.push_back(*k);
            } else if (std::holds_alternative<proto::RequestFrame>(m)) {
                resync_ = true;
            } else if (auto* w = std::get_if<proto::AudioWanted>(&m)) {
                SetAudioWantedLocked(w->on != 0);
            } else if (auto* c = std::get_if<proto::CallerMessage>(&m)) {
                // A newer message replaces one the door has not shown yet.
                callerMessage_ = c->text;
                haveCallerMessage_ = true;
            }
        }
        if (reader_.error() != proto::DecodeError::None) {
            CloseLocked("malformed frame");
            return;
        }
    }
}

void ConsoleLink::Pump() {
    std::lock_guard<std::mutex> lock(mu_);
    if (broken_) BrokenLocked();
    ConnectLocked(NowMs());
    ReadLocked();
    FlushLocked();
}

bool ConsoleLink::TakeKey(proto::Key& key) {
    std::lock_guard<std::mutex> lock(mu_);
    if (keys_.empty()) return false;
    key = keys_.front();
    keys_.pop_front();
    return true;
}

bool ConsoleLink::TakeCallerMessage(std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!haveCallerMessage_) return false;
    text = std::move(callerMessage_);
    callerMessage_.clear();
    haveCallerMessage_ = false;
    return true;
}

void ConsoleLink::Present(const proto::Screen& screen) {
    std::lock_guard<std::mutex> lock(mu_);
    current_ = screen;
    haveCurrent_ = true;
    if (broken_) BrokenLocked();
    ConnectLocked(NowMs());
    if (fd_ < 0) return;
    ReadLocked();
    if (!haveSent_ || resync_) {
        if (queue_.Empty()) {
            resync_ = false;
            QueueScreenLocked();
        }
    } else {
        proto::Cells cells;
        if (!proto::Diff(sent_, current_, cells)) {
            QueueScreenLocked();
        } else if (!cells.runs.empty()) {
            const size_t before = stats_.framesDropped;
            QueueLocked(cells, Kind::Screen);
            if (stats_.framesDropped == before) sent_ = current_;
        } else if (cells.cursorCol != sent_.cursorCol || cells.cursorRow != sent_.cursorRow) {
            const size_t before = stats_.framesDropped;
            QueueLocked(proto::Cursor{cells.cursorCol, cells.cursorRow}, Kind::Screen);
            if (stats_.framesDropped == before) sent_ = current_;
        }
    }
    FlushLocked();
}

void ConsoleLink::Beep() {
    std::lock_guard<std::mutex> lock(mu_);
    QueueLocked(proto::Beep{}, Kind::Control);
    FlushLocked();
}

void ConsoleLink::SetState(const proto::State& state) {
    std::lock_guard<std::mutex> lock(mu_);
    state_ = state;
    if (broken_) BrokenLocked();
    ConnectLocked(NowMs());
    QueueLocked(state, Kind::Control);
    FlushLocked();
}

void ConsoleLink::Finish() {
    std::lock_guard<std::mutex> lock(mu_);
    FlushLocked();
    SetAudioWantedLocked(false);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    broken_ = false;
    queue_.Clear();
    // No reconnecting after the end.
    nextAttemptMs_ = UINT64_MAX;
}

void ConsoleLink::Audio(const int16_t* samples, int count, int rate) {
    if (count <= 0 || rate <= 0) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (fd_ < 0 || broken_ || !audioWanted_) {
        audio_.samples.clear();
        return;
    }
    size_t frame = static_cast<size_t>(rate) * static_cast<size_t>(limits_.audioFrameMs) / 1000;
    if (frame == 0) frame = 1;
    if (frame > proto::kMaxAudioSamples) frame = proto::kMaxAudioSamples;
    if (audio_.rate != static_cast<uint32_t>(rate)) {
        audio_.samples.clear();
        audio_.rate = static_cast<uint32_t>(rate);
    }
    for (int i = 0; i < count; ++i) {
        audio_.samples.push_back(samples[i]);
        if (audio_.samples.size() == frame) {
            audio_.seq = audioSeq_++;
            QueueLocked(audio_, Kind::Audio);
            audio_.samples.clear();
        }
    }
    FlushLocked();
}

}  // namespace tarnix
