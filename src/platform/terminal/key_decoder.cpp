#include "platform/terminal/key_decoder.h"

#include <cstring>

#include "host/cp437.h"

namespace tarnix {

namespace {

// Alt+A .. Alt+Z on the PC keyboard.
constexpr uint8_t kAltScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                  0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                  0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// Longest escape sequence taken as one: anything longer is swallowed.
constexpr int kSeqMax = 32;

// Alt+1 .. Alt+9, Alt+0, Alt+-, Alt+= on the PC keyboard; 0 for others.
uint8_t AltOther(uint8_t ch) {
    if (ch >= '1' && ch <= '9') return static_cast<uint8_t>(0x78 + (ch - '1'));
    if (ch == '0') return 0x81;
    if (ch == '-') return 0x82;
    if (ch == '=') return 0x83;
    return 0;
}

// The scan code of CSI n ~ (vt220 and xterm editing and function keys).
uint8_t TildeKey(int n) {
    switch (n) {
        case 1: case 7: return scan::kHome;
        case 2: return scan::kIns;
        case 3: return scan::kDel;
        case 4: case 8: return scan::kEnd;
        case 5: return scan::kPgUp;
        case 6: return scan::kPgDn;
        case 11: case 12: case 13: case 14: case 15:
            return static_cast<uint8_t>(scan::kF1 + (n - 11));
        case 17: case 18: case 19: case 20: case 21:
            return static_cast<uint8_t>(scan::kF1 + 5 + (n - 17));
        case 23: return scan::kF11;
        case 24: return scan::kF12;
        default: return 0;
    }
}

// The scan code of a cursor or function key by the final byte shared by
// the CSI and SS3 forms.
uint8_t FinalKey(uint8_t f) {
    switch (f) {
        case 'A': return scan::kUp;
        case 'B': return scan::kDown;
        case 'C': return scan::kRight;
        case 'D': return scan::kLeft;
        case 'H': return scan::kHome;
        case 'F': return scan::kEnd;
        case 'P': case 'Q': case 'R': case 'S':
            return static_cast<uint8_t>(scan::kF1 + (f - 'P'));
        default: return 0;
    }
}

}  // namespace

uint8_t scan::AltLetter(uint8_t letter) {
    if (letter >= 'a' && letter <= 'z') return kAltScan[letter - 'a'];
    if (letter >= 'A' && letter <= 'Z') return kAltScan[letter - 'A'];
    return 0;
}

void KeyDecoder::Emit(KeyEvent::Kind kind, uint8_t code) {
    if (count_ >= kQueueMax) return;  // keyboard buffer full: the key is lost
    KeyEvent& key = queue_[(head_ + count_) % kQueueMax];
    key.kind = kind;
    key.code = code;
    ++count_;
}

int KeyDecoder::Token(bool flush) {
    const uint8_t* p = pending_;
    const int n = pendingLen_;
    const uint8_t b = p[0];

    if (b == 0x1B) {
        if (n == 1) {
            if (!flush) return 0;
            Emit(KeyEvent::Char, 27);
            return 1;
        }
        const uint8_t c = p[1];
        if (c == '[') {
            // Linux console F1-F5: ESC [ [ A .. ESC [ [ E.
            if (n >= 3 && p[2] == '[') {
                if (n < 4) return flush ? n : 0;
                if (p[3] >= 'A' && p[3] <= 'E')
                    Emit(KeyEvent::Extended, static_cast<uint8_t>(scan::kF1 + (p[3] - 'A')));
                return (p[3] >= 0x20 && p[3] <= 0x7E) ? 4 : 3;
            }
            // CSI: parameter bytes 0x30-0x3F, intermediates 0x20-0x2F, final.
            int i = 2;
            bool intermediate = false;
            while (i < n) {
                const uint8_t x = p[i];
                if (x >= 0x40 && x <= 0x7E) break;
                if (x < 0x20 || x > 0x7E) return i;  // broken off: the byte stands alone
                if (x < 0x30) intermediate = true;
                if (++i >= kSeqMax) return i;  // runaway: swallowed
            }
            if (i == n) {
                if (!flush) return 0;
                if (n == 2) {  // ESC and '[' typed by hand
                    Emit(KeyEvent::Char, 27);
                    return 1;
                }
                return n;
            }
            const uint8_t f = p[i];
            const bool privateLeader = i > 2 && p[2] >= 0x3C && p[2] <= 0x3F;
            if (!intermediate && !privateLeader) {
                int num = 0;
                for (int k = 2; k < i && p[k] >= '0' && p[k] <= '9'; ++k)
                    if (num < 10000) num = num * 10 + (p[k] - '0');
                uint8_t code = 0;
                if (f == '~')
                    code = TildeKey(num);
                else if (f == 'Z')
                    code = scan::kShiftTab;
                else
                    code = FinalKey(f);
                if (code) Emit(KeyEvent::Extended, code);
            }
            return i + 1;
        }
        if (c == 'O') {
            // SS3, optionally with modifier digits (ESC O 2 P).
            int i = 2;
            while (i < n && i < 16 && ((p[i] >= '0' && p[i] <= '9') || p[i] == ';')) ++i;
            if (i == n) {
                if (!flush) return 0;
                if (n == 2) {
                    Emit(KeyEvent::Extended, scan::AltLetter('O'));
                    return 2;
                }
                return n;
            }
            const uint8_t f = p[i];
            if (f < 0x40 || f > 0x7E) {
                if (i == 2) {  // ESC O then something else: Alt+O
                    Emit(KeyEvent::Extended, scan::AltLetter('O'));
                    return 2;
                }
                return i;
            }
            if (uint8_t code = FinalKey(f)) {
                Emit(KeyEvent::Extended, code);
            } else if (f == 'M') {
                Emit(KeyEvent::Char, 13);  // keypad Enter
            } else if (f >= 'j' && f <= 'y') {
                static const char kKeypad[] = "*+,-./0123456789";
                Emit(KeyEvent::Char, static_cast<uint8_t>(kKeypad[f - 'j']));
            } else if (f == 'X') {
                Emit(KeyEvent::Char, '=');
            }
            return i + 1;
        }
        if (uint8_t s = scan::AltLetter(c)) {
            Emit(KeyEvent::Extended, s);
            return 2;
        }
        if (uint8_t s = AltOther(c)) {
            Emit(KeyEvent::Extended, s);
            return 2;
        }
        // ESC ESC, or ESC before anything else: the Esc key, then the rest.
        Emit(KeyEvent::Char, 27);
        return 1;
    }
    if (b == 0x03) {
        Emit(KeyEvent::Break, 0);
        return 1;
    }
    if (b == 13 || b == 10) {
        Emit(KeyEvent::Char, 13);
        return 1;
    }
    if (b == 0x7F || b == 0x08) {
        Emit(KeyEvent::Char, 8);
        return 1;
    }
    if (b < 0x80 || !utf8_) {
        Emit(KeyEvent::Char, b);
        return 1;
    }
    // UTF-8: back to the code page 437 byte with that glyph, if any;
    // malformed bytes and glyphs the code page lacks are dropped.
    const Utf8Step step = DecodeUtf8(p, n);
    if (step.length == 0) return flush ? n : 0;
    if (step.cp >= 0) {
        const int ch = UnicodeToCp437(static_cast<uint32_t>(step.cp));
        if (ch >= 0) Emit(KeyEvent::Char, static_cast<uint8_t>(ch));
    }
    return step.length;
}

void KeyDecoder::Decode(bool flush) {
    while (pendingLen_ > 0) {
        int used = Token(flush);
        if (used <= 0) break;
        if (used > pendingLen_) used = pendingLen_;
        std::memmove(pending_, pending_ + used, static_cast<size_t>(pendingLen_ - used));
        pendingLen_ -= used;
    }
}

void KeyDecoder::Feed(const uint8_t* bytes, size_t len, uint64_t nowMs) {
    // What was left pending for the timeout stands on its own: an ESC typed
    // long before a letter is the Esc key, not Alt.
    if (len > 0 && PendingTimeoutMs(nowMs) == 0) Decode(true);
    for (size_t i = 0; i < len; ++i) {
        if (pendingLen_ >= kPendingMax) {
            Decode(false);
            if (pendingLen_ >= kPendingMax) Decode(true);
        }
        pending_[pendingLen_++] = bytes[i];
    }
    if (len > 0) lastByteMs_ = nowMs;
    Decode(false);
}

bool KeyDecoder::Next(KeyEvent& key, uint64_t nowMs) {
    if (count_ == 0 && pendingLen_ > 0 && PendingTimeoutMs(nowMs) == 0) Decode(true);
    if (count_ == 0) return false;
    key = queue_[head_];
    head_ = (head_ + 1) % kQueueMax;
    --count_;
    return true;
}

int KeyDecoder::PendingTimeoutMs(uint64_t nowMs) const {
    if (pendingLen_ == 0) return -1;
    uint64_t elapsed = nowMs > lastByteMs_ ? nowMs - lastByteMs_ : 0;
    return elapsed >= kEscTimeoutMs ? 0 : static_cast<int>(kEscTimeoutMs - elapsed);
}

void KeyDecoder::Reset() {
    pendingLen_ = 0;
    head_ = count_ = 0;
}

}  // namespace tarnix
