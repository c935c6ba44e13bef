// One line per event, to standard error (the journal under systemd).
#pragma once

#include <string>

namespace tarnix::service {

void LogLine(const std::string& line);
// printf-style; the line is cut at 1023 bytes.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A string from a peer, made safe for one log line: control characters
// (C0, DEL, C1 raw or in UTF-8), bytes that are not UTF-8, quotes and
// backslashes shown as \xNN.
std::string Printable(const std::string& s);

}  // namespace tarnix::service
