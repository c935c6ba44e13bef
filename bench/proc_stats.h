// What the benchmarks read of a running process from /proc.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace tarnix::bench {

// CPU seconds the process has run so far, all its threads, from the
// scheduler's own count (tick-sampled user/system times overcharge a door
// that wakes briefly hundreds of times a second).
inline double CpuSeconds(pid_t pid) {
    std::string base = "/proc/" + std::to_string(pid) + "/task";
    double total = 0;
    DIR* d = ::opendir(base.c_str());
    if (!d) return 0;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(base + "/" + e->d_name + "/schedstat");
        unsigned long long ns = 0;
        if (f >> ns) total += double(ns) / 1e9;
    }
    ::closedir(d);
    return total;
}

// A "Key:   N kB" line of /proc/PID/status; -1 when missing.
inline long StatusKb(pid_t pid, const char* key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

}  // namespace tarnix::bench
