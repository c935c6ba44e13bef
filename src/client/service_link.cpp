#include "client/service_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "host/cp437.h"
#include "host/safe_text.h"

namespace tarnix::client {

namespace {

// How a page ended, as the history shows it.
std::string OutcomeText(proto::EndReason r) {
    switch (r) {
        case proto::EndReason::None: return "door gone";
        case proto::EndReason::Idle: return "hung up (idle)";
        default: return proto::EndReasonName(r);
    }
}

}  // namespace

ServiceLink::~ServiceLink() {
    if (fd_ >= 0) ::close(fd_);
}

bool ServiceLink::Connect(const std::string& path, proto::Role role, const std::string& name,
                          std::string& error) {
    // A new connection each time (--wait reconnects): nothing of the last.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    reader_ = proto::FrameReader();
    early_.clear();
    welcome_ = proto::Welcome();
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) {
        error = "socket path too long: " + path;
        return false;
    }
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        error = "cannot reach the console service at " + path + ": " + std::strerror(errno);
        return false;
    }
    proto::ClientHello hello;
    hello.role = role;
    hello.name = name.substr(0, proto::kMaxText);
    if (!Send(hello)) {
        error = "cannot reach the console service at " + path + ": connection lost";
        return false;
    }
    // The welcome, or the reason for a refusal.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<proto::Message> got;
        std::string why;
        bool alive = Receive(1000, got, why);
        for (size_t i = 0; i < got.size(); ++i) {
            if (auto* w = std::get_if<proto::Welcome>(&got[i])) {
                welcome_ = *w;
                early_.assign(got.begin() + static_cast<std::ptrdiff_t>(i) + 1, got.end());
                return true;
            }
            if (auto* e = std::get_if<proto::Error>(&got[i])) {
                error = "the console service refused: " + e->text;
                return false;
            }
        }
        if (!alive) {
            error = "the console service at " + path + " closed the connection" +
                    (why.empty() ? "" : ": " + why);
            return false;
        }
    }
    error = "the console service at " + path + " did not answer";
    return false;
}

bool ServiceLink::Send(const proto::Message& m) {
    proto::Bytes b;
    if (!proto::Encode(m, b)) return false;
    size_t done = 0;
    while (done < b.size()) {
        ssize_t n = ::send(fd_, b.data() + done, b.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 1000);
            continue;
        }
        return false;
    }
    return true;
}

bool ServiceLink::ReadSome(std::vector<proto::Message>& out, std::string& error) {
    uint8_t buf[16384];
    ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) {
        error = "the console service closed the connection";
        return false;
    }
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) return true;
        error = std::strerror(errno);
        return false;
    }
    reader_.Feed(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
    std::span<const uint8_t> frame;
    while (reader_.Next(frame)) {
        proto::Message m;
        proto::DecodeError e = proto::Decode(frame, proto::Direction::ServiceToClient, m);
        if (e != proto::DecodeError::None) {
            error = std::string("malformed message from the service: ") + proto::DescribeError(e);
            return false;
        }
        out.push_back(std::move(m));
    }
    if (reader_.error() != proto::DecodeError::None) {
        error = std::string("malformed input from the service: ") +
                proto::DescribeError(reader_.error());
        return false;
    }
    return true;
}

bool ServiceLink::Receive(int timeoutMs, std::vector<proto::Message>& out, std::string& error) {
    if (!early_.empty()) {
        for (auto& m : early_) out.push_back(std::move(m));
        early_.clear();
        timeoutMs = 0;
    }
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, timeoutMs);
    if (r < 0 && errno != EINTR) {
        error = std::strerror(errno);
        return false;
    }
    if (r <= 0) return true;
    return ReadSome(out, error);
}

// The service sends names as UTF-8 (decoded from the door's code page
// 437): whole characters go out, a control or a byte that is not UTF-8 as
// '?', so nothing in a name can drive the terminal.
static std::string PrintableName(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size();) {
        uint32_t cp = 0;
        const int len = DecodeUtf8(name.data() + i, name.size() - i, cp);
        if (len > 0 && !IsControlCode(cp)) {
            out.append(name, i, static_cast<size_t>(len));
            i += static_cast<size_t>(len);
        } else {
            out += '?';
            i += len > 0 ? static_cast<size_t>(len) : 1;
        }
    }
    return out;
}

std::string FormatNodeLine(const proto::Node& n) {
    char since[32] = "-";
    if (n.since != 0) {
        time_t t = static_cast<time_t>(n.since);
        tm local{};
        localtime_r(&t, &local);
        std::strftime(since, sizeof since, "%Y-%m-%d %H:%M:%S", &local);
    }
    std::string state = proto::ActivityName(n.activity);
    if (n.activity == proto::Activity::Ended) state += "(" + std::to_string(n.exitCode) + ")";
    std::string caller = PrintableName(n.caller);
    if (caller.empty()) caller = n.online ? "(unknown caller)" : "(local)";
    char line[512];
    // Another door that reported the same node: "3.2", and who it is.
    std::string node = std::to_string(n.node);
    if (n.door) node += "." + std::to_string(n.door + 1);
    std::snprintf(line, sizeof line, "%-5s %-12s %s  %s", node.c_str(), state.c_str(), since,
                  caller.c_str());
    std::string out = line;
    if (n.door)
        out += "  [another door on node " + std::to_string(n.node) + ", pid " +
               std::to_string(n.pid) + "]";
    return out;
}

std::string ToCp437(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp = 0;
        const int len = DecodeUtf8(utf8.data() + i, utf8.size() - i, cp);
        const int b = len > 0 && !IsControlCode(cp) ? UnicodeToCp437(cp) : -1;
        out += b > 0 ? static_cast<char>(b) : '?';
        i += len > 0 ? static_cast<size_t>(len) : 1;
    }
    return out;
}

std::string Cp437ToUtf8(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            out += '?';
            continue;
        }
        char buf[4];
        out.append(buf, static_cast<size_t>(EncodeUtf8(kCp437ToUnicode[c], buf)));
    }
    return out;
}

std::string FormatHistoryLine(const proto::HistoryEntry& e) {
    char start[32] = "-";
    time_t t = static_cast<time_t>(e.start);
    tm local{};
    localtime_r(&t, &local);
    std::strftime(start, sizeof start, "%Y-%m-%d %H:%M:%S", &local);
    const uint32_t secs = e.end > e.start ? e.end - e.start : 0;
    char took[16];
    std::snprintf(took, sizeof took, "%um%02us", secs / 60, secs % 60);
    std::string outcome = OutcomeText(e.outcome);
    if (!e.answeredBy.empty()) {
        std::string who;
        for (unsigned char c : e.answeredBy) who += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
        outcome += " by " + who;
    }
    std::string caller = PrintableName(e.caller);
    if (caller.empty()) caller = "(unknown caller)";
    char line[768];
    std::snprintf(line, sizeof line, "%s  node %-5u %8s  %-16s  %s", start, e.node, took,
                  outcome.c_str(), caller.c_str());
    return line;
}

bool ParseSince(const std::string& text, uint32_t now, uint32_t& since) {
    if (text.empty()) return false;
    const char unit = text.back();
    if (unit == 'm' || unit == 'h' || unit == 'd') {
        const std::string digits = text.substr(0, text.size() - 1);
        if (digits.empty() || digits.size() > 6 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const uint64_t n = std::stoull(digits);
        const uint64_t span = n * (unit == 'm' ? 60 : unit == 'h' ? 3600 : 86400);
        since = span >= now ? 0 : static_cast<uint32_t>(now - span);
        return true;
    }
    tm local{};
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    char extra = 0;
    const int got = std::sscanf(text.c_str(), "%4d-%2d-%2d%*[ T]%2d:%2d%c", &y, &mo, &d, &h, &mi, &extra);
    if (got == 3) {
        char tail = 0;
        if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &mo, &d, &tail) != 3) return false;
    } else if (got != 5) {
        return false;
    }
    if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || h < 0 || mi < 0)
        return false;
    local.tm_year = y - 1900;
    local.tm_mon = mo - 1;
    local.tm_mday = d;
    local.tm_hour = h;
    local.tm_min = mi;
    local.tm_isdst = -1;
    const time_t t = std::mktime(&local);
    if (t < 0) return false;
    since = static_cast<uint32_t>(t);
    return true;
}

}  // namespace tarnix::client
