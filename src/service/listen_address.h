// The web console's listen address, "ADDRESS:PORT", as the configuration
// and the web server both read it.
#pragma once

#include <cstdint>
#include <string>

namespace tarnix::service {

struct ListenAddress {
    std::string host;  // the IP address, without the brackets of "[::1]"
    uint16_t port = 0; // 0: any free port (tests)
    bool loopback = false;  // 127.0.0.0/8 or ::1: reachable from this machine only
};

// "127.0.0.1:8037", "[::1]:8037": an IPv4 address, or an IPv6 address in
// brackets, a colon and a port of 0 to 65535 in decimal digits. A host name
// is refused (the service listens on an address, it does not look one up),
// and so is an IPv6 address without brackets ("::1:8037" reads two ways).
// False with the reason in why: "needs ADDRESS:PORT" or "NAME is not an IP
// address".
bool ParseListenAddress(const std::string& text, ListenAddress& out, std::string& why);

}  // namespace tarnix::service
