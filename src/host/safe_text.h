// Text from outside (a drop file, a peer, a path on the command line) made
// safe for a log line or a terminal: no control character ever goes out as
// itself, and what is not well-formed UTF-8 is shown byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnix {

// C0 controls, DEL and the C1 controls U+0080-U+009F.
constexpr bool IsControlCode(uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

// The well-formed UTF-8 character at s (len bytes there): its length, with
// its code point in cp; 0 for a byte that does not start one (a stray
// continuation, an overlong form, a surrogate, a character cut short), by
// the rules of DecodeUtf8 in host/cp437.h.
int DecodeUtf8(const char* s, size_t len, uint32_t& cp);

// s for one log line: every control character (raw, or a C1 control in its
// UTF-8 form) and every byte that is not part of well-formed UTF-8 becomes
// \xNN, byte by byte; with quoted, '"' and '\' too. Writes at most room - 1
// bytes and a NUL, never half an escape or half a character; returns the
// length written. room >= 4 * len + 1 always holds the whole of it.
size_t EscapeForLog(const char* s, size_t len, char* out, size_t room, bool quoted);

}  // namespace tarnix
