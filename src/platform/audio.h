// The sound behind the emulated chip: an FM core of the AdPlug library, the
// renderer that ticks our HSC player at the PC timer rate by counting
// samples, and the MusicPlayer that plays it through an SDL2 audio device,
// a null sink or a WAV file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/hsc_player.h"
#include "platform/opl_chip.h"
#include "platform/options.h"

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
    HscPlayer& Player() { return player_; }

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

// A 16-bit mono WAV file written as it goes; Finish fixes up the header.
class WavWriter {
public:
    ~WavWriter() { Finish(); }
    bool Open(const char* path, int rate);
    void Append(const int16_t* samples, int count);
    void Finish();
    bool IsOpen() const { return file_ != nullptr; }

private:
    std::FILE* file_ = nullptr;
    uint32_t dataBytes_ = 0;
};

// The music player of a run. chip may be nullptr (no sound card): the
// player then runs into a chip of its own with the null sink.
MusicPlayer* CreateAudioMusicPlayer(const HostOptions& options, OplChip* chip);

// Keep the SDL library and the sound libraries it loads from writing to
// the terminal. Safe to call more than once.
void QuietAudioLibraries();

}  // namespace tarnix
