// The page: "PaGiNG :" with squares dropped at random in colours that change
// on every pass, until the caller's Enter (0), the sysop's Enter read
// straight from the local keyboard (55) or the pass limit.
#pragma once

#include <bitset>
#include <cstdint>

#include "host/host.h"

namespace tarnix {

using EndKeys = std::bitset<256>;

constexpr uint16_t kPassLimit = 27000;

// Returns when the page ends normally; the sysop's Enter ends the program.
void RunPager();
void PageSysop(EndKeys endKeys);

// Passes of the last page (for tests).
uint16_t PagePasses();
// How the last page ended when it returned: the caller's Enter or no answer.
EndReason LastPageEnd();

}  // namespace tarnix
