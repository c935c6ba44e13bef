#include "service/log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace tarnix::service {

void LogLine(const std::string& line) {
    std::fprintf(stderr, "tarnixd: %s\n", line.c_str());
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

std::string Printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace tarnix::service
