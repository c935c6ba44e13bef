// hsc_render: play an HSC module through our player, the emulated chip and
// an FM core into a 16-bit mono WAV file, offline and deterministically.
//
//   hsc_render [--fm=nuked|dosbox] [--rate=HZ] MODULE OUT.wav SECONDS
//   hsc_render --version
//
// Prints the peak and RMS level of what it wrote.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/sound/module_renderer.h"
#include "platform/sound/wav_writer.h"

#ifndef TARNIX_VERSION
#define TARNIX_VERSION "1.0"
#endif

using namespace tarnix;

int main(int argc, char** argv) {
    // Installed as tarnix-render, built as hsc_render: messages name the
    // program as it was run.
    const char* name = argc > 0 && argv[0] && std::strrchr(argv[0], '/') ? std::strrchr(argv[0], '/') + 1
                       : argc > 0 && argv[0] && *argv[0]                  ? argv[0]
                                                                         : "tarnix-render";
    FmKind kind = FmKind::Nuked;
    int rate = 44100;
    int arg = 1;
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("tarnix-render %s\n", TARNIX_VERSION);
        return 0;
    }
    for (; arg < argc && std::strncmp(argv[arg], "--", 2) == 0; ++arg) {
        if (std::strcmp(argv[arg], "--fm=nuked") == 0) {
            kind = FmKind::Nuked;
        } else if (std::strcmp(argv[arg], "--fm=dosbox") == 0) {
            kind = FmKind::Dosbox;
        } else if (std::strncmp(argv[arg], "--rate=", 7) == 0) {
            rate = std::atoi(argv[arg] + 7);
            if (rate < 8000 || rate > 192000) {
                std::fprintf(stderr, "%s: bad value in %s (8000-192000)\n", name, argv[arg]);
                return 2;
            }
        } else {
            std::fprintf(stderr, "%s: unknown option %s\n", name, argv[arg]);
            return 2;
        }
    }
    if (argc - arg != 3 || rate < 8000 || rate > 192000) {
        std::fprintf(stderr, "usage: %s [--fm=nuked|dosbox] [--rate=HZ] MODULE OUT.wav SECONDS\n", name);
        return 2;
    }
    const char* modulePath = argv[arg];
    const char* outPath = argv[arg + 1];
    double seconds = std::atof(argv[arg + 2]);

    std::FILE* f = std::fopen(modulePath, "rb");
    if (!f) {
        std::fprintf(stderr, "%s: cannot open %s\n", name, modulePath);
        return 1;
    }
    std::vector<uint8_t> image;
    uint8_t chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) image.insert(image.end(), chunk, chunk + got);
    std::fclose(f);

    OplChip chip;
    ModuleRenderer renderer(chip, kind, rate);
    renderer.Start(image.data(), static_cast<uint32_t>(image.size()));
    WavWriter wav;
    if (!wav.Open(outPath, rate)) {
        std::fprintf(stderr, "%s: cannot write %s\n", name, outPath);
        return 1;
    }
    long total = std::lround(seconds * rate);
    int16_t buffer[4096];
    int peak = 0;
    double sumSquares = 0;
    for (long done = 0; done < total;) {
        int n = static_cast<int>(std::min<long>(total - done, 4096));
        renderer.Render(buffer, n);
        for (int i = 0; i < n; ++i) {
            peak = std::max(peak, std::abs(static_cast<int>(buffer[i])));
            sumSquares += static_cast<double>(buffer[i]) * buffer[i];
        }
        wav.Append(buffer, n);
        done += n;
    }
    wav.Finish();
    std::printf("peak %d rms %.1f samples %ld\n", peak, total ? std::sqrt(sumSquares / total) : 0.0, total);
    return 0;
}
