// The page's music on the client machine's sound device: audio frames
// from the service queued to SDL2; a queue that runs ahead is cut short so
// the sound stays close to the screen. No device: silently nothing.
#pragma once

#include <cstdint>
#include <vector>

namespace tarnix::client {

class AudioOut {
public:
    ~AudioOut();
    void Play(uint32_t rate, const std::vector<int16_t>& samples);

private:
    bool Open(uint32_t rate);
    uint32_t device_ = 0;
    uint32_t rate_ = 0;
    bool failed_ = false;
};

}  // namespace tarnix::client
