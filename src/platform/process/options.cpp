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

const char* HostOptionsHelp() {
    return "usage: tarnix [HOST OPTIONS] PORT ONLINE ANSI MODULE [YES]\n"
           "\n"
           "  PORT    serial port, counted from 1 (1 is /dev/ttyS0)\n"
           "  ONLINE  non-zero: a caller is on line; 0: local use\n"
           "  ANSI    1: the caller takes ANSI colour and cursor codes\n"
           "  MODULE  the HSC-Tracker module to play\n"
           "  YES     optional: page silently, MODULE is not looked at\n"
           "\n"
           "Exit codes: 55 the sysop answered; 0 the caller gave up, no answer, hung up,\n"
           "idle, carrier lost, SIGTERM; 1 cannot run; 255 break (Ctrl-C, SIGINT).\n"
           "\n"
           "Host options:\n"
           "  --link=KIND[,utf8][,telnet][,clocal]  serial[:DEVICE] (default), fd:N, stdio,\n"
           "                         connect:HOST:PORT, listen:[ADDR:]PORT,\n"
           "                         door32[,notelnet]\n"
           "  --dropfile=PATH        DOOR32.SYS, DOOR.SYS or DORINFOn.DEF of the caller\n"
           "  --node=N               the BBS's node number for the log and events\n"
           "                         (default: from the drop file, else PORT)\n"
           "  --answer=exit|chat     the sysop's Enter ends with 55, or opens the door's\n"
           "                         own chat first (default exit)\n"
           "  --on-event=COMMAND     run COMMAND (by /bin/sh -c) when the page begins and\n"
           "                         when the door ends; details in TARNIX_* variables\n"
           "  --log=syslog|stderr|none  where the log goes (default syslog, ident tarnix)\n"
           "  --console=PATH|none    the console service's door socket (default\n"
           "                         /run/tarnix/console.sock; none: no service)\n"
           "  --remote-shell=yes|no  Alt-J from the console service runs the shell\n"
           "                         (default no)\n"
           "  --local=DEVICE|none    the sysop's terminal (default: this one)\n"
           "  --charset=auto|utf8|ascii  how the sysop's terminal shows the glyphs\n"
           "  --opl=emu|none         the emulated OPL2 chip, or none\n"
           "  --fm=nuked|dosbox      the FM synthesis core\n"
           "  --audio=auto|null|wav:PATH  the sound device, none, or a WAV file\n"
           "  --pass-ms=N            least length of one paging pass (default 4)\n"
           "  --tx-timeout=S         a caller who reads nothing for S seconds is gone\n"
           "  --help, --version\n";
}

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
        if (!std::strcmp(a, "--help")) {
            o.help = true;
            continue;
        }
        if (!std::strcmp(a, "--version")) {
            o.version = true;
            continue;
        }
        const char* eq = std::strchr(a, '=');
        const char* value = eq ? eq + 1 : "";
        size_t nameLen = eq ? static_cast<size_t>(eq - a) : std::strlen(a);
        auto is = [&](const char* name) {
            return std::strlen(name) == nameLen && std::strncmp(a, name, nameLen) == 0;
        };
        bool ok = true;
        const char* range = "";  // the values the option takes, for the error
        if (is("--opl")) {
            range = "emu or none";
            ok = !std::strcmp(value, "emu") || !std::strcmp(value, "none");
            o.oplPresent = !std::strcmp(value, "emu");
        } else if (is("--fm")) {
            range = "nuked or dosbox";
            ok = !std::strcmp(value, "nuked") || !std::strcmp(value, "dosbox");
            o.fmDosbox = !std::strcmp(value, "dosbox");
        } else if (is("--audio")) {
            range = "auto, null or wav:PATH";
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
            range = "serial[:DEVICE], fd:N, stdio, connect:HOST:PORT, "
                    "listen:[ADDR:]PORT or door32";
            ok = *value && Copy(o.link, sizeof o.link, value);
        } else if (is("--local")) {
            range = "a terminal device or none";
            ok = *value && Copy(o.local, sizeof o.local, value);
        } else if (is("--pass-ms")) {
            range = "0-10000";
            ok = ParseInt(value, 0, 10000, o.passMs);
        } else if (is("--tx-timeout")) {
            range = "1-86400";
            ok = ParseInt(value, 1, 86400, o.txTimeoutSec);
        } else if (is("--node")) {
            range = "1-65535";
            ok = ParseInt(value, 1, 65535, o.node);
        } else if (is("--console")) {
            range = "none or a socket's path under 108 bytes";
            ok = (!std::strcmp(value, "none") || value[0] == '/' || value[0] == '.') &&
                 std::strlen(value) < 108 && Copy(o.console, sizeof o.console, value);
        } else if (is("--remote-shell")) {
            range = "yes or no";
            ok = !std::strcmp(value, "yes") || !std::strcmp(value, "no");
            o.remoteShell = !std::strcmp(value, "yes");
        } else if (is("--dropfile")) {
            range = "a file's path";
            ok = *value && Copy(o.dropFile, sizeof o.dropFile, value);
        } else if (is("--log")) {
            range = "syslog, syslog:/SOCKET, stderr or none";
            if (!std::strcmp(value, "syslog")) {
                o.log = HostOptions::Log::Syslog;
                o.logSocket[0] = '\0';
            } else if (!std::strncmp(value, "syslog:", 7) && value[7] == '/') {
                o.log = HostOptions::Log::Syslog;
                ok = Copy(o.logSocket, sizeof o.logSocket, value + 7);
            } else if (!std::strcmp(value, "stderr")) {
                o.log = HostOptions::Log::Stderr;
            } else if (!std::strcmp(value, "none")) {
                o.log = HostOptions::Log::None;
            } else {
                ok = false;
            }
        } else if (is("--on-event")) {
            range = "a command";
            ok = *value && Copy(o.onEvent, sizeof o.onEvent, value);
        } else if (is("--charset")) {
            range = "auto, utf8 or ascii";
            if (!std::strcmp(value, "auto"))
                o.charset = HostOptions::Charset::Auto;
            else if (!std::strcmp(value, "utf8"))
                o.charset = HostOptions::Charset::Utf8;
            else if (!std::strcmp(value, "ascii"))
                o.charset = HostOptions::Charset::Ascii;
            else
                ok = false;
        } else if (is("--answer")) {
            range = "exit or chat";
            ok = !std::strcmp(value, "exit") || !std::strcmp(value, "chat");
            o.answerChat = !std::strcmp(value, "chat");
        } else {
            std::snprintf(error, static_cast<size_t>(errorSize),
                          "tarnix: unknown option %s (tarnix --help lists them)", a);
            return false;
        }
        if (!eq) {
            std::snprintf(error, static_cast<size_t>(errorSize),
                          "tarnix: %s needs a value (%s=...: %s)", a, a, range);
            return false;
        }
        if (!ok) {
            std::snprintf(error, static_cast<size_t>(errorSize), "tarnix: bad value in %s (%s)", a,
                          range);
            return false;
        }
    }
    return true;
}

}  // namespace tarnix
