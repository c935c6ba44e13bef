#include "service/log.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "host/safe_text.h"

namespace tarnix::service {

namespace {

std::string Escaped(const std::string& s, bool quoted) {
    std::vector<char> out(4 * s.size() + 1);
    const size_t n = EscapeForLog(s.data(), s.size(), out.data(), out.size(), quoted);
    return std::string(out.data(), n);
}

}  // namespace

void LogLine(const std::string& line) {
    // Whatever a caller of Log forgot to make printable: no control byte
    // reaches the journal or a terminal as itself.
    std::fprintf(stderr, "tarnixd: %s\n", Escaped(line, false).c_str());
    std::fflush(stderr);
}

void Log(const char* format, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    LogLine(buf);
}

bool OncePerPid::First(uint32_t pid) {
    for (uint32_t p : seen_)
        if (p == pid) return false;
    if (seen_.size() >= kRemembered) seen_.pop_front();
    seen_.push_back(pid);
    return true;
}

std::string Printable(const std::string& s) { return Escaped(s, true); }

}  // namespace tarnix::service
