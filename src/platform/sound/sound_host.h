// The sound card: the emulated OPL2 chip at ports 0x388/0x389 and the
// background module player that plays through it.
#pragma once

#include <memory>

#include "host/host.h"
#include "platform/process/options.h"

namespace tarnix {

// --opl=emu: the emulated chip; --opl=none: nothing answers (reads 0xFF).
std::unique_ptr<PortIo> CreateOplPorts(const HostOptions& options);
// Our HSC player on that chip, sounding through SDL2 audio (or a null or
// WAV sink per --audio).
std::unique_ptr<MusicPlayer> CreateMusicPlayer(const HostOptions& options, PortIo* ports);

}  // namespace tarnix
