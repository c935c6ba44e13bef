// The one set of host layers of a run, and the program's single way out.
#include "host/host.h"

#include <chrono>
#include <cstdlib>

namespace tarnix {

namespace {
constexpr int kMaxHooks = 8;
void (*gHooks[kMaxHooks])() = {};
int gHookCount = 0;
bool gEnding = false;
DoorActivity gActivity = DoorActivity::Starting;
}  // namespace

DoorActivity ReportActivity(DoorActivity activity) {
    DoorActivity before = gActivity;
    gActivity = activity;
    if (activity != before && Host().observer) Host().observer->ActivityChanged(activity);
    return before;
}

int64_t Waiter::NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void ReportFatal(const char* message) {
    if (Host().observer && message) Host().observer->Fatal(message);
}

HostLayers& Host() {
    static HostLayers layers;
    return layers;
}

void AddExitHook(void (*hook)()) {
    if (gHookCount < kMaxHooks) gHooks[gHookCount++] = hook;
}

void EndProgram(int code, EndReason reason) {
    // A hook that ends the program again (a write that finds the carrier
    // gone, say) must not run the hooks a second time.
    if (!gEnding) {
        gEnding = true;
        if (Host().music) Host().music->Stop();
        gActivity = DoorActivity::Ended;
        if (Host().observer) Host().observer->Ended(code, reason);
        for (int i = gHookCount - 1; i >= 0; --i) gHooks[i]();
        gEnding = false;
    }
    if (Host().end) Host().end(code);
    std::exit(code);
}

}  // namespace tarnix
