// The player's clock: our HSC player ticked at the PC timer rate
// (1193182 / 65536 Hz) by counting the samples the FM core renders, so the
// song keeps its tempo whatever sink takes the samples.
#pragma once

#include <cstdint>

#include "platform/sound/fm_core.h"
#include "platform/sound/hsc_player.h"
#include "platform/sound/opl_chip.h"

namespace tarnix {

// Chip, FM core and player, on a sample clock: the player ticks at
// 1193182/65536 Hz, the first tick on the first sample, the core renders in
// between. Not thread-safe: the owner serialises calls.
class ModuleRenderer {
public:
    ModuleRenderer(OplChip& chip, FmKind kind, int rate);
    ~ModuleRenderer();

    void Start(const uint8_t* image, uint32_t size);
    void Stop();  // silence the chip; ticks stop
    bool Playing() const { return playing_; }
    // Produce frames mono samples, ticking the player when a tick is due.
    void Render(int16_t* out, int frames);
    // The same clock, ticking the player but producing no sound.
    void Advance(int frames);
    int Rate() const { return rate_; }

private:
    void Run(int16_t* out, int frames);
    uint64_t NextTickSample() const;

    OplChip& chip_;
    FmCore core_;
    HscPlayer player_;
    int rate_;
    bool playing_ = false;
    uint64_t sample_ = 0;
    uint64_t ticks_ = 0;
};

}  // namespace tarnix
