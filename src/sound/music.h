// The page's music: the module file read whole into one block, handed to
// the background player, and stopped at every end of the program.
#pragma once

#include <cstdint>

namespace tarnix {

// Longest module path the host takes (its PATH_MAX); longer names are not
// found rather than cut to another file's name.
constexpr int kMaxModulePath = 4096;

struct ModuleFile {
    uint8_t* Data = nullptr;
    uint16_t Size = 0;
    char FileName[kMaxModulePath] = {};
    bool Loaded = false;
};

extern ModuleFile Module;

// Load the file and start playback; false when it cannot be opened.
bool MusicPlayFile(const char* fileName);
// Whether MusicPlayFile could open the file: a regular file that can be
// opened for reading, its name within kMaxModulePath. Nothing is read.
bool MusicFileReadable(const char* fileName);
// Read FileName whole; a failure after the open ends the program (100 short
// read, 203 no memory, otherwise the system's error number).
void LoadModule(ModuleFile& module);
void MusicStart(const uint8_t* image, uint8_t polled, uint8_t exclusive);
void MusicStop();

}  // namespace tarnix
