// Our HSC-Tracker module player.
//
// Plays a module image straight from memory, one call of Tick() per PC
// timer tick (18.2065 Hz), writing OPL2 registers to an OplWriter. Every
// read of the image is checked against its size: a short, oversized or
// nonsensical image plays what it holds, or silence. One tick does a
// bounded amount of work whatever the image holds.
#pragma once

#include <cstdint>

#include "platform/sound/opl_chip.h"

namespace tarnix {

constexpr double kPcTickHz = 1193182.0 / 65536.0;

class HscPlayer {
public:
    static constexpr int kInstruments = 128;
    static constexpr int kInstrumentBytes = 12;
    static constexpr int kOrders = 51;
    static constexpr int kMaxPatterns = 50;
    static constexpr uint32_t kOrderOffset = kInstruments * kInstrumentBytes;  // 1536
    static constexpr uint32_t kPatternOffset = kOrderOffset + kOrders;         // 1587
    static constexpr uint32_t kPatternBytes = 64 * 9 * 2;                      // 1152

    explicit HscPlayer(OplWriter& out) : out_(out) {}

    // Reset the chip and prepare the song; the first row plays on the next
    // Tick(). The image must stay valid and unchanged until Start again.
    void Start(const uint8_t* image, uint32_t size);
    // One timer tick. Does nothing before Start.
    void Tick();
    // Key off every channel and turn every operator down; Tick() then does
    // nothing until the next Start.
    void Silence();

    // True once the song has come round (end marker, order jump, wrap past
    // the last position): the first pass is over.
    bool SongEnded() const { return songEnded_; }
    int Patterns() const { return patterns_; }
    uint8_t OrderPosition() const { return orderPos_; }
    uint8_t Row() const { return row_; }

private:
    struct Channel {
        uint8_t instrument = 0;
        int8_t slide = 0;     // manual slide since the last note
        uint16_t freq = 0;    // F-number being played
        uint8_t keyOct = 0;   // what register 0xB0 + channel holds
    };

    bool Playable(uint8_t order) const;
    int ResolveOrder();
    void PlayRow(int pattern);
    void SetInstrument(int ch, uint8_t number);
    void SetVolume(int ch, int carrier, int modulator);
    void SetFreq(int ch, uint16_t freq);

    OplWriter& out_;
    const uint8_t* image_ = nullptr;
    uint32_t size_ = 0;
    bool playing_ = false;
    int patterns_ = 0;
    uint8_t instr_[kInstruments][kInstrumentBytes] = {};
    uint8_t order_[kOrders] = {};
    Channel channel_[9];
    uint8_t orderPos_ = 0;
    uint8_t row_ = 0;
    uint8_t speed_ = 2;
    uint8_t delay_ = 1;
    uint8_t fadeIn_ = 0;
    uint8_t drums_ = 0;  // what register 0xBD holds
    bool sixVoice_ = false;
    bool songEnded_ = false;
};

}  // namespace tarnix
