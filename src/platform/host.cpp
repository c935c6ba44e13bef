// The one set of host layers of a run, and the program's single way out.
#include "platform/host.h"

#include <cstdlib>

namespace tarnix {

namespace {
constexpr int kMaxHooks = 8;
void (*gHooks[kMaxHooks])() = {};
int gHookCount = 0;
bool gEnding = false;
}  // namespace

HostLayers& Host() {
    static HostLayers layers;
    return layers;
}

void AddExitHook(void (*hook)()) {
    if (gHookCount < kMaxHooks) gHooks[gHookCount++] = hook;
}

void ClearExitHooks() { gHookCount = 0; }

void EndProgram(int code) {
    // A hook that ends the program again (a write that finds the carrier
    // gone, say) must not run the hooks a second time.
    if (!gEnding) {
        gEnding = true;
        if (Host().music) Host().music->Stop();
        for (int i = gHookCount - 1; i >= 0; --i) gHooks[i]();
        gEnding = false;
    }
    if (Host().end) Host().end(code);
    std::exit(code);
}

}  // namespace tarnix
