#include "platform/sound/hsc_player.h"

#include <algorithm>

namespace tarnix {

namespace {
// Operator offset of each channel's modulator; its carrier is at +3.
constexpr uint8_t kOperator[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};
constexpr uint16_t kFNumber[12] = {363, 385, 408, 432, 458, 485, 514, 544, 577, 611, 647, 686};
constexpr int kLastPosition = 49;  // positions after this wrap to 0

bool IsJump(uint8_t order) { return order >= 0x80 && order <= 0xB1; }
}  // namespace

void HscPlayer::Start(const uint8_t* image, uint32_t size) {
    image_ = image;
    size_ = image ? size : 0;
    patterns_ = size_ >= kPatternOffset
                    ? static_cast<int>(std::min<uint32_t>((size_ - kPatternOffset) / kPatternBytes,
                                                          kMaxPatterns))
                    : 0;
    // Instruments and order list are copied once; what the image lacks
    // reads as zero (instruments) and end markers (orders).
    for (int i = 0; i < kInstruments; ++i) {
        uint8_t* ins = instr_[i];
        for (int b = 0; b < kInstrumentBytes; ++b) {
            uint32_t at = static_cast<uint32_t>(i * kInstrumentBytes + b);
            ins[b] = at < size_ ? image_[at] : 0;
        }
        // Level bytes: the tracker stores bit 7 of the key scaling
        // inverted when bit 6 is set.
        ins[2] ^= (ins[2] & 0x40) << 1;
        ins[3] ^= (ins[3] & 0x40) << 1;
        ins[11] >>= 4;  // fine tune
    }
    for (int i = 0; i < kOrders; ++i) {
        uint32_t at = kOrderOffset + static_cast<uint32_t>(i);
        order_[i] = at < size_ ? image_[at] : 0xFF;
    }
    for (Channel& c : channel_) c = Channel{};
    orderPos_ = 0;
    row_ = 0;
    speed_ = 2;
    delay_ = 1;
    fadeIn_ = 0;
    drums_ = 0;
    sixVoice_ = false;
    songEnded_ = false;
    playing_ = true;

    out_.Reset();
    out_.Write(0x01, 0x20);  // wave select enable
    out_.Write(0x08, 0x80);  // CSM off, note select
    out_.Write(0xBD, 0x00);  // melodic mode, no drums
    for (int ch = 0; ch < 9; ++ch) SetInstrument(ch, static_cast<uint8_t>(ch));
}

void HscPlayer::Silence() {
    if (!playing_) return;
    playing_ = false;
    for (int ch = 0; ch < 9; ++ch) {
        Channel& c = channel_[ch];
        c.keyOct &= static_cast<uint8_t>(~0x20);
        out_.Write(static_cast<uint8_t>(0xB0 + ch), c.keyOct);
        out_.Write(static_cast<uint8_t>(0x40 + kOperator[ch]), 0x3F);
        out_.Write(static_cast<uint8_t>(0x43 + kOperator[ch]), 0x3F);
    }
    drums_ = 0;
    out_.Write(0xBD, 0x00);
}

bool HscPlayer::Playable(uint8_t order) const { return order < patterns_; }

// The pattern to play at the current position, following jumps and end
// markers. A jump onto a jump or an end marker, an end marker at position
// 0 and a missing pattern are all taken here without ever indexing past
// the patterns the image holds; -1 when no position leads to a pattern.
int HscPlayer::ResolveOrder() {
    for (int hop = 0; hop <= kOrders; ++hop) {
        uint8_t entry = order_[orderPos_];
        if (Playable(entry)) return entry;
        songEnded_ = true;
        orderPos_ = IsJump(entry) ? static_cast<uint8_t>(entry & 0x7F) : 0;
        row_ = 0;
    }
    return -1;
}

void HscPlayer::Tick() {
    if (!playing_) return;
    if (--delay_ != 0) return;
    if (fadeIn_) --fadeIn_;

    int pattern = ResolveOrder();
    bool patternBreak = false;
    int jumpTo = -1;
    if (pattern >= 0) {
        const uint32_t base = kPatternOffset + static_cast<uint32_t>(pattern) * kPatternBytes +
                              static_cast<uint32_t>(row_) * 9 * 2;
        for (int ch = 0; ch < 9; ++ch) {
            const uint8_t note = image_[base + ch * 2];
            const uint8_t effect = image_[base + ch * 2 + 1];
            if (note & 0x80) {
                // Instrument numbers above 127 do not exist; the tracker
                // only ever writes 0-127.
                SetInstrument(ch, effect & 0x7F);
                continue;
            }
            Channel& c = channel_[ch];
            const uint8_t* ins = instr_[c.instrument];
            const uint8_t op = kOperator[ch];
            const uint8_t x = effect & 0x0F;
            if (note) c.slide = 0;

            switch (effect & 0xF0) {
            case 0x00:
                if (x == 1) patternBreak = true;
                if (x == 3) fadeIn_ = 31;
                if (x == 5) sixVoice_ = true;
                if (x == 6) sixVoice_ = false;
                break;
            case 0x10:
            case 0x20:
                if (effect & 0x10) {
                    c.freq = static_cast<uint16_t>(c.freq + x);
                    c.slide = static_cast<int8_t>(c.slide + x);
                } else {
                    c.freq = static_cast<uint16_t>(c.freq - x);
                    c.slide = static_cast<int8_t>(c.slide - x);
                }
                if (!note) SetFreq(ch, c.freq);
                break;
            case 0x60:
                out_.Write(static_cast<uint8_t>(0xC0 + ch), static_cast<uint8_t>((ins[8] & 1) + (x << 1)));
                break;
            case 0xA0:
                out_.Write(static_cast<uint8_t>(0x43 + op), static_cast<uint8_t>((x << 2) | (ins[2] & 0xC0)));
                break;
            case 0xB0:
                out_.Write(static_cast<uint8_t>(0x40 + op), static_cast<uint8_t>((x << 2) | (ins[3] & 0xC0)));
                break;
            case 0xC0:
                out_.Write(static_cast<uint8_t>(0x43 + op), static_cast<uint8_t>((x << 2) | (ins[2] & 0xC0)));
                if (ins[8] & 1)
                    out_.Write(static_cast<uint8_t>(0x40 + op), static_cast<uint8_t>((x << 2) | (ins[3] & 0xC0)));
                break;
            case 0xD0:
                // To position x itself. (AdPlug lands one position past x,
                // counting the jump as a pattern break too; none of the
                // real modules uses this effect, and the peer test names
                // the difference on a module of its own.)
                jumpTo = x;
                break;
            case 0xF0:
                speed_ = static_cast<uint8_t>(x + 1);
                break;
            default:
                break;
            }

            if (fadeIn_) SetVolume(ch, fadeIn_ * 2, fadeIn_ * 2);
            if (!note) continue;

            const int n = note - 1;
            if (n == 126 || n / 12 > 7) {  // key off
                c.keyOct &= static_cast<uint8_t>(~0x20);
                out_.Write(static_cast<uint8_t>(0xB0 + ch), c.keyOct);
                continue;
            }
            const uint8_t octave = static_cast<uint8_t>((n / 12) << 2);
            const uint16_t fnum = static_cast<uint16_t>(kFNumber[n % 12] + ins[11] + c.slide);
            c.freq = fnum;
            // In six-voice mode channels 6-8 sound through register 0xBD.
            c.keyOct = (!sixVoice_ || ch < 6) ? static_cast<uint8_t>(octave | 0x20) : octave;
            out_.Write(static_cast<uint8_t>(0xB0 + ch), 0);
            SetFreq(ch, fnum);
            if (sixVoice_) {
                // Retrigger: the drum's bit goes low, then high.
                if (ch == 6) {
                    out_.Write(0xBD, drums_ & static_cast<uint8_t>(~0x10));
                    drums_ |= 0x30;
                } else if (ch == 7) {
                    out_.Write(0xBD, drums_ & static_cast<uint8_t>(~0x01));
                    drums_ |= 0x21;
                } else if (ch == 8) {
                    out_.Write(0xBD, drums_ & static_cast<uint8_t>(~0x02));
                    drums_ |= 0x22;
                }
                // Written after every note while six-voice mode is on, as
                // AdPlug does.
                out_.Write(0xBD, drums_);
            }
        }
    }

    delay_ = speed_;
    if (jumpTo >= 0) {
        orderPos_ = static_cast<uint8_t>(jumpTo);
        row_ = 0;
        songEnded_ = true;
    } else if (patternBreak || row_ == 63) {
        row_ = 0;
        orderPos_ = orderPos_ >= kLastPosition ? 0 : static_cast<uint8_t>(orderPos_ + 1);
        if (orderPos_ == 0) songEnded_ = true;
    } else {
        ++row_;
    }
}

void HscPlayer::SetInstrument(int ch, uint8_t number) {
    const uint8_t* ins = instr_[number & 0x7F];
    const uint8_t op = kOperator[ch];
    channel_[ch].instrument = number & 0x7F;
    out_.Write(static_cast<uint8_t>(0xB0 + ch), 0);  // stop the old note
    out_.Write(static_cast<uint8_t>(0xC0 + ch), ins[8]);
    out_.Write(static_cast<uint8_t>(0x23 + op), ins[0]);
    out_.Write(static_cast<uint8_t>(0x20 + op), ins[1]);
    out_.Write(static_cast<uint8_t>(0x63 + op), ins[4]);
    out_.Write(static_cast<uint8_t>(0x60 + op), ins[5]);
    out_.Write(static_cast<uint8_t>(0x83 + op), ins[6]);
    out_.Write(static_cast<uint8_t>(0x80 + op), ins[7]);
    out_.Write(static_cast<uint8_t>(0xE3 + op), ins[9]);
    out_.Write(static_cast<uint8_t>(0xE0 + op), ins[10]);
    SetVolume(ch, ins[2] & 63, ins[3] & 63);
}

// Carrier level always; the modulator's only when it is heard (additive
// connection), else its level byte as the instrument has it.
void HscPlayer::SetVolume(int ch, int carrier, int modulator) {
    const uint8_t* ins = instr_[channel_[ch].instrument];
    const uint8_t op = kOperator[ch];
    out_.Write(static_cast<uint8_t>(0x43 + op), static_cast<uint8_t>(carrier | (ins[2] & 0xC0)));
    if (ins[8] & 1)
        out_.Write(static_cast<uint8_t>(0x40 + op), static_cast<uint8_t>(modulator | (ins[3] & 0xC0)));
    else
        out_.Write(static_cast<uint8_t>(0x40 + op), ins[3]);
}

void HscPlayer::SetFreq(int ch, uint16_t freq) {
    Channel& c = channel_[ch];
    // The F-number's high bits are ORed in unmasked: a slide that carries
    // the F-number past 10 bits spills into the octave, as in AdPlug.
    c.keyOct = static_cast<uint8_t>((c.keyOct & ~3) | (freq >> 8));
    out_.Write(static_cast<uint8_t>(0xA0 + ch), static_cast<uint8_t>(freq & 0xFF));
    out_.Write(static_cast<uint8_t>(0xB0 + ch), c.keyOct);
}

}  // namespace tarnix
