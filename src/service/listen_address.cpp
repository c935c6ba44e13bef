#include "service/listen_address.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace tarnix::service {

bool ParseListenAddress(const std::string& text, ListenAddress& out, std::string& why) {
    why = "needs ADDRESS:PORT";
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    const std::string digits = text.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const long port = std::stol(digits);
    if (port > 65535) return false;
    std::string host = text.substr(0, colon);
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed) host = host.substr(1, host.size() - 2);
    unsigned char a[16];
    bool loopback = false;
    if (!bracketed && ::inet_pton(AF_INET, host.c_str(), a) == 1) {
        loopback = a[0] == 127;
    } else if (bracketed && ::inet_pton(AF_INET6, host.c_str(), a) == 1) {
        static const unsigned char kLoop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        loopback = std::memcmp(a, kLoop6, 16) == 0;
    } else {
        // "[127.0.0.1]", "[::1" or "::1:8037" are not names: the form is wrong.
        if (bracketed || host.empty() || host.find_first_of("[]:") != std::string::npos) return false;
        why = host + " is not an IP address";
        return false;
    }
    out.host = host;
    out.port = static_cast<uint16_t>(port);
    out.loopback = loopback;
    why.clear();
    return true;
}

}  // namespace tarnix::service
