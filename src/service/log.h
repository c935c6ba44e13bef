// One line per event, to standard error (the journal under systemd).
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace tarnix::service {

void LogLine(const std::string& line);
// printf-style; the line is cut at 1023 bytes.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A string from a peer, made safe for one log line: control characters
// (C0, DEL, C1 raw or in UTF-8), bytes that are not UTF-8, quotes and
// backslashes shown as \xNN.
std::string Printable(const std::string& s);

// Remembers the last few process ids it was asked about, so that a peer
// refused again and again (a door retries every 2 s) is logged once.
class OncePerPid {
public:
    // True the first time pid is seen (among the last kRemembered).
    bool First(uint32_t pid);

private:
    static constexpr size_t kRemembered = 64;
    std::deque<uint32_t> seen_;
};

}  // namespace tarnix::service
