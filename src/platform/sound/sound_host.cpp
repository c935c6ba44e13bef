// The sound card of a run: the emulated chip (or empty ports) and the
// music player sounding through it.
#include "platform/sound/sound_host.h"

#include "platform/sound/private/music_player.h"
#include "platform/sound/opl_chip.h"

namespace tarnix {

std::unique_ptr<PortIo> CreateOplPorts(const HostOptions& options) {
    if (!options.oplPresent) return std::make_unique<AbsentPorts>();
    return std::make_unique<OplChip>();
}

std::unique_ptr<MusicPlayer> CreateMusicPlayer(const HostOptions& options, PortIo* ports) {
    return CreateAudioMusicPlayer(options, dynamic_cast<OplChip*>(ports));
}

}  // namespace tarnix
