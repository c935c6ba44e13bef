#include "host/safe_text.h"

#include "host/cp437.h"

#include <cstdio>

namespace tarnix {

int DecodeUtf8(const char* s, size_t len, uint32_t& cp) {
    // The one reading of UTF-8 (host/cp437.h), whole characters only.
    const int n = len > 8 ? 8 : static_cast<int>(len);
    const Utf8Step step = DecodeUtf8(reinterpret_cast<const uint8_t*>(s), n);
    if (step.length == 0 || step.cp < 0) return 0;
    cp = static_cast<uint32_t>(step.cp);
    return step.length;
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
