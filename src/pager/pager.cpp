#include "pager/pager.h"

#include <chrono>
#include <random>

#include "door/console.h"
#include "door/door_state.h"
#include "door/input.h"
#include "door/output.h"
#include "host/host.h"
#include "sound/music.h"

namespace tarnix {

namespace {

uint16_t gPasses = 0;
EndReason gPageEnd = EndReason::None;

using SteadyClock = std::chrono::steady_clock;

// A DOS pass took as long as its own work; on a modern machine that is
// microseconds, so each pass is held to at least passMs. The wait stands
// right before the direct read of the keyboard, so a key typed meanwhile
// is taken by that read, as it was when the pass's work filled the time.
void HoldPass(SteadyClock::time_point passStart) {
    int passMs = Host().passMs;
    if (passMs <= 0) {
        ConPresent();  // shows the screen only when it changed, or now and then
        HandleHostSignals();
        return;
    }
    auto deadline = passStart + std::chrono::milliseconds(passMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - SteadyClock::now())
                        .count();
        if (left <= 0 || ConKeyWaiting()) break;
        WaitForInput(static_cast<int>(left), false);
        if (!Host().waiter) break;
    }
}

}  // namespace

uint16_t PagePasses() { return gPasses; }
EndReason LastPageEnd() { return gPageEnd; }

void RunPager() {
    SetFore(8);
    ConFore(7);
    ConGoto(15, 22);
    ConWriteLine("SySoP PreSS EnTeR To CHaT");
    EndKeys keys;
    keys.set(13);
    PageSysop(keys);
}

void PageSysop(EndKeys endKeys) {
    gPasses = 0;
    gPageEnd = EndReason::None;
    uint8_t key = 0xFF;
    TimeOfDay now = Host().clock ? Host().clock->Now() : TimeOfDay{};
    std::mt19937 random(static_cast<uint32_t>(
        ((now.hour * 60 + now.minute) * 60 + now.second) * 100 + now.hundredths));
    std::uniform_int_distribution<int> colourDraw(0, 14);
    std::uniform_int_distribution<int> dropDraw(0, 499);

    ReportActivity(DoorActivity::Paging);
    SetFore(10);
    MoveCursor(1, 2);
    SendString("PaGiNG :");
    SetFore(8);
    for (;;) {
        auto passStart = SteadyClock::now();
        if (PollInput()) key = GetKey();
        if (key >= 'a' && key <= 'z') key = static_cast<uint8_t>(key - 32);
        SetFore(static_cast<uint8_t>(colourDraw(random)));
        if (dropDraw(random) == 3) SendString("\xFE");
        ++gPasses;
        HoldPass(passStart);
        if (ConKeyWaiting()) Door.LocalPageKey = ConReadKey();
        if (endKeys.test(key) || Door.LocalPageKey == 13 || gPasses == kPassLimit) break;
    }
    if (Door.LocalPageKey == 13) {
        MusicStop();
        EndProgram(55, EndReason::Answered);
    }
    gPageEnd = gPasses == kPassLimit && !endKeys.test(key) ? EndReason::NoAnswer
                                                            : EndReason::CallerGaveUp;
    ConWrite("Exit Code Is:");
    ConWriteLineNum(0);
}

}  // namespace tarnix
