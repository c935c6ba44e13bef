// The door's main flow: from the BBS starting it to its exit code.
//
// Exit codes: 0 the page ended (caller's Enter, pass limit, hang-up,
// carrier loss, usage screen), 1 the door cannot run (no OPL2 chip, module
// not found, caller's line not openable), 55 the sysop answered, 100 a
// short read of the module, 203 no memory for it, 255 the break key.
#pragma once

#include <cstdint>

#include "host/door_args.h"

namespace tarnix {

// The positional arguments (port, caller on line, ANSI, module, "YES"), as
// the host read them once (host/door_args.h).
[[noreturn]] void RunDoor(const DoorArgs& args);
// The same from the arguments themselves (tests and fuzzing).
[[noreturn]] void RunDoor(int argc, const char* const* argv);

void ParseCommandLine();
[[noreturn]] void ShowUsage();

extern const char kTitleLine1[];
extern const char kTitleLine2[];

}  // namespace tarnix
