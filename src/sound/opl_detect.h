// OPL2 presence test: the AdLib timer test at ports 0x388/0x389.
#pragma once

#include <cstdint>

namespace tarnix {

constexpr uint16_t kOplAddressPort = 0x388;  // write: register select; read: status
constexpr uint16_t kOplDataPort = 0x389;

// Write a chip register with the counted-read settling delays (6 and 35).
void OplWrite(uint8_t reg, uint8_t value);
// Timer 1 test: true when an OPL2 chip answers. Leaves both timers masked
// and the flags reset. waitReads is the number of status reads given to
// timer 1 to expire (122 on an ISA bus).
bool OplDetect(int waitReads = 122);

}  // namespace tarnix
