// libFuzzer target: any byte string as a module image, played for a few
// thousand ticks into the emulated chip. Build with clang:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc \
//     fuzz/fuzz_module.cpp src/platform/hsc_player.cpp src/platform/opl_chip.cpp -o fuzz_module
//   mkdir -p /tmp/module-corpus && ./fuzz_module -max_len=70000 /tmp/module-corpus fuzz/corpus/module
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/sound/hsc_player.h"
#include "platform/sound/opl_chip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The door hands over the file's length in 16 bits; the player must
    // never read past the size it is given.
    const uint32_t given = static_cast<uint32_t>(size & 0xFFFF);
    std::unique_ptr<uint8_t[]> image(new uint8_t[given]);
    if (given) std::memcpy(image.get(), data, given);
    tarnix::OplChip chip;
    tarnix::HscPlayer player(chip);
    player.Start(image.get(), given);
    for (int tick = 0; tick < 4000; ++tick) player.Tick();
    player.Silence();
    return 0;
}
