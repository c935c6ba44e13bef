// How fast the door's output leaves through the link: a 64 KB text sent one
// character at a time over loopback TCP, a status request and a transmit
// per character as the door does, beside one write() per byte on the same
// kind of socket. Prints characters per second, their ratio and the system
// calls made per character (counted by the link itself; cross-check with
// `strace -c -f bench_link`).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/link/link_line.h"

using namespace tarnix;

namespace {

using Clock = std::chrono::steady_clock;

struct Pair {
    int door = -1;
    int caller = -1;
};

Pair LoopbackPair() {
    Pair p;
    const int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(lfd, 1) != 0 ||
        getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(lfd);
        return p;
    }
    p.caller = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(p.caller, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(lfd);
        return p;
    }
    p.door = accept(lfd, nullptr, nullptr);
    close(lfd);
    // A BBS hands over an interactive connection: no Nagle delay on it.
    int one = 1;
    setsockopt(p.door, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return p;
}

// The caller's side: reads until count bytes came, returns when it has.
std::thread Drain(int fd, size_t count, Clock::time_point& done) {
    return std::thread([fd, count, &done] {
        std::vector<char> buf(1 << 16);
        size_t total = 0;
        while (total < count) {
            const ssize_t n = read(fd, buf.data(), buf.size());
            if (n <= 0) break;
            total += static_cast<size_t>(n);
        }
        done = Clock::now();
    });
}

std::string Text() {
    static const char* const kLines[] = {
        "Paging the sysop, please wait...\r\n",
        "The quick brown fox jumps over the lazy dog 0123456789.\r\n",
        "  [1] Chat with the sysop   [2] Leave a message   [Q] Quit\r\n",
        "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB \xB0\xB1\xB2\xDB \xFE \x82t\x82\r\n",
    };
    std::string text;
    for (int i = 0; text.size() < 65536; ++i) text += kLines[i % 4];
    text.resize(65536);
    return text;
}

struct Result {
    double seconds = 0;
    double callsPerChar = 0;
};

Result ThroughDriver(const std::string& text, const char* suffix, size_t wireBytes) {
    Pair p = LoopbackPair();
    LinkConfig config;
    char error[160];
    std::string option = "fd:" + std::to_string(p.door) + suffix;
    Result r;
    if (!ParseLinkConfig(option.c_str(), config, error, sizeof error)) return r;
    LineLink link(config);
    if (!link.Open(0, error, sizeof error)) {
        std::fprintf(stderr, "bench_link: %s\n", error);
        return r;
    }
    const LinkCallCounts before = link.Calls();
    Clock::time_point done;
    const size_t announce = config.telnet ? 6 : 0;
    std::thread drain = Drain(p.caller, wireBytes + announce, done);
    const Clock::time_point start = Clock::now();
    for (unsigned char ch : text) {
        link.RequestStatus(0);
        link.Transmit(0, ch);
    }
    link.Flush();
    drain.join();
    r.seconds = std::chrono::duration<double>(done - start).count();
    r.callsPerChar = static_cast<double>(link.Calls().Total() - before.Total()) / text.size();
    close(p.caller);
    return r;
}

Result ByteWrites(const std::string& text) {
    Pair p = LoopbackPair();
    Clock::time_point done;
    std::thread drain = Drain(p.caller, text.size(), done);
    const Clock::time_point start = Clock::now();
    long calls = 0;
    for (char ch : text) {
        ++calls;
        if (write(p.door, &ch, 1) != 1) break;
    }
    drain.join();
    close(p.door);
    close(p.caller);
    return {std::chrono::duration<double>(done - start).count(),
            static_cast<double>(calls) / text.size()};
}

template <typename F>
Result Best(F run) {
    Result best;
    for (int i = 0; i < 5; ++i) {
        const Result r = run();
        if (best.seconds == 0 || (r.seconds > 0 && r.seconds < best.seconds)) best = r;
    }
    return best;
}

}  // namespace

int main() {
    const std::string text = Text();
    size_t utf8Bytes = 0;
    for (unsigned char ch : text) {
        uint8_t out[4];
        utf8Bytes += static_cast<size_t>(Utf8Encode437(ch, out));
    }
    const Result plain = Best([&] { return ThroughDriver(text, "", text.size()); });
    const Result filtered = Best([&] { return ThroughDriver(text, ",telnet,utf8", utf8Bytes); });
    const Result bytes = Best([&] { return ByteWrites(text); });
    const double n = static_cast<double>(text.size());
    std::printf("64 KB text, one character at a time, loopback TCP (best of 5)\n");
    std::printf("  %-34s %12s %10s %14s\n", "", "chars/s", "ratio", "syscalls/char");
    std::printf("  %-34s %12.0f %10.1f %14.4f\n", "driver (status + transmit)", n / plain.seconds,
                bytes.seconds / plain.seconds, plain.callsPerChar);
    std::printf("  %-34s %12.0f %10.1f %14.4f\n", "driver, telnet + utf8", n / filtered.seconds,
                bytes.seconds / filtered.seconds, filtered.callsPerChar);
    std::printf("  %-34s %12.0f %10.1f %14.4f\n", "write() per byte", n / bytes.seconds, 1.0,
                bytes.callsPerChar);
    return 0;
}
