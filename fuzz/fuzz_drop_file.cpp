// The drop-file reader on any bytes: the first byte picks the file name it
// is read as (each known name, or one that says nothing), the rest is the
// file. Nothing read may run past the text or out of a field.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/process/drop_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kNames[] = {"DOOR32.SYS", "DOOR.SYS", "DORINFO1.DEF", "dorinfoz.def",
                                         "drop.txt",   "DORINFO10.DEF"};
    if (size == 0) return 0;
    const char* name = kNames[data[0] % (sizeof kNames / sizeof kNames[0])];
    tarnix::DropFile d;
    char error[160];
    if (tarnix::ParseDropFile(name, reinterpret_cast<const char*>(data + 1), size - 1, d, error,
                              sizeof error)) {
        if (std::strlen(d.userName) >= sizeof d.userName ||
            std::strlen(d.userLocation) >= sizeof d.userLocation || d.minutesLeft > 65535 ||
            d.warningCount > tarnix::DropFile::kMaxWarnings)
            __builtin_trap();
    }
    return 0;
}
