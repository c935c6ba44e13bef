#include "platform/sound/wav_writer.h"

#include <algorithm>
#include <cstring>

namespace tarnix {

namespace {
void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}
void WavHeader(uint8_t* h, int rate, uint32_t dataBytes) {
    std::memcpy(h, "RIFF", 4);
    Put32(h + 4, 36 + dataBytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 16);
    Put16(h + 20, 1);  // PCM
    Put16(h + 22, 1);  // mono
    Put32(h + 24, static_cast<uint32_t>(rate));
    Put32(h + 28, static_cast<uint32_t>(rate) * 2);
    Put16(h + 32, 2);
    Put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    Put32(h + 40, dataBytes);
}
}  // namespace

bool WavWriter::Open(const char* path, int rate) {
    Finish();
    file_ = std::fopen(path, "wb");
    if (!file_) return false;
    dataBytes_ = 0;
    uint8_t header[44];
    WavHeader(header, rate, 0);
    std::fwrite(header, 1, sizeof header, file_);
    return true;
}

void WavWriter::Append(const int16_t* samples, int count) {
    if (!file_ || count <= 0) return;
    uint8_t bytes[2 * 1024];
    while (count > 0) {
        int n = std::min(count, 1024);
        for (int i = 0; i < n; ++i) Put16(bytes + 2 * i, static_cast<uint16_t>(samples[i]));
        dataBytes_ += static_cast<uint32_t>(std::fwrite(bytes, 1, static_cast<size_t>(2 * n), file_));
        samples += n;
        count -= n;
    }
}

void WavWriter::Finish() {
    if (!file_) return;
    uint8_t sizes[4];
    Put32(sizes, 36 + dataBytes_);
    std::fseek(file_, 4, SEEK_SET);
    std::fwrite(sizes, 1, 4, file_);
    Put32(sizes, dataBytes_);
    std::fseek(file_, 40, SEEK_SET);
    std::fwrite(sizes, 1, 4, file_);
    std::fclose(file_);
    file_ = nullptr;
}

}  // namespace tarnix
