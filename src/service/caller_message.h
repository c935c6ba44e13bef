// A sysop's quick message to a paging caller: UTF-8 from a client made
// into the code page 437 line the door shows.
#pragma once

#include <string>

namespace tarnix::service {

enum class CallerTextError { None, Empty, BadUtf8, Control };

// The text as printable code page 437, cut at one screen row: characters
// without a printable glyph there become '?'. Control characters, invalid
// UTF-8 or nothing but blanks are refused (out unchanged).
CallerTextError ToCallerMessage(const std::string& utf8, std::string& out);

}  // namespace tarnix::service
