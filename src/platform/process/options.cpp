#include "platform/process/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarnix {

namespace {

bool Copy(char* dst, int size, const char* src) {
    if (static_cast<int>(std::strlen(src)) >= size) return false;
    std::strcpy(dst, src);
    return true;
}

bool ParseInt(const char* s, int lo, int hi, int& out) {
    if (!*s) return false;
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (*end != '\0' || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

bool ParseHostOptions(int argc, char** argv, HostOptions& o, int& first, char* error,
                      int errorSize) {
    first = 1;
    for (; first < argc; ++first) {
        const char* a = argv[first];
        if (std::strncmp(a, "--", 2) != 0) break;
        if (std::strcmp(a, "--") == 0) {
            ++first;
            break;
        }
        const char* eq = std::strchr(a, '=');
        const char* value = eq ? eq + 1 : "";
        size_t nameLen = eq ? static_cast<size_t>(eq - a) : std::strlen(a);
        auto is = [&](const char* name) {
            return std::strlen(name) == nameLen && std::strncmp(a, name, nameLen) == 0;
        };
        bool ok = eq != nullptr;
        if (!ok) {
        } else if (is("--opl")) {
            ok = !std::strcmp(value, "emu") || !std::strcmp(value, "none");
            o.oplPresent = !std::strcmp(value, "emu");
        } else if (is("--fm")) {
            ok = !std::strcmp(value, "nuked") || !std::strcmp(value, "dosbox");
            o.fmDosbox = !std::strcmp(value, "dosbox");
        } else if (is("--audio")) {
            if (!std::strcmp(value, "auto"))
                o.audio = HostOptions::Audio::Auto;
            else if (!std::strcmp(value, "null"))
                o.audio = HostOptions::Audio::Null;
            else if (!std::strncmp(value, "wav:", 4) && value[4]) {
                o.audio = HostOptions::Audio::Wav;
                ok = Copy(o.audioPath, sizeof o.audioPath, value + 4);
            } else
                ok = false;
        } else if (is("--link")) {
            ok = *value && Copy(o.link, sizeof o.link, value);
        } else if (is("--local")) {
            ok = *value && Copy(o.local, sizeof o.local, value);
        } else if (is("--pass-ms")) {
            ok = ParseInt(value, 0, 10000, o.passMs);
        } else if (is("--tx-timeout")) {
            ok = ParseInt(value, 1, 86400, o.txTimeoutSec);
        } else if (is("--console")) {
            ok = (!std::strcmp(value, "none") || value[0] == '/' || value[0] == '.') &&
                 std::strlen(value) < 108 && Copy(o.console, sizeof o.console, value);
        } else if (is("--node")) {
            ok = ParseInt(value, 1, 65535, o.node);
        } else if (is("--remote-shell")) {
            ok = !std::strcmp(value, "yes") || !std::strcmp(value, "no");
            o.remoteShell = !std::strcmp(value, "yes");
        } else {
            std::snprintf(error, static_cast<size_t>(errorSize), "tarnix: unknown option %s", a);
            return false;
        }
        if (!ok) {
            std::snprintf(error, static_cast<size_t>(errorSize), "tarnix: bad value in %s", a);
            return false;
        }
    }
    return true;
}

}  // namespace tarnix
