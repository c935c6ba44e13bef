#include "platform/sound/module_renderer.h"

#include <algorithm>

namespace tarnix {

ModuleRenderer::ModuleRenderer(OplChip& chip, FmKind kind, int rate)
    : chip_(chip), core_(kind, rate), player_(chip), rate_(rate) {
    chip_.SetSink(&core_);
}

ModuleRenderer::~ModuleRenderer() { chip_.SetSink(nullptr); }

void ModuleRenderer::Start(const uint8_t* image, uint32_t size) {
    player_.Start(image, size);
    playing_ = true;
    sample_ = 0;
    ticks_ = 0;
}

void ModuleRenderer::Stop() {
    if (!playing_) return;
    player_.Silence();
    playing_ = false;
}

// Tick k falls on the first sample at or after k * 65536 / 1193182 s.
uint64_t ModuleRenderer::NextTickSample() const {
    return (ticks_ * 65536u * static_cast<uint64_t>(rate_) + 1193181u) / 1193182u;
}

void ModuleRenderer::Run(int16_t* out, int frames) {
    while (frames > 0) {
        int n = frames;
        if (playing_) {
            uint64_t next = NextTickSample();
            while (sample_ >= next) {
                player_.Tick();
                ++ticks_;
                next = NextTickSample();
            }
            n = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(frames), next - sample_));
        }
        if (out) {
            core_.Render(out, n);
            out += n;
        }
        sample_ += static_cast<uint64_t>(n);
        frames -= n;
    }
}

void ModuleRenderer::Render(int16_t* out, int frames) { Run(out, frames); }

void ModuleRenderer::Advance(int frames) { Run(nullptr, frames); }

}  // namespace tarnix
