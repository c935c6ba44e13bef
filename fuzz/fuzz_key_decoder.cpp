// Fuzz entry for the terminal key decoder: any byte stream, cut into reads
// at arbitrary points and spread over time, must decode without a fault and
// yield only well-formed events.
//   clang++ -std=c++20 -g -fsanitize=fuzzer,address,undefined -Isrc \
//     fuzz/fuzz_key_decoder.cpp src/platform/key_decoder.cpp src/platform/cp437.cpp
//   ./a.out fuzz/corpus/key_decoder
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/terminal/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // First byte: UTF-8 or not, and the read size pattern.
    tarnix::KeyDecoder d((data[0] & 1) != 0);
    size_t chunk = 1 + (data[0] >> 1) % 9;
    uint64_t now = 0;
    tarnix::KeyEvent key;
    for (size_t i = 1; i < size; i += chunk) {
        size_t n = size - i < chunk ? size - i : chunk;
        d.Feed(data + i, n, now);
        now += (data[i] & 0x80) ? 40 : 1;
        while (d.Next(key, now))
            if (key.kind > tarnix::KeyEvent::Break) std::abort();
        int t = d.PendingTimeoutMs(now);
        if (t < -1 || t > static_cast<int>(tarnix::KeyDecoder::kEscTimeoutMs)) std::abort();
    }
    now += 1000;
    while (d.Next(key, now)) {
    }
    if (d.PendingTimeoutMs(now) != -1) std::abort();
    return 0;
}
