#include "platform/sound/opl_chip.h"

namespace tarnix {

namespace {
constexpr uint16_t kAddressPort = 0x388;
constexpr uint16_t kDataPort = 0x389;
constexpr uint8_t kRegTimer1 = 0x02;
constexpr uint8_t kRegTimer2 = 0x03;
constexpr uint8_t kRegControl = 0x04;
}  // namespace

uint8_t OplChip::In(uint16_t port) {
    std::lock_guard<std::mutex> lock(mutex_);
    AdvanceLocked();
    if (port == kAddressPort) return StatusLocked();
    return 0xFF;
}

void OplChip::Out(uint16_t port, uint8_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    AdvanceLocked();
    if (port == kAddressPort) {
        selected_ = value;
    } else if (port == kDataPort) {
        WriteLocked(selected_, value);
    }
}

void OplChip::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint8_t& r : regs_) r = 0;
    selected_ = 0;
    timer1_.running = timer1_.masked = timer1_.flag = false;
    timer2_.running = timer2_.masked = timer2_.flag = false;
    if (sink_) sink_->Reset();
}

void OplChip::Write(uint8_t reg, uint8_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLocked(reg, value);
}

void OplChip::SetSink(OplWriter* sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = sink;
}

uint8_t OplChip::Register(uint8_t reg) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return regs_[reg];
}

uint64_t OplChip::BusTimeNs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return nowNs_;
}

void OplChip::AdvanceLocked() {
    nowNs_ += kBusAccessNs;
    UpdateTimerLocked(timer1_, regs_[kRegTimer1]);
    UpdateTimerLocked(timer2_, regs_[kRegTimer2]);
}

// A running timer counts up from its preset once per unit and overflows
// past 255, reloading the preset; an unmasked overflow raises its flag.
void OplChip::UpdateTimerLocked(Timer& timer, uint8_t preset) {
    if (!timer.running || nowNs_ < timer.nextOverflowNs) return;
    if (!timer.masked) timer.flag = true;
    uint64_t period = static_cast<uint64_t>(256 - preset) * timer.unitNs;
    uint64_t late = nowNs_ - timer.nextOverflowNs;
    timer.nextOverflowNs += (late / period + 1) * period;
}

void OplChip::WriteLocked(uint8_t reg, uint8_t value) {
    if (reg == kRegControl) {
        ControlLocked(value);
    } else {
        regs_[reg] = value;
    }
    if (sink_) sink_->Write(reg, value);
}

// Register 0x04: bit 7 resets the flags (the other bits are then not
// taken); otherwise bits 6/5 mask timers 1/2 (masking clears that flag)
// and bits 0/1 start or stop them. A timer starts from its preset at the
// moment of the write.
void OplChip::ControlLocked(uint8_t value) {
    if (value & 0x80) {
        timer1_.flag = timer2_.flag = false;
        return;
    }
    regs_[kRegControl] = value;
    timer1_.masked = (value & 0x40) != 0;
    timer2_.masked = (value & 0x20) != 0;
    if (timer1_.masked) timer1_.flag = false;
    if (timer2_.masked) timer2_.flag = false;
    struct Start {
        Timer& timer;
        bool on;
        uint8_t preset;
    } starts[] = {{timer1_, (value & 0x01) != 0, regs_[kRegTimer1]},
                  {timer2_, (value & 0x02) != 0, regs_[kRegTimer2]}};
    for (Start& s : starts) {
        if (s.on && !s.timer.running) {
            s.timer.nextOverflowNs = nowNs_ + static_cast<uint64_t>(256 - s.preset) * s.timer.unitNs;
        }
        s.timer.running = s.on;
    }
}

uint8_t OplChip::StatusLocked() const {
    uint8_t status = kOplStatusIdleBits;
    if (timer1_.flag) status |= kOplStatusTimer1;
    if (timer2_.flag) status |= kOplStatusTimer2;
    if (timer1_.flag || timer2_.flag) status |= kOplStatusIrq;
    return status;
}

}  // namespace tarnix
