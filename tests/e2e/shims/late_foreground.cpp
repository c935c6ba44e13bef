// A slow door for the shell's start: preloaded into tarnix, it holds every
// setpgid() that names another process (the door putting its new shell in
// a group of its own) for 200 ms, so the shell runs well before the door
// has made it the terminal's foreground. Children do not inherit it.
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

namespace {

__attribute__((constructor)) void Unpreload() { unsetenv("LD_PRELOAD"); }

}  // namespace

extern "C" int setpgid(pid_t pid, pid_t pgid) {
    using Real = int (*)(pid_t, pid_t);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "setpgid"));
    if (pid != 0 && pid != getpid()) {
        timespec pause{0, 200 * 1000 * 1000};
        while (nanosleep(&pause, &pause) != 0) {
        }
    }
    return real ? real(pid, pgid) : -1;
}
