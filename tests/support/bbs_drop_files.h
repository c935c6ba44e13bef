// Drop files as two Linux BBSes write them, built here from the formats,
// for the parser's unit tests and the door's e2e tests alike. ENiGMA½:
// DOOR32.SYS with a comm handle of -1 when the door gets no socket and a
// fixed time left; its DORINFO carries the one user name as first and last
// name. Magicka: lower-case file names, the caller's real time left.
#pragma once

#include <initializer_list>
#include <string>

namespace tarnix::test {

// A drop file's lines, each ended with eol.
inline std::string Lines(std::initializer_list<std::string> lines, const char* eol = "\r\n") {
    std::string s;
    for (const std::string& l : lines) s += l + eol;
    return s;
}

inline std::string EnigmaDoor32(const std::string& node = "12") {
    return Lines({"2", "-1", "38400", "ENiGMA 1/2 BBS", "7", "Bruce Wayne", "NuSkooler", "30",
                  "546", "1", node});
}

inline std::string EnigmaDorInfo() {
    return Lines({"Xibalba", "Sysop", "Sysop", "COM1", "38400 BAUD,N,8,1", "0", "NuSkooler",
                  "NuSkooler", "Earth", "1", "30", "546", "-1"});
}

inline std::string MagickaDorInfo() {
    return Lines({"Magicka BBS", "Andrew", "Pamment", "COM1", "38400 BAUD,N,8,1", "0", "Rick",
                  "Greer", "Somewhere", "1", "10", "37", "1"});
}

}  // namespace tarnix::test
