// The emulated OPL2 chip at ports 0x388/0x389.
//
// What a program sees of a YM3812 on an ISA card: an address latch, a
// write-only register file, the two timers with their status flags, and
// time that passes only as fast as the bus lets the program touch the
// ports. Every register write is also handed to a sink (the FM core that
// makes the sound); the module player writes registers directly, without
// going through the bus timing.
#pragma once

#include <cstdint>
#include <mutex>

#include "host/host.h"

namespace tarnix {

// Receives OPL register writes in order: a chip, an FM core, a recorder.
class OplWriter {
public:
    virtual ~OplWriter() = default;
    // The chip's reset: every register back to 0, timers stopped.
    virtual void Reset() = 0;
    virtual void Write(uint8_t reg, uint8_t value) = 0;
};

// Status byte bits.
constexpr uint8_t kOplStatusIrq = 0x80;
constexpr uint8_t kOplStatusTimer1 = 0x40;
constexpr uint8_t kOplStatusTimer2 = 0x20;
// Bits 2 and 1 read back set on a YM3812 (an OPL3 reads them clear).
constexpr uint8_t kOplStatusIdleBits = 0x06;

// Bus time of one port access, In or Out, in nanoseconds: the figure that
// makes the 6- and 35-read settling delays about 4 and 25 microseconds and
// the 122-read timer wait about 85.
constexpr uint64_t kBusAccessNs = 700;
constexpr uint64_t kTimer1UnitNs = 80000;
constexpr uint64_t kTimer2UnitNs = 320000;

class OplChip : public PortIo, public OplWriter {
public:
    OplChip() = default;
    OplChip(const OplChip&) = delete;
    OplChip& operator=(const OplChip&) = delete;

    // PortIo: 0x388 write selects a register, read gives the status;
    // 0x389 write stores into the selected register. Any other port reads
    // 0xFF. Every access takes kBusAccessNs of bus time.
    uint8_t In(uint16_t port) override;
    void Out(uint16_t port, uint8_t value) override;

    // OplWriter: the player's path to the registers (no bus time).
    void Reset() override;
    void Write(uint8_t reg, uint8_t value) override;

    // Where register writes go besides the register file; nullptr: nowhere.
    // The sink is called with the chip's lock held, in write order.
    void SetSink(OplWriter* sink);

    uint8_t Register(uint8_t reg) const;
    uint64_t BusTimeNs() const;

private:
    struct Timer {
        bool running = false;
        bool masked = false;
        bool flag = false;
        uint64_t unitNs = 0;
        uint64_t nextOverflowNs = 0;
    };

    void AdvanceLocked();
    void UpdateTimerLocked(Timer& timer, uint8_t preset);
    void WriteLocked(uint8_t reg, uint8_t value);
    void ControlLocked(uint8_t value);
    uint8_t StatusLocked() const;

    mutable std::mutex mutex_;
    OplWriter* sink_ = nullptr;
    uint8_t regs_[256] = {};
    uint8_t selected_ = 0;
    uint64_t nowNs_ = 0;
    Timer timer1_{false, false, false, kTimer1UnitNs, 0};
    Timer timer2_{false, false, false, kTimer2UnitNs, 0};
};

// --opl=none: an empty port range; reads float to 0xFF, writes vanish.
class AbsentPorts : public PortIo {
public:
    uint8_t In(uint16_t) override { return 0xFF; }
    void Out(uint16_t, uint8_t) override {}
};

}  // namespace tarnix
