#include "platform/sound/fm_core.h"

#include <adplug/nemuopl.h>
#include <adplug/wemuopl.h>

#include <algorithm>

namespace tarnix {

FmCore::FmCore(FmKind kind, int rate) : rate_(rate) {
    if (kind == FmKind::Dosbox) {
        core_ = std::make_unique<CWemuopl>(rate, true, false);
    } else {
        core_ = std::make_unique<CNemuopl>(rate);
        stereo_ = true;
    }
}

FmCore::~FmCore() = default;

void FmCore::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    core_->init();
}

void FmCore::Write(uint8_t reg, uint8_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    core_->write(reg, value);
}

void FmCore::Render(int16_t* out, int frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stereo_) {
        core_->update(out, frames);
        return;
    }
    // An OPL2 program drives both halves of the OPL3's output alike.
    int16_t pairs[2 * 512];
    while (frames > 0) {
        int n = std::min(frames, 512);
        core_->update(pairs, n);
        for (int i = 0; i < n; ++i) out[i] = pairs[2 * i];
        out += n;
        frames -= n;
    }
}

}  // namespace tarnix
