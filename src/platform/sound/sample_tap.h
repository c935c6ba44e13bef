// A listener on the samples the FM core renders, whatever the sink: the
// console service's audio frames. Called on the thread that renders.
#pragma once

#include <cstdint>

namespace tarnix {

using SampleTap = void (*)(const int16_t* samples, int count, int rate);

// nullptr removes it. With a tap the null sink renders sound too.
void SetSampleTap(SampleTap tap);
SampleTap CurrentSampleTap();

}  // namespace tarnix
