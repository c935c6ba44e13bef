// The terminal host's start-up question on a real pseudo-terminal: where
// the cursor stands (and the keys typed meanwhile, kept in order), or no
// answer within its bounded wait.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "platform/terminal/terminal_host.h"

namespace tarnix::test {
namespace {

struct Pty {
    int master = -1, slave = -1;
    char name[256] = {};
    Pty() { ::openpty(&master, &slave, name, nullptr, nullptr); }
    ~Pty() {
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
};

// Plays the terminal: waits for the cursor question, then sends reply.
std::thread Answer(int master, std::string reply) {
    return std::thread([master, reply] {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (got.find("\x1b[6n") == std::string::npos &&
               std::chrono::steady_clock::now() < end) {
            pollfd p = {master, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
        }
        ssize_t w = ::write(master, reply.data(), reply.size());
        (void)w;
    });
}

std::string Keys(TerminalHost& host) {
    std::string keys;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    KeyEvent key;
    while (std::chrono::steady_clock::now() < end) {
        if (host.PollKey(key)) {
            keys += key.kind == KeyEvent::Char ? static_cast<char>(key.code) : '?';
            continue;
        }
        if (keys.size() >= 3) break;
        ::usleep(5000);
    }
    return keys;
}

TEST(TerminalProbe, TheCursorsPlaceAndTheKeysTypedMeanwhile) {
    Pty pty;
    ASSERT_GE(pty.master, 0);
    HostOptions options;
    std::snprintf(options.local, sizeof options.local, "%s", pty.name);
    // An "R" typed before the answer is a key, not the end of the answer.
    std::thread terminal = Answer(pty.master, "xR\x1b[7;3Ry");
    auto host = std::make_unique<TerminalHost>();
    char error[256] = {};
    ASSERT_TRUE(host->Open(options, false, error, sizeof error, /*overScreen=*/true)) << error;
    terminal.join();
    int col = -1, row = -1;
    ASSERT_TRUE(host->StartCursor(col, row));
    EXPECT_EQ(row, 6);
    EXPECT_EQ(col, 2);
    EXPECT_EQ(Keys(*host), "xRy");
    host->Restore();
}

TEST(TerminalProbe, NoAnswerMeansNoPlaceAfterABoundedWait) {
    Pty pty;
    ASSERT_GE(pty.master, 0);
    HostOptions options;
    std::snprintf(options.local, sizeof options.local, "%s", pty.name);
    auto host = std::make_unique<TerminalHost>();
    char error[256] = {};
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(host->Open(options, false, error, sizeof error, /*overScreen=*/true)) << error;
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(2));
    int col = -1, row = -1;
    EXPECT_FALSE(host->StartCursor(col, row));
    host->Restore();
}

}  // namespace
}  // namespace tarnix::test
