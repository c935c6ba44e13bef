// The MusicPlayer of a run: the module renderer sounding through an SDL2
// audio device, or run at the wall clock's pace into a null sink (ticking
// only) or a WAV file.
#pragma once

#include <memory>

#include "host/host.h"
#include "platform/process/options.h"
#include "platform/sound/opl_chip.h"

namespace tarnix {

// The music player of a run. chip may be nullptr (no sound card): the
// player then runs into a chip of its own with the null sink.
std::unique_ptr<MusicPlayer> CreateAudioMusicPlayer(const HostOptions& options, OplChip* chip);

}  // namespace tarnix
