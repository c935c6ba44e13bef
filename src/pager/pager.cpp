#include "pager/private/pager.h"

#include <random>

#include "chat/chat_mode.h"
#include "door/console.h"
#include "door/door_state.h"
#include "door/fossil.h"
#include "door/input.h"
#include "door/output.h"
#include "door/status.h"
#include "host/host.h"
#include "sound/music.h"

namespace tarnix {

namespace {

uint16_t gPasses = 0;
EndReason gPageEnd = EndReason::None;

// The longest stretch of quiet passes one wait may cover.
constexpr int64_t kLongestQuietUs = 250000;
// Quiet passes stop this far before the turn of a minute, as read from a
// clock of hundredths that need not agree with the monotonic one.
constexpr int64_t kMinuteMarginUs = 20000;

// The page's random draws: the generator seeded as the page begins and the
// two numbers each pass draws from it.
struct PageDraws {
    std::mt19937 random;
    std::uniform_int_distribution<int> colour{0, 14};
    std::uniform_int_distribution<int> drop{0, 499};
};

constexpr int kDropSquare = 3;

// The row under the paging line where a quick message to the caller
// stands: the squares of a whole page never reach it.
constexpr uint8_t kMessageRow = 4;
// The paging line's colour.
constexpr uint8_t kMessageColour = 10;

// A quick message from a console afar, shown to the caller and on the local
// screen on its own row, in the paging line's colour, cut at the row's
// width; a newer one replaces it. Only printable text is taken. The cursor
// and colour go back to where the page left them. A plain terminal cannot
// go back up a row: its caller gets the message as a line of its own.
void ShowCallerMessage() {
    ConsoleHost* console = Host().console;
    if (!console) return;
    uint8_t text[kScreenCols];
    const int n = console->TakeCallerMessage(text, kScreenCols);
    if (n <= 0) return;
    for (int i = 0; i < n; ++i)
        if (text[i] < 0x20 || text[i] == 0x7F) return;
    const uint8_t col = CursorColumn(), row = CursorRow();
    const uint8_t fore = Door.CurFore;
    if (Door.Remote && !Door.AnsiEnabled) {
        ConGoto(1, kMessageRow);
        ConClearEol();
        for (int i = 0; i < n; ++i) ConWriteChar(text[i]);
        ConGoto(col, row);
        Door.RemoteOnly = true;
        SendString("\r\n");
        for (int i = 0; i < n; ++i) SendChar(text[i]);
        SendString("\r\n");
        Door.RemoteOnly = false;
        return;
    }
    MoveCursor(1, kMessageRow);
    ClearEol();
    SetFore(kMessageColour);
    for (int i = 0; i < n; ++i) SendChar(text[i]);
    MoveCursor(col, row);
    SetFore(fore);
}

// A pass's own output: the caller's colour code and now and then a square.
void SendPassOutput(PageDraws& draws) {
    SetFore(static_cast<uint8_t>(draws.colour(draws.random)));
    if (draws.drop(draws.random) == kDropSquare) SendString("\xFE");
}

// Microseconds until the minute of the time of day turns, at the least.
int64_t UsToNextMinute() {
    if (!Host().clock) return kLongestQuietUs;
    TimeOfDay t = Host().clock->Now();
    return (static_cast<int64_t>(59 - t.second) * 100 + (99 - t.hundredths)) * 10000;
}

// How many of the passes after the current one do nothing the sysop or
// the caller can see: each sends only its colour code, so no pass needs to
// wake for it. None when this pass ends the page or the door stood still
// in it (a chat or a shell ran in it), when anything may be waiting,
// when the line can lose its carrier unseen by the wait, when the idle
// warning is due (every poll shows it) or when the pass limit is reached.
// The passes stop before the next square (counted on a copy of the
// generator), the turn of the minute and the pass limit, and after
// kLongestQuietUs.
int QuietPassesAhead(const PageDraws& draws, int64_t passStart, int64_t passUs, bool ending) {
    if (ending || gPasses >= kPassLimit || IdleWarningDue()) return 0;
    if (MonotonicUs() - passStart >= kLongestQuietUs) return 0;
    if (Door.Remote && Host().link && !Host().link->InputShowsCarrierLoss()) return 0;
    if (ConKeyWaiting() || RemoteCharReady()) return 0;
    // Each quiet pass begins before the minute turns, and the one wait
    // lasts no longer than kLongestQuietUs.
    int64_t toMinute = UsToNextMinute() - kMinuteMarginUs + (MonotonicUs() - passStart);
    int64_t most = toMinute <= 0 ? 0 : (toMinute - 1) / passUs;
    if (most > kLongestQuietUs / passUs - 1) most = kLongestQuietUs / passUs - 1;
    if (most > kPassLimit - gPasses) most = kPassLimit - gPasses;
    PageDraws ahead = draws;
    int quiet = 0;
    while (quiet < most) {
        ahead.colour(ahead.random);
        if (ahead.drop(ahead.random) == kDropSquare) break;
        ++quiet;
    }
    return quiet;
}

// A DOS pass took as long as its own work; on a modern machine that is
// microseconds, so each pass is held to at least passMs, to the
// microsecond. The wait stands right before the direct read of the
// keyboard, so a key typed meanwhile is taken by that read, as it was when
// the pass's work filled the time.
//
// When the passes ahead are quiet, one wait covers them all. Whatever wakes
// it (a local key, the caller's byte, a signal, a lost carrier) comes in
// the pass whose time it arrived in: the passes that began before are
// carried out first, in order and as they went (nothing had arrived when
// each looked), then that pass is held as any other, so its direct read
// takes the key. Every square, change of minute and end of the page still
// comes at its own pass and time.
//
// Returns when the next pass begins: the end of the wait the pass ran out,
// so the time spent carrying out covered passes counts to the next one,
// or the moment a key ended it early or the pass's own work ran late.
int64_t HoldPass(int64_t passStart, PageDraws& draws, bool ending) {
    const int passMs = Host().passMs;
    if (passMs <= 0 || !Host().waiter) {
        ConPresent();  // shows the screen only when it changed
        HandleHostSignals();
        return MonotonicUs();
    }
    const int64_t passUs = static_cast<int64_t>(passMs) * 1000;
    bool ranOut = false;
    if (int quiet = QuietPassesAhead(draws, passStart, passUs, ending); quiet > 0) {
        const int64_t end = passStart + (quiet + 1) * passUs;
        ConPresent();
        Host().waiter->WaitUntil(end, Door.Remote);
        // The wait sends what the link holds first; on a full line that
        // send may have been cut short by the sysop's keys or a signal,
        // which are then acted on at once.
        if (Host().link && Host().link->Interrupted()) ActOnLinkInterrupt();
        const int64_t woke = MonotonicUs();
        ranOut = woke >= end;
        int64_t begun = (woke - passStart) / passUs;
        if (begun > quiet) begun = quiet;
        for (int64_t i = 0; i < begun; ++i) {
            SendPassOutput(draws);
            ++gPasses;
        }
        passStart += begun * passUs;
        HandleHostSignals();
    }
    const int64_t deadline = passStart + passUs;
    bool waited = ranOut;
    // Keys typed meanwhile go to the direct read as they come, and the pass
    // runs its full length whatever they are: only an Enter, the key that
    // answers, ends it early (and is read right after). A hot key is left
    // for the next pass's GetKey.
    while (MonotonicUs() < deadline) {
        while (ConKeyWaiting() && !SysopHotKeyWaiting() && !ConReadKeyNextIs(13))
            Door.LocalPageKey = ConReadKey();
        if (ConKeyWaiting() && !SysopHotKeyWaiting()) break;
        WaitForInputUntil(deadline, false);
        waited = true;
    }
    const int64_t now = MonotonicUs();
    // A wait that ran out: the next pass begins at its deadline, wake-up
    // latency and covered passes aside, unless the door stood still far
    // longer (a suspended machine), where the passes go on from now rather
    // than race to catch up.
    if (waited && now >= deadline && now - deadline < kLongestQuietUs) return deadline;
    return now;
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
    PageDraws draws;
    draws.random.seed(static_cast<uint32_t>(
        ((now.hour * 60 + now.minute) * 60 + now.second) * 100 + now.hundredths));

    ReportActivity(DoorActivity::Paging);
    SetFore(10);
    MoveCursor(1, 2);
    SendString("PaGiNG :");
    SetFore(8);
    int64_t passStart = MonotonicUs();
    for (;;) {
        if (PollInput()) key = GetKey();
        if (key >= 'a' && key <= 'z') key = static_cast<uint8_t>(key - 32);
        ShowCallerMessage();
        SendPassOutput(draws);
        ++gPasses;
        passStart = HoldPass(passStart, draws, endKeys.test(key));
        // A hot key typed during the pass is left for the next pass's
        // GetKey, which acts on it; every other key is read here.
        if (ConKeyWaiting() && !SysopHotKeyWaiting()) Door.LocalPageKey = ConReadKey();
        if (endKeys.test(key) || Door.LocalPageKey == 13 || gPasses == kPassLimit) break;
    }
    if (Door.LocalPageKey == 13) {
        MusicStop();
        // Where the BBS has no chat of its own to start on 55, the door's
        // own chat is the answer; 55 still tells the BBS the sysop answered.
        if (Host().answerChat) ChatMode(true, true);
        EndProgram(55, EndReason::Answered);
    }
    gPageEnd = gPasses == kPassLimit && !endKeys.test(key) ? EndReason::NoAnswer
                                                            : EndReason::CallerGaveUp;
    ConWrite("Exit Code Is:");
    ConWriteLineNum(0);
}

}  // namespace tarnix
