// --link: which back end carries the caller, and the filters over it.
#include "platform/link/links.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/link/link_line.h"
#include "platform/process/standard_fds.h"

namespace tarnix {

namespace {

bool Fail(char* error, int errorSize, const char* what, const char* text) {
    std::snprintf(error, errorSize, "bad --link=%s: %s", text, what);
    return false;
}

bool CopyPart(char* to, int room, const char* from, int length) {
    if (length >= room) return false;
    std::memcpy(to, from, length);
    to[length] = '\0';
    return true;
}

bool ValidPort(const char* s) {
    if (!*s) return false;
    long value = 0;
    for (const char* p = s; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        if (value > 65535) return false;
    }
    return value > 0;
}

// HOST:PORT, HOST possibly in brackets ([::1]:23); with hostOptional a bare
// PORT is taken too.
bool SplitHostPort(const char* arg, int length, bool hostOptional, LinkConfig& config) {
    const char* colon = nullptr;
    for (int i = length - 1; i >= 0; --i) {
        if (arg[i] == ':') {
            colon = arg + i;
            break;
        }
    }
    const char* port = colon ? colon + 1 : arg;
    const int portLength = static_cast<int>(arg + length - port);
    if (!CopyPart(config.service, sizeof config.service, port, portLength)) return false;
    if (!ValidPort(config.service)) return false;
    if (!colon) return hostOptional;
    const char* host = arg;
    int hostLength = static_cast<int>(colon - arg);
    if (hostLength >= 2 && host[0] == '[' && host[hostLength - 1] == ']') ++host, hostLength -= 2;
    if (hostLength == 0) return hostOptional;
    return CopyPart(config.host, sizeof config.host, host, hostLength);
}

}  // namespace

bool ParseLinkConfig(const char* text, LinkConfig& config, char* error, int errorSize) {
    config = LinkConfig{};
    if (!text || !*text) return true;  // serial on the door's port
    const char* comma = std::strchr(text, ',');
    const int headLength = comma ? static_cast<int>(comma - text) : static_cast<int>(std::strlen(text));
    const char* colon = static_cast<const char*>(std::memchr(text, ':', headLength));
    const int kindLength = colon ? static_cast<int>(colon - text) : headLength;
    const char* arg = colon ? colon + 1 : nullptr;
    const int argLength = colon ? headLength - kindLength - 1 : 0;
    auto kindIs = [&](const char* name) {
        return static_cast<int>(std::strlen(name)) == kindLength && std::strncmp(text, name, kindLength) == 0;
    };

    if (kindIs("serial")) {
        config.kind = LinkConfig::Kind::Serial;
        if (arg && (argLength == 0 || !CopyPart(config.device, sizeof config.device, arg, argLength)))
            return Fail(error, errorSize, "expected serial:DEVICE", text);
    } else if (kindIs("fd")) {
        config.kind = LinkConfig::Kind::Fd;
        char number[16];
        if (!arg || argLength == 0 || !CopyPart(number, sizeof number, arg, argLength))
            return Fail(error, errorSize, "expected fd:N", text);
        char* end = nullptr;
        const long fd = std::strtol(number, &end, 10);
        if (*end || number[0] < '0' || number[0] > '9' || fd > 1000000)
            return Fail(error, errorSize, "expected fd:N with N a descriptor number", text);
        config.fd = static_cast<int>(fd);
    } else if (kindIs("stdio")) {
        config.kind = LinkConfig::Kind::Stdio;
        if (arg) return Fail(error, errorSize, "stdio takes no argument", text);
    } else if (kindIs("connect")) {
        config.kind = LinkConfig::Kind::Connect;
        if (!arg || !SplitHostPort(arg, argLength, false, config))
            return Fail(error, errorSize, "expected connect:HOST:PORT", text);
    } else if (kindIs("listen")) {
        config.kind = LinkConfig::Kind::Listen;
        config.telnet = true;  // a caller straight off the net talks telnet
        if (!arg || !SplitHostPort(arg, argLength, true, config))
            return Fail(error, errorSize, "expected listen:[ADDR:]PORT", text);
    } else {
        return Fail(error, errorSize, "unknown link (serial, fd, stdio, connect or listen)", text);
    }

    while (comma) {
        const char* option = comma + 1;
        comma = std::strchr(option, ',');
        const int length = comma ? static_cast<int>(comma - option) : static_cast<int>(std::strlen(option));
        auto is = [&](const char* name) {
            return static_cast<int>(std::strlen(name)) == length && std::strncmp(option, name, length) == 0;
        };
        if (is("utf8"))
            config.utf8 = true;
        else if (is("telnet"))
            config.telnet = true;
        else if (is("clocal"))
            config.clocal = true;
        else
            return Fail(error, errorSize, "unknown option (utf8, telnet or clocal)", text);
    }
    return true;
}

bool IsDoor32Link(const char* text) {
    return text && std::strncmp(text, "door32", 6) == 0 && (text[6] == '\0' || text[6] == ',');
}

bool Door32LinkText(const char* text, int commType, int handle, char* to, int room, char* error,
                    int errorSize) {
    // ",utf8" and the like, or nothing; ",notelnet" is door32's own.
    char options[256] = {};
    bool telnet = true;
    for (const char* p = text + 6; *p == ',';) {
        const char* end = std::strchr(p + 1, ',');
        const size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (length == 9 && std::strncmp(p, ",notelnet", 9) == 0)
            telnet = false;
        else if (std::strlen(options) + length < sizeof options)
            std::strncat(options, p, length);
        p += length;
    }
    switch (commType) {
        case 0:
            to[0] = '\0';
            return true;
        case 1:
        case 2:
            if (handle < 0) {
                std::snprintf(error, errorSize, "--link=door32: the drop file gives no comm handle");
                return false;
            }
            // Type 2 is the caller's telnet connection: the telnet protocol
            // is spoken on the socket the BBS hands over.
            std::snprintf(to, room, "fd:%d%s%s", handle, commType == 2 && telnet ? ",telnet" : "",
                          options);
            return true;
        default:
            std::snprintf(error, errorSize, "--link=door32 needs a DOOR32.SYS drop file with a comm type");
            return false;
    }
}

bool IsSystemConsole(const char* device, const char* activeList) {
    if (!device || !activeList) return false;
    const char* base = std::strrchr(device, '/');
    base = base ? base + 1 : device;
    const size_t length = std::strlen(base);
    if (length == 0) return false;
    for (const char* p = activeList; *p;) {
        while (*p == ' ' || *p == '\n' || *p == '\t') ++p;
        const char* start = p;
        while (*p && *p != ' ' && *p != '\n' && *p != '\t') ++p;
        if (static_cast<size_t>(p - start) == length && std::strncmp(start, base, length) == 0)
            return true;
    }
    return false;
}

std::unique_ptr<LineLink> CreateLink(const HostOptions& options) {
    LinkConfig config;
    char error[160];
    if (!ParseLinkConfig(options.link, config, error, sizeof error)) return std::make_unique<LineLink>(error);
    // Closed at start, they are /dev/null now: no caller there.
    if (config.kind == LinkConfig::Kind::Stdio && (StandardFdsClosedAtStart() & 3u) != 0)
        return std::make_unique<LineLink>("--link=stdio: standard input and output must be open (they carry the caller)");
    config.txTimeoutSec = options.txTimeoutSec;
    return std::make_unique<LineLink>(config);
}

bool LinkUsesStdio(const HostOptions& options) {
    LinkConfig config;
    char error[160];
    return ParseLinkConfig(options.link, config, error, sizeof error) &&
           config.kind == LinkConfig::Kind::Stdio;
}

}  // namespace tarnix
