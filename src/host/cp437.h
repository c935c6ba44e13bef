// Code page 437, the PC's character set, as Unicode: the glyph the PC
// shows for each byte, control bytes 0x01-0x1F and 0x7F included (the PC
// draws them as smileys, arrows and the like, never as controls).
#pragma once

#include <cstdint>

namespace tarnix {

extern const uint16_t kCp437ToUnicode[256];

// The byte whose glyph is code point cp (0x20-0x7E map to themselves);
// -1 when code page 437 has no such glyph.
int UnicodeToCp437(uint32_t cp);

// Encode code point cp as UTF-8 into out (room for 4); returns the length.
int EncodeUtf8(uint32_t cp, char* out);

}  // namespace tarnix
