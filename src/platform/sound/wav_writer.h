// What the WAV sink and the renderer tool write: 16-bit mono PCM.
#pragma once

#include <cstdint>
#include <cstdio>

namespace tarnix {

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

}  // namespace tarnix
