// Our HSC-Tracker module player.
//
// Plays a module image straight from memory, one call of Tick() per PC
// timer tick (18.2065 Hz), writing OPL2 registers to an OplWriter. Every
// read of the image is checked against its size: a short, oversized or
// nonsensical image plays what it holds, or silence. One tick does a
// bounded amount of work whatever the image holds.
//
// Module layout (offsets hex; a file is 0x633 + n * 0x480 bytes for n
// patterns, n <= 50, sometimes with one byte more; a pattern the file does
// not hold does not exist, and an order entry naming it ends the song):
//
//      0000-05FF  instruments 0-127, 12 bytes each
//      0600-0632  order list, 51 entries
//      0633-      patterns 0..n-1, 0x480 bytes each: 64 rows x 9 channels x
//                 (note, effect), row-major; row r, channel c of pattern p
//                 at 0x633 + p * 0x480 + r * 18 + c * 2
//
// Instrument (12 bytes). op is the channel's modulator operator offset
// (00 01 02 08 09 0A 10 11 12 for channels 0-8), its carrier at op + 3:
//
//       0 xxxxxxxx  carrier   0x23+op  AM, vibrato, EG type, KSR, multiple
//       1 xxxxxxxx  modulator 0x20+op  the same
//       2 xx------  carrier   0x43+op  key scaling; bit 7 stored inverted
//                                      when bit 6 is set (undone on load)
//         --xxxxxx                     level (the instrument's volume)
//       3 xxxxxxxx  modulator 0x40+op  as byte 2
//       4 xxxxxxxx  carrier   0x63+op  attack, decay
//       5 xxxxxxxx  modulator 0x60+op
//       6 xxxxxxxx  carrier   0x83+op  sustain, release
//       7 xxxxxxxx  modulator 0x80+op
//       8 ----xxx-  channel   0xC0+ch  feedback
//         -------x                     connection (1: additive, both heard)
//       9 ------xx  carrier   0xE3+op  wave select
//      10 ------xx  modulator 0xE0+op
//      11 xxxx----  -                  fine tune, added to the F-number
//
// Order entry:
//
//      00-31  play that pattern
//      80-B1  jump to order position (entry & 0x7F)
//      other  end of song (FF in practice): the song comes round to 0
//
// Pattern cell, note byte:
//
//      00     no note
//      01-60  note n + 1: octave n / 12, semitone n % 12 (F-numbers 363 385
//             408 432 458 485 514 544 577 611 647 686, plus fine tune and
//             the channel's slide)
//      61-7F  key off
//      80-FF  instrument change: the effect byte is the instrument (0-127)
//
// Pattern cell, effect byte (x = low nibble):
//
//      01     pattern break: next order position
//      03     fade in
//      05/06  six-voice (rhythm) mode on / off: channels 6-8 play bass
//             drum, hi-hat and cymbal through register 0xBD
//      1x/2x  slide up / down by x F-number steps, at once if no note
//      6x     feedback x
//      Ax/Bx  carrier / modulator level x * 4
//      Cx     instrument level x * 4 (the modulator's only when additive)
//      Dx     jump to order position x
//      Fx     speed: x + 1 ticks per row
//
// Start: speed 2, the first row on the first tick; chip reset, 0x01 = 0x20,
// 0x08 = 0x80, 0xBD = 0, channels 0-8 on instruments 0-8. After row 63 or a
// break the next order position; after position 49, position 0.
#pragma once

#include <cstdint>

#include "platform/sound/opl_chip.h"

namespace tarnix {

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
