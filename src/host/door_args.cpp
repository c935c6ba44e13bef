#include "host/door_args.h"

#include <cstring>

namespace tarnix {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool ConvertNumber(const char* s, uint32_t& value) {
    if (!s) return false;
    while (*s == ' ' || *s == '\t') ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    uint64_t v = 0;
    if (*s == '$') {
        ++s;
        if (HexDigit(*s) < 0) return false;
        for (; HexDigit(*s) >= 0; ++s) {
            v = v * 16 + static_cast<uint64_t>(HexDigit(*s));
            if (v > 0xFFFFFFFFull) return false;
        }
    } else {
        if (*s < '0' || *s > '9') return false;
        for (; *s >= '0' && *s <= '9'; ++s) {
            v = v * 10 + static_cast<uint64_t>(*s - '0');
            if (v > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return false;
        }
    }
    if (*s != '\0') return false;
    value = static_cast<uint32_t>(negative ? (0 - v) : v);
    return true;
}

void ParseDoorArgs(int argc, const char* const* argv, DoorArgs& args) {
    args = DoorArgs{};
    if (argc >= 4 && argv[3]) args.module = argv[3];
    args.silent = argc >= 5 && argv[4] && std::strcmp(argv[4], "YES") == 0;
    uint32_t port = 0, online = 0, ansi = 0;
    const bool portOk = argc >= 1 && ConvertNumber(argv[0], port);
    const bool onlineOk = argc >= 2 && ConvertNumber(argv[1], online);
    const bool ansiOk = argc >= 3 && ConvertNumber(argv[2], ansi);
    args.complete = argc >= 4 && portOk && onlineOk && ansiOk;
    // Each number as far as it reads, so that what runs before the door
    // (the node, checks of the link) sees a short command line as the
    // door would; the door itself shows its usage screen then.
    if (portOk) {
        args.port = port;
        args.comPort = static_cast<uint8_t>((port & 0xFF) - 1);
    }
    if (onlineOk) args.remote = (online & 0xFFFF) != 0;
    if (ansiOk) args.ansi = (ansi & 0xFF) == 1;
}

}  // namespace tarnix
