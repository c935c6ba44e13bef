#include "host/safe_text.h"

#include <cstdio>

namespace tarnix {

int DecodeUtf8(const char* s, size_t len, uint32_t& cp) {
    if (len == 0) return 0;
    const auto* b = reinterpret_cast<const uint8_t*>(s);
    int n = 0;
    uint32_t least = 0;
    if (b[0] < 0x80) {
        cp = b[0];
        return 1;
    } else if (b[0] >= 0xC2 && b[0] <= 0xDF) {
        n = 2, cp = b[0] & 0x1Fu, least = 0x80;
    } else if (b[0] >= 0xE0 && b[0] <= 0xEF) {
        n = 3, cp = b[0] & 0x0Fu, least = 0x800;
    } else if (b[0] >= 0xF0 && b[0] <= 0xF4) {
        n = 4, cp = b[0] & 0x07u, least = 0x10000;
    } else {
        return 0;
    }
    if (len < static_cast<size_t>(n)) return 0;
    for (int i = 1; i < n; ++i) {
        if ((b[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b[i] & 0x3Fu);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

size_t EscapeForLog(const char* s, size_t len, char* out, size_t room, bool quoted) {
    if (room == 0) return 0;
    size_t used = 0;
    auto fits = [&](size_t n) { return used + n < room; };
    for (size_t i = 0; i < len;) {
        uint32_t cp = 0;
        const int n = DecodeUtf8(s + i, len - i, cp);
        const bool plain = n > 0 && !IsControlCode(cp) && !(quoted && (cp == '"' || cp == '\\'));
        if (plain) {
            if (!fits(static_cast<size_t>(n))) break;
            for (int k = 0; k < n; ++k) out[used++] = s[i + k];
            i += static_cast<size_t>(n);
            continue;
        }
        // The bytes of a control character, or the one byte that is not
        // UTF-8, each as \xNN.
        const size_t bytes = n > 0 ? static_cast<size_t>(n) : 1;
        if (!fits(4 * bytes)) break;
        for (size_t k = 0; k < bytes; ++k) {
            std::snprintf(out + used, 5, "\\x%02X", static_cast<uint8_t>(s[i + k]));
            used += 4;
        }
        i += bytes;
    }
    out[used] = '\0';
    return used;
}

}  // namespace tarnix
