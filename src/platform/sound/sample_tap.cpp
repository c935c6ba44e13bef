#include "platform/sound/sample_tap.h"

#include <atomic>

namespace tarnix {

namespace {
std::atomic<SampleTap> gTap{nullptr};
}

void SetSampleTap(SampleTap tap) { gTap.store(tap); }
SampleTap CurrentSampleTap() { return gTap.load(); }

}  // namespace tarnix
