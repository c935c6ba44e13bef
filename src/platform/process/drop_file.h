// Drop files: what a BBS tells its door about the caller. DOOR32.SYS,
// DOOR.SYS and DORINFOn.DEF are told apart by their file name and, when the
// name says nothing, by their content. Pure text work: no host calls but the
// one read of the file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnix {

struct DropFile {
    enum class Format : uint8_t { Door32, DoorSys, DorInfo } format = Format::Door32;
    // Empty when the line is missing or malformed. Code page 437 bytes kept.
    char userName[36] = {};
    char userLocation[26] = {};
    char sysopName[256] = {};
    bool haveSpeed = false;
    uint32_t speed = 0;
    int minutesLeft = -1;  // -1: not given
    int node = 0;          // 0: not given (a DORINFO name past 9 gives none)
    // DOOR32.SYS only: 0 local, 1 serial, 2 telnet (-1: not given), and the
    // descriptor of the line (-1: not given, or -1 in the file: no handle).
    int commType = -1;
    int handle = -1;
    // One line per malformed or missing field, for the log.
    static constexpr int kMaxWarnings = 8;
    char warnings[kMaxWarnings][96] = {};
    int warningCount = 0;
};

const char* DropFileFormatName(DropFile::Format format);

// Reads text (size bytes; LF or CRLF line ends) as the drop file named
// fileName (only its last path component counts). False with a one-line
// reason when it is no drop file of a known kind.
bool ParseDropFile(const char* fileName, const char* text, size_t size, DropFile& out,
                   char* error, int errorSize);

// Reads the file at path and parses it. False with a one-line reason when it
// cannot be read or is no known drop file.
bool ReadDropFile(const char* path, DropFile& out, char* error, int errorSize);

}  // namespace tarnix
