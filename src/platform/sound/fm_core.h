// An FM synthesis core of the AdPlug library behind the emulated chip: the
// register writes the player makes go in, mono 16-bit samples come out.
// Nuked OPL3 (exact, dearer) or the DOSBox-derived core (cheaper).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/sound/opl_chip.h"

class Copl;

namespace tarnix {

enum class FmKind : uint8_t { Nuked, Dosbox };

// An AdPlug FM core taking register writes and giving mono 16-bit samples.
// Writes and rendering may come from different threads.
class FmCore : public OplWriter {
public:
    FmCore(FmKind kind, int rate);
    ~FmCore() override;
    FmCore(const FmCore&) = delete;
    FmCore& operator=(const FmCore&) = delete;

    void Reset() override;
    void Write(uint8_t reg, uint8_t value) override;
    void Render(int16_t* out, int frames);
    int Rate() const { return rate_; }

private:
    std::mutex mutex_;
    std::unique_ptr<Copl> core_;
    bool stereo_ = false;  // the Nuked core always gives stereo pairs
    int rate_;
};

}  // namespace tarnix
