#include "service/caller_message.h"

#include <cstdint>

#include "host/cp437.h"
#include "protocol/protocol.h"

namespace tarnix::service {

namespace {

// The next code point of s from i on; false for invalid UTF-8 (overlong
// forms, surrogates and values past U+10FFFF included).
bool NextCodePoint(const std::string& s, size_t& i, uint32_t& cp) {
    const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t c = b(i);
    int n = 0;
    uint32_t min = 0;
    if (c < 0x80) {
        cp = c;
        ++i;
        return true;
    } else if ((c & 0xE0) == 0xC0) {
        n = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 3, cp = c & 0x07, min = 0x10000;
    } else {
        return false;
    }
    if (i + static_cast<size_t>(n) >= s.size()) return false;
    for (int k = 1; k <= n; ++k) {
        const uint8_t t = b(i + static_cast<size_t>(k));
        if ((t & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (t & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += static_cast<size_t>(n) + 1;
    return true;
}

}  // namespace

CallerTextError ToCallerMessage(const std::string& utf8, std::string& out) {
    std::string text;
    bool blank = true;
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp = 0;
        if (!NextCodePoint(utf8, i, cp)) return CallerTextError::BadUtf8;
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) return CallerTextError::Control;
        if (text.size() >= proto::kMaxCallerMessage) continue;  // cut, but the rest is checked
        const int b = UnicodeToCp437(cp);
        const uint8_t byte = b < 0 || !proto::PrintableCp437(static_cast<uint8_t>(b))
                                 ? static_cast<uint8_t>('?')
                                 : static_cast<uint8_t>(b);
        if (byte != ' ' && byte != 0xFF) blank = false;
        text.push_back(static_cast<char>(byte));
    }
    if (text.empty() || blank) return CallerTextError::Empty;
    out = std::move(text);
    return CallerTextError::None;
}

}  // namespace tarnix::service
