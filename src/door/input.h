// Door input: one poll that answers whether a key waits on either side and
// runs the housekeeping, one read that takes the caller's key first (but
// never for long while a local key waits) and carries out the sysop's hot
// keys inside itself, and the shell hot key.
#pragma once

#include <cstdint>

namespace tarnix {

// Scan codes of the sysop's hot keys.
constexpr uint8_t kScanAltC = 0x2E;
constexpr uint8_t kScanAltH = 0x23;
constexpr uint8_t kScanAltJ = 0x24;

// What GetKey returns after it has acted on an extended key: no key.
constexpr uint8_t kNoKey = 0xFF;

bool PollInput();
uint8_t GetKey();
// A sysop hot key (Alt-C, Alt-H, Alt-J) is the next local key and GetKey
// would act on it.
bool SysopHotKeyWaiting();
void DosShell();

// Host addition: how long an input loop whose poll found nothing sleeps on
// the keyboard and the link before it polls again.
constexpr int kIdleWaitMs = 50;
// Show the screen and sleep until a key may be waiting (at most ms), then
// act on any signal that came meanwhile.
void WaitForInput(int ms = kIdleWaitMs, bool watchLink = true);
// The same up to a moment of the waiter's monotonic clock (microseconds).
void WaitForInputUntil(int64_t deadlineUs, bool watchLink);
// The waiter's monotonic clock in microseconds (0 without a waiter).
int64_t MonotonicUs();
void HandleHostSignals();

// Fair input: caller bytes GetKey takes in a row before a waiting local
// key gets its turn.
constexpr uint8_t kFairCallerRun = 32;

// The link stopped waiting for the line (room to send, a caller to come)
// because the sysop typed or a signal came: the ends act at once (the
// signals, Ctrl-C breaks, Alt-H hangs up); every other key stays queued as
// typed for the door to take in its turn.
void ActOnLinkInterrupt();

}  // namespace tarnix
