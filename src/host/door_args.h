// The door's five positional arguments, read once by the one parse here and
// then used by everything that needs them: the start-up (the port, whether a
// caller is on line, ANSI), the node the host chooses, and what the console
// back end tells the service. Reading them in one place keeps the door and
// what it reports in agreement, whatever form a number takes.
//
//   PORT ONLINE ANSI MODULE [YES]
//
// A number has leading blanks, an optional sign, then decimal digits within
// signed 32 bits or "$" and hex digits within 32 bits, and nothing after.
// As the door uses them: the port is its low 8 bits counted from 1, a caller
// is on line when ONLINE's low 16 bits are not 0, and ANSI is on when its
// low 8 bits are exactly 1.
#pragma once

#include <cstdint>

namespace tarnix {

struct DoorArgs {
    bool complete = false;     // four arguments and three well-formed numbers
    uint32_t port = 0;         // PORT as given (0 when malformed or missing)
    uint8_t comPort = 0;       // the FOSSIL port: PORT's low 8 bits, less 1
    bool remote = false;       // a caller is on line
    bool ansi = false;         // the caller takes ANSI
    const char* module = "";   // MODULE
    bool silent = false;       // YES given exactly: no music, MODULE not looked at
};

// Fills args from the positional arguments; what cannot be read stays as
// in a default DoorArgs (complete false: the door shows its usage screen).
void ParseDoorArgs(int argc, const char* const* argv, DoorArgs& args);

// The number syntax above: the value's 32 bits, false when malformed.
bool ConvertNumber(const char* text, uint32_t& value);

}  // namespace tarnix
