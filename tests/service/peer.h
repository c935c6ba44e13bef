// A protocol peer on a real Unix socket for the service's tests: a door or
// a client, sending frames and waiting for the ones it expects.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "protocol/protocol.h"

namespace tarnix::test {

class Peer {
public:
    Peer(const std::string& path, proto::Direction incoming) : dir_(incoming) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Peer() {
        if (fd_ >= 0) ::close(fd_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool Connected() const { return connected_; }
    int Fd() const { return fd_; }
    bool SendRaw(const proto::Bytes& b) {
        return ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
    }
    bool Send(const proto::Message& m) { return SendRaw(proto::EncodeOrEmpty(m)); }

    // Reads until pred holds for a received message (true), the peer
    // closed or the time is up (false). Every message is kept in got.
    bool WaitFor(const std::function<bool(const proto::Message&)>& pred, int timeoutMs = 5000) {
        for (size_t i = checked_; i < got.size(); ++i)
            if (pred(got[i])) {
                checked_ = i + 1;
                return true;
            }
        checked_ = got.size();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            if (!ReadSome(50)) return false;
            for (size_t i = checked_; i < got.size(); ++i)
                if (pred(got[i])) {
                    checked_ = i + 1;
                    return true;
                }
            checked_ = got.size();
        }
        return false;
    }
    template <class T>
    bool WaitFor(int timeoutMs = 5000) {
        return WaitFor([](const proto::Message& m) { return std::holds_alternative<T>(m); },
                       timeoutMs);
    }
    template <class T>
    const T* Last() const {
        for (size_t i = got.size(); i-- > 0;)
            if (auto* v = std::get_if<T>(&got[i])) return v;
        return nullptr;
    }
    // Whether the other side has closed the connection (within timeoutMs).
    bool WaitClosed(int timeoutMs = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end)
            if (!ReadSome(50)) return closed_;
        return false;
    }
    bool closed() const { return closed_; }

    std::vector<proto::Message> got;

private:
    // False once the connection is closed or broken.
    bool ReadSome(int waitMs) {
        if (closed_) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0) return true;
        uint8_t buf[16384];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        reader_.Feed(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
        std::span<const uint8_t> f;
        while (reader_.Next(f)) {
            proto::Message m;
            if (proto::Decode(f, dir_, m) == proto::DecodeError::None) got.push_back(m);
        }
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    proto::Direction dir_;
    proto::FrameReader reader_;
    size_t checked_ = 0;
};

inline proto::DoorHello Hello(uint16_t node, const std::string& caller = "Bob") {
    proto::DoorHello h;
    h.node = node;
    h.pid = static_cast<uint32_t>(::getpid());
    h.online = 1;
    h.ansi = 1;
    h.link = proto::LinkKind::Fd;
    h.caller = caller;
    return h;
}

}  // namespace tarnix::test
