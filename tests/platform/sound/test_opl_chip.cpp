// The emulated OPL2 chip: the door's presence test against it, its timers
// on the bus clock, and register writes reaching the sink.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/sound/opl_chip.h"
#include "platform/process/options.h"
#include "platform/sound/sound_host.h"
#include "sound/opl_detect.h"

namespace tarnix {
namespace {

class WithPorts : public ::testing::Test {
protected:
    void Use(PortIo* ports) { Host().ports = ports; }
    void TearDown() override { Host().ports = saved_; }

private:
    PortIo* saved_ = Host().ports;
};

using OplDetectOnChip = WithPorts;

TEST_F(OplDetectOnChip, AnswersWithTheIsaWaitAndNotWithoutIt) {
    OplChip chip;
    Use(&chip);
    EXPECT_TRUE(OplDetect());
    // Left with both timers masked and the flags reset.
    EXPECT_EQ(chip.In(0x388) & 0xE0, 0x00);
    EXPECT_EQ(chip.Register(0x04), 0x60);
    EXPECT_TRUE(OplDetect()) << "a second test on the same chip";
    EXPECT_FALSE(OplDetect(10)) << "timer 1 cannot expire in 10 reads";
    EXPECT_TRUE(OplDetect(122));
}

TEST_F(OplDetectOnChip, FlagsLeftSetBeforeTheTestAreCleared) {
    OplChip chip;
    // Timer 1 started long ago by someone else and expired.
    chip.Write(0x02, 0xFF);
    chip.Write(0x04, 0x01);
    for (int i = 0; i < 1000; ++i) chip.In(0x388);
    ASSERT_EQ(chip.In(0x388) & 0xE0, 0xC0);
    Use(&chip);
    EXPECT_TRUE(OplDetect());
}

TEST_F(OplDetectOnChip, NothingAtThePortsFails) {
    HostOptions options;
    options.oplPresent = false;
    std::unique_ptr<PortIo> none = CreateOplPorts(options);
    Use(none.get());
    EXPECT_EQ(none->In(0x388), 0xFF);
    EXPECT_EQ(none->In(0x389), 0xFF);
    EXPECT_FALSE(OplDetect());
    Use(nullptr);
    EXPECT_FALSE(OplDetect());

    options.oplPresent = true;
    std::unique_ptr<PortIo> emu = CreateOplPorts(options);
    Use(emu.get());
    EXPECT_TRUE(OplDetect());
    Use(nullptr);
}

// Port accesses from a timer start until its flag shows.
int AccessesUntilFlag(OplChip& chip, uint8_t flag, int limit) {
    for (int n = 1; n <= limit; ++n)
        if (chip.In(0x388) & flag) return n;
    return -1;
}

void WriteViaPorts(OplChip& chip, uint8_t reg, uint8_t value) {
    chip.Out(0x388, reg);
    chip.Out(0x389, value);
}

TEST(OplChipTimers, ExpireAfterTheirPresetInBusTime) {
    struct Case {
        const char* name;
        uint8_t presetReg;
        uint8_t preset;
        uint8_t control;
        uint8_t flag;
        uint64_t expectNs;
    } cases[] = {
        {"timer 1, one unit", 0x02, 0xFF, 0x21, kOplStatusTimer1, 80000},
        {"timer 1, sixteen units", 0x02, 0xF0, 0x21, kOplStatusTimer1, 16 * 80000},
        {"timer 1, full count", 0x02, 0x00, 0x01, kOplStatusTimer1, 256 * 80000},
        {"timer 2, one unit", 0x03, 0xFF, 0x42, kOplStatusTimer2, 320000},
        {"timer 2, four units", 0x03, 0xFC, 0x42, kOplStatusTimer2, 4 * 320000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OplChip chip;
        WriteViaPorts(chip, c.presetReg, c.preset);
        WriteViaPorts(chip, 0x04, 0x80);
        WriteViaPorts(chip, 0x04, c.control);  // the start is the data write
        const int expected = static_cast<int>((c.expectNs + kBusAccessNs - 1) / kBusAccessNs);
        EXPECT_EQ(AccessesUntilFlag(chip, c.flag, 100000), expected);
        uint8_t status = chip.In(0x388);
        EXPECT_EQ(status & 0xE0, 0x80 | c.flag) << "the other timer stays clear";
        EXPECT_EQ(status & 0x1F, kOplStatusIdleBits);
    }
}

TEST(OplChipTimers, MaskResetAndStop) {
    OplChip chip;
    chip.Write(0x02, 0xFF);
    chip.Write(0x03, 0xFF);
    // Both started, both masked: no flag however long.
    chip.Write(0x04, 0x63);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(chip.In(0x388) & 0xE0, 0) << i;

    // Unmasked: both flags come; bit 7 clears them, the timers run on and
    // raise them again one period later.
    chip.Write(0x04, 0x03);
    for (int i = 0; i < 500; ++i) chip.In(0x388);
    EXPECT_EQ(chip.In(0x388) & 0xE0, 0xE0);
    chip.Write(0x04, 0x80);
    EXPECT_EQ(chip.In(0x388) & 0xE0, 0x00);
    EXPECT_EQ(chip.Register(0x04), 0x03) << "a flag reset leaves the control bits";
    int again = AccessesUntilFlag(chip, kOplStatusTimer1, 1000);
    EXPECT_GT(again, 0);
    EXPECT_LE(again, 115) << "within one period of the reset";

    // Masking one timer clears its flag only.
    for (int i = 0; i < 500; ++i) chip.In(0x388);
    chip.Write(0x04, 0x43);
    EXPECT_EQ(chip.In(0x388) & 0xE0, 0xA0);

    // Stopped timers never expire.
    chip.Write(0x04, 0x00);
    chip.Write(0x04, 0x80);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(chip.In(0x388) & 0xE0, 0) << i;
}

TEST(OplChipTimers, BusClockAdvancesPerAccessOnly) {
    OplChip chip;
    chip.Write(0x20, 1);  // the player's path takes no bus time
    EXPECT_EQ(chip.BusTimeNs(), 0u);
    chip.In(0x388);
    chip.Out(0x388, 0x20);
    chip.In(0x201);  // another port is still a bus cycle
    EXPECT_EQ(chip.BusTimeNs(), 3 * kBusAccessNs);
    EXPECT_EQ(chip.In(0x389), 0xFF);
    EXPECT_EQ(chip.In(0x300), 0xFF);
}

struct Recorder : OplWriter {
    void Reset() override { writes.push_back({-1, 0}); }
    void Write(uint8_t reg, uint8_t value) override { writes.push_back({reg, value}); }
    std::vector<std::pair<int, int>> writes;
};

TEST(OplChipSink, EveryRegisterWriteReachesTheSinkInOrder) {
    OplChip chip;
    Recorder sink;
    chip.SetSink(&sink);
    WriteViaPorts(chip, 0xA0, 0x6B);
    chip.Out(0x389, 0x6C);  // the select stays latched
    chip.Write(0xB0, 0x31);
    chip.Write(0x04, 0x80);
    chip.Reset();
    chip.Out(0x38A, 0x55);  // not a chip port
    std::vector<std::pair<int, int>> expected = {{0xA0, 0x6B}, {0xA0, 0x6C}, {0xB0, 0x31}, {0x04, 0x80}, {-1, 0}};
    EXPECT_EQ(sink.writes, expected);
    EXPECT_EQ(chip.Register(0xA0), 0);
    chip.Write(0x43, 0x3F);
    EXPECT_EQ(chip.Register(0x43), 0x3F);
    chip.SetSink(nullptr);
    chip.Write(0x43, 0x00);
    EXPECT_EQ(sink.writes.size(), expected.size() + 1);
}

}  // namespace
}  // namespace tarnix
