// The door's main flow: from the BBS starting it to its exit code.
//
// Exit codes: 0 the page ended (caller's Enter, pass limit, hang-up,
// carrier loss, usage screen), 1 the door cannot run (no OPL2 chip, module
// not found, caller's line not openable), 55 the sysop answered, 100 a
// short read of the module, 203 no memory for it, 255 the break key.
#pragma once

#include <cstdint>

namespace tarnix {

// The positional arguments: port, caller on line, ANSI, module, "YES".
[[noreturn]] void RunDoor(int argc, const char* const* argv);

void ParseCommandLine();
[[noreturn]] void ShowUsage();

// The number syntax of arguments 1 to 3: leading blanks, an optional sign,
// decimal digits within signed 32 bits or "$" and hex digits within 32 bits,
// nothing after. The value's 32 bits in value; false when malformed.
bool ConvertNumber(const char* text, uint32_t& value);

extern const char kTitleLine1[];
extern const char kTitleLine2[];

}  // namespace tarnix
