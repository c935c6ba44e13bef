// The command line through ParseCommandLine and the start-up: the input is
// split at NUL bytes into up to six arguments; the page that may follow is
// ended at once by a key typed ahead.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_host.h"
#include "host/door_args.h"
#include "pager/startup.h"

using namespace tarnix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size && args.size() <= 6; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += static_cast<char>(data[i]);
    }
    if (args.size() > 6) args.resize(6);
    std::vector<const char*> argv;
    for (auto& a : args) argv.push_back(a.c_str());
    if (size == 0) argv.clear();

    fuzz::FuzzHost host;
    host.ports.chip = true;
    host.console.Type("\r");
    host.link.Send("\r");
    uint32_t value = 0;
    if (!argv.empty()) ConvertNumber(argv[0], value);
    try {
        RunDoor(static_cast<int>(argv.size()), argv.data());
    } catch (const fuzz::ProgramEnded&) {
    }
    return 0;
}
