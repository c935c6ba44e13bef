#include "sound/music.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "host/host.h"

namespace tarnix {

ModuleFile Module;

namespace {
// These ends show nothing on the screen; the log still tells why.
[[noreturn]] void Fatal(int code) {
    ReportFatal("The module file cannot be read.");
    EndProgram(code != 0 ? code : 1, EndReason::Failure);
}
}  // namespace

void LoadModule(ModuleFile& module) {
    module.Loaded = false;
    // Read only: modules installed for a BBS are often read-only, and the
    // door never writes them. A directory or device is not a module.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(module.FileName, ec)) return;
    std::FILE* file = std::fopen(module.FileName, "rb");
    if (!file) return;
    if (std::fseek(file, 0, SEEK_END) != 0) Fatal(errno);
    long length = std::ftell(file);
    if (length < 0) Fatal(errno);
    if (std::fseek(file, 0, SEEK_SET) != 0) Fatal(errno);
    module.Size = static_cast<uint16_t>(length & 0xFFFF);
    // The block stays allocated to the end of the run: the player reads the
    // song from it on every tick. (Only tests load a second module.)
    delete[] module.Data;
    module.Data = new (std::nothrow) uint8_t[module.Size ? module.Size : 1];
    if (!module.Data) {
        ReportFatal("No memory for the module.");
        EndProgram(203, EndReason::Failure);
    }
    if (std::fread(module.Data, 1, module.Size, file) != module.Size) {
        ReportFatal("The module file yielded fewer bytes than its size.");
        EndProgram(100, EndReason::Failure);
    }
    module.Loaded = true;
    if (std::fclose(file) != 0) Fatal(errno);
}

bool MusicFileReadable(const char* fileName) {
    if (!fileName || std::strlen(fileName) >= sizeof(Module.FileName)) return false;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fileName, ec)) return false;
    std::FILE* file = std::fopen(fileName, "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

bool MusicPlayFile(const char* fileName) {
    std::size_t n = std::strlen(fileName);
    if (n >= sizeof(Module.FileName)) {
        Module.Loaded = false;
        return false;
    }
    std::memcpy(Module.FileName, fileName, n + 1);
    LoadModule(Module);
    if (Module.Loaded) MusicStart(Module.Data, 0, 1);
    return Module.Loaded;
}

void MusicStart(const uint8_t* image, uint8_t polled, uint8_t exclusive) {
    if (Host().music) Host().music->Start(image, Module.Size, polled, exclusive);
}

void MusicStop() {
    if (Host().music) Host().music->Stop();
}

}  // namespace tarnix
