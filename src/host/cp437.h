// Code page 437, the PC's character set, as Unicode: the glyph the PC
// shows for each byte, control bytes 0x01-0x1F and 0x7F included (the PC
// draws them as smileys, arrows and the like, never as controls).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnix {

extern const uint16_t kCp437ToUnicode[256];

// The byte whose glyph is code point cp (0x20-0x7E map to themselves);
// -1 when code page 437 has no such glyph.
int UnicodeToCp437(uint32_t cp);

// Encode code point cp as UTF-8 into out (room for 4); returns the length.
int EncodeUtf8(uint32_t cp, char* out);

// One UTF-8 sequence at the start of p (n bytes there), by the one set of
// rules every reader of UTF-8 here follows: lead bytes 0xC2-0xF4 only, no
// overlong form, no surrogate, nothing past U+10FFFF.
struct Utf8Step {
    int length;    // bytes the sequence takes; 0: p holds only its start
    int32_t cp;    // the code point, or -1: those length bytes are malformed
};
// A malformed sequence is as long as what can be dropped: a stray or
// impossible byte is 1, a sequence cut short by a byte that cannot continue
// it ends before that byte (which starts the next token). ASCII is its own
// code point.
Utf8Step DecodeUtf8(const uint8_t* p, int n);

// Code page 437 text (a caller's name, say) as UTF-8: 0x80-0xFF as the
// glyphs the PC shows for them; ASCII, control bytes included, as it is, so
// whoever shows the text still sees a control as a control. Writes at most
// room - 1 bytes and a NUL, never half a character; returns the length.
// room >= 3 * len + 1 always holds the whole of it.
size_t Cp437ToUtf8(const char* s, size_t len, char* out, size_t room);

}  // namespace tarnix
