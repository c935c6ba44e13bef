#include "platform/process/drop_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tarnix {

namespace {

constexpr int kMaxLines = 64;
constexpr size_t kMaxFileBytes = 64 * 1024;

// The file split into lines (views into the text, line ends taken off).
struct Lines {
    const char* at[kMaxLines] = {};
    int length[kMaxLines] = {};
    int count = 0;

    // 1-based; an empty view past the end.
    bool Has(int n) const { return n >= 1 && n <= count; }
};

void Split(const char* text, size_t size, Lines& lines) {
    size_t start = 0;
    while (start < size && lines.count < kMaxLines) {
        size_t end = start;
        while (end < size && text[end] != '\n') ++end;
        size_t len = end - start;
        if (len > 0 && text[start + len - 1] == '\r') --len;
        lines.at[lines.count] = text + start;
        lines.length[lines.count] = static_cast<int>(len);
        ++lines.count;
        start = end + 1;
    }
}

void Warn(DropFile& out, const char* what, int line) {
    if (out.warningCount >= DropFile::kMaxWarnings) return;
    std::snprintf(out.warnings[out.warningCount++], sizeof out.warnings[0],
                  "drop file line %d (%s) %s: left empty", line, what,
                  line > 0 ? "is malformed" : "is missing");
}

void Trimmed(const Lines& lines, int n, const char*& s, int& len) {
    s = lines.at[n - 1];
    len = lines.length[n - 1];
    while (len > 0 && (*s == ' ' || *s == '\t')) ++s, --len;
    while (len > 0 && (s[len - 1] == ' ' || s[len - 1] == '\t')) --len;
}

// A line that is missing gets its warning here; false then.
bool Present(const Lines& lines, int n, DropFile& out, const char* what) {
    if (lines.Has(n)) return true;
    if (out.warningCount < DropFile::kMaxWarnings)
        std::snprintf(out.warnings[out.warningCount++], sizeof out.warnings[0],
                      "drop file has no line %d (%s): left empty", n, what);
    return false;
}

// Decimal digits, then (with rest) anything not a digit. Bounded by limit.
bool Number(const char* s, int len, uint64_t limit, bool rest, uint64_t& value) {
    value = 0;
    int i = 0;
    for (; i < len && s[i] >= '0' && s[i] <= '9'; ++i) {
        value = value * 10 + static_cast<uint64_t>(s[i] - '0');
        if (value > limit) return false;
    }
    if (i == 0) return false;
    return rest || i == len;
}

bool NumberField(const Lines& lines, int n, DropFile& out, const char* what, uint64_t limit,
                 bool rest, uint64_t& value) {
    if (!Present(lines, n, out, what)) return false;
    const char* s;
    int len;
    Trimmed(lines, n, s, len);
    if (Number(s, len, limit, rest, value)) return true;
    Warn(out, what, n);
    return false;
}

// Text a caller's record may hold: no control characters, which would
// drive the caller's terminal when the name is sent to it.
bool Printable(const char* s, int len) {
    for (int i = 0; i < len; ++i) {
        uint8_t c = static_cast<uint8_t>(s[i]);
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

// Up to room-1 bytes of the trimmed pieces joined with a blank; longer text
// is cut at the field's limit.
void Join(char* to, size_t room, const char* a, int alen, const char* b, int blen) {
    size_t used = 0;
    auto put = [&](const char* s, int len) {
        for (int i = 0; i < len && used + 1 < room; ++i) to[used++] = s[i];
    };
    put(a, alen);
    if (alen > 0 && blen > 0) put(" ", 1);
    put(b, blen);
    to[used] = '\0';
}

bool TextField(const Lines& lines, int n, DropFile& out, const char* what, char* to,
               size_t room) {
    to[0] = '\0';
    if (!Present(lines, n, out, what)) return false;
    const char* s;
    int len;
    Trimmed(lines, n, s, len);
    if (!Printable(s, len)) {
        Warn(out, what, n);
        return false;
    }
    Join(to, room, s, len, "", 0);
    return to[0] != '\0';
}

void TwoPartName(const Lines& lines, int first, DropFile& out, const char* what, char* to,
                 size_t room) {
    to[0] = '\0';
    if (!Present(lines, first, out, what) || !Present(lines, first + 1, out, what)) return;
    const char *a, *b;
    int alen, blen;
    Trimmed(lines, first, a, alen);
    Trimmed(lines, first + 1, b, blen);
    if (!Printable(a, alen) || !Printable(b, blen)) {
        Warn(out, what, Printable(a, alen) ? first + 1 : first);
        return;
    }
    // A BBS that keeps one name per user (a handle) writes it as both first
    // and last name (ENiGMA½ does): it is shown once.
    if (alen == blen && std::memcmp(a, b, static_cast<size_t>(alen)) == 0) blen = 0;
    Join(to, room, a, alen, b, blen);
}

void Minutes(const Lines& lines, int n, DropFile& out) {
    uint64_t v = 0;
    if (NumberField(lines, n, out, "minutes left", 0xFFFFFFFFull, false, v))
        out.minutesLeft = v > 65535 ? 65535 : static_cast<int>(v);
}

void Speed(const Lines& lines, int n, DropFile& out, bool rest) {
    uint64_t v = 0;
    if (NumberField(lines, n, out, "speed", 0xFFFFFFFFull, rest, v)) {
        out.speed = static_cast<uint32_t>(v);
        out.haveSpeed = true;
    }
}

void Node(const Lines& lines, int n, DropFile& out) {
    uint64_t v = 0;
    if (NumberField(lines, n, out, "node", 65535, false, v) && v > 0) out.node = static_cast<int>(v);
}

void ReadDoor32(const Lines& lines, DropFile& out) {
    uint64_t v = 0;
    if (NumberField(lines, 1, out, "comm type", 2, false, v)) out.commType = static_cast<int>(v);
    // -1 is how a BBS that hands over no descriptor says so (ENiGMA½ writes
    // it whenever the door gets no socket): no handle, nothing malformed.
    const char* s = "";
    int len = 0;
    if (lines.Has(2)) Trimmed(lines, 2, s, len);
    if (lines.Has(2) && len == 2 && s[0] == '-' && s[1] == '1')
        out.handle = -1;
    else if (NumberField(lines, 2, out, "comm handle", 1000000, false, v))
        out.handle = static_cast<int>(v);
    Speed(lines, 3, out, false);
    // The handle (alias) is how the BBS shows the caller; the real name
    // stands in when there is none.
    char alias[sizeof out.userName];
    if (!TextField(lines, 7, out, "handle", alias, sizeof alias))
        TextField(lines, 6, out, "real name", alias, sizeof alias);
    std::memcpy(out.userName, alias, sizeof alias);
    Minutes(lines, 9, out);
    Node(lines, 11, out);
}

void ReadDoorSys(const Lines& lines, DropFile& out) {
    Speed(lines, 2, out, false);
    Node(lines, 4, out);
    TextField(lines, 10, out, "caller's name", out.userName, sizeof out.userName);
    TextField(lines, 11, out, "location", out.userLocation, sizeof out.userLocation);
    Minutes(lines, 19, out);
    // The short DOOR.SYS of some BBSes stops after line 31: no sysop name.
    if (lines.Has(35)) TextField(lines, 35, out, "sysop's name", out.sysopName, sizeof out.sysopName);
}

void ReadDorInfo(const Lines& lines, DropFile& out) {
    TwoPartName(lines, 2, out, "sysop's name", out.sysopName, sizeof out.sysopName);
    // "2400 BAUD,N,8,1" or just "2400".
    Speed(lines, 5, out, true);
    TwoPartName(lines, 7, out, "caller's name", out.userName, sizeof out.userName);
    TextField(lines, 9, out, "location", out.userLocation, sizeof out.userLocation);
    Minutes(lines, 12, out);
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool NameIs(const char* base, const char* name) {
    for (; *base && *name; ++base, ++name)
        if (Upper(*base) != *name) return false;
    return *base == '\0' && *name == '\0';
}

// DORINFOn.DEF: BBSes name it as they please past node 9 (DORINFO0.DEF,
// DORINFOA.DEF, DORINFO10.DEF in hex, or always DORINFO1.DEF), so a node is
// taken from the name only where n is one digit 1-9, and even that may be
// wrong: the door entries pass the node with --node. Any letters and digits
// in the place of n make it a DORINFO name; DORINFO.DEF has none.
bool DorInfoName(const char* base, int& node) {
    node = 0;
    if (std::strlen(base) < 11) return false;
    char head[8] = {};
    for (int i = 0; i < 7; ++i) head[i] = Upper(base[i]);
    if (std::strcmp(head, "DORINFO") != 0) return false;
    const char* rest = base + 7;
    int n = 0;
    while ((rest[n] >= '0' && rest[n] <= '9') || (Upper(rest[n]) >= 'A' && Upper(rest[n]) <= 'Z'))
        ++n;
    if (!NameIs(rest + n, ".DEF")) return false;
    if (n == 1 && rest[0] >= '1' && rest[0] <= '9') node = rest[0] - '0';
    return true;
}

bool StartsComPort(const Lines& lines, int n, bool colon) {
    if (!lines.Has(n)) return false;
    const char* s;
    int len;
    Trimmed(lines, n, s, len);
    if (len < 4 || Upper(s[0]) != 'C' || Upper(s[1]) != 'O' || Upper(s[2]) != 'M') return false;
    int i = 3;
    while (i < len && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == 3) return false;
    return colon ? (i < len && s[i] == ':') : true;
}

}  // namespace

const char* DropFileFormatName(DropFile::Format format) {
    switch (format) {
        case DropFile::Format::Door32: return "DOOR32.SYS";
        case DropFile::Format::DoorSys: return "DOOR.SYS";
        case DropFile::Format::DorInfo: return "DORINFOn.DEF";
    }
    return "DOOR32.SYS";
}

bool ParseDropFile(const char* fileName, const char* text, size_t size, DropFile& out,
                   char* error, int errorSize) {
    out = DropFile{};
    const char* base = fileName ? std::strrchr(fileName, '/') : nullptr;
    base = base ? base + 1 : (fileName ? fileName : "");
    Lines lines;
    Split(text, size, lines);
    bool blank = true;
    for (int i = 0; i < lines.count && blank; ++i) blank = lines.length[i] == 0;
    if (blank) {
        std::snprintf(error, static_cast<size_t>(errorSize), "drop file %s is empty", base);
        return false;
    }
    int nameNode = 0;
    if (NameIs(base, "DOOR32.SYS"))
        out.format = DropFile::Format::Door32;
    else if (NameIs(base, "DOOR.SYS"))
        out.format = DropFile::Format::DoorSys;
    else if (DorInfoName(base, nameNode))
        out.format = DropFile::Format::DorInfo;
    else if (StartsComPort(lines, 1, true))
        out.format = DropFile::Format::DoorSys;
    else if (StartsComPort(lines, 4, false))
        out.format = DropFile::Format::DorInfo;
    else if (lines.count >= 11 && lines.length[0] == 1 && lines.at[0][0] >= '0' &&
             lines.at[0][0] <= '2')
        out.format = DropFile::Format::Door32;
    else {
        std::snprintf(error, static_cast<size_t>(errorSize),
                      "drop file %s is no DOOR32.SYS, DOOR.SYS or DORINFOn.DEF", base);
        return false;
    }
    switch (out.format) {
        case DropFile::Format::Door32: ReadDoor32(lines, out); break;
        case DropFile::Format::DoorSys: ReadDoorSys(lines, out); break;
        case DropFile::Format::DorInfo:
            ReadDorInfo(lines, out);
            out.node = nameNode;
            break;
    }
    return true;
}

bool ReadDropFile(const char* path, DropFile& out, char* error, int errorSize) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::snprintf(error, static_cast<size_t>(errorSize), "cannot read drop file %s: %s", path,
                      std::strerror(errno));
        return false;
    }
    static char text[kMaxFileBytes];
    size_t size = std::fread(text, 1, sizeof text, f);
    bool failed = std::ferror(f) != 0;
    int err = errno;
    std::fclose(f);
    if (failed) {
        std::snprintf(error, static_cast<size_t>(errorSize), "cannot read drop file %s: %s", path,
                      std::strerror(err));
        return false;
    }
    return ParseDropFile(path, text, size, out, error, errorSize);
}

}  // namespace tarnix
