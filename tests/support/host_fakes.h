// Fakes of the host layers, for unit tests and fuzz targets of the door's
// own code. EndProgram reaches a fake end handler that throws ProgramEnded,
// so door code run inside a try block hands back its exit code and the
// process goes on.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "host/host.h"

namespace tarnix::test {

struct ProgramEnded {
    int code;
};

class FakeConsoleHost : public ConsoleHost {
public:
    void Present(const ScreenImage&) override { ++presents; }
    bool PollKey(KeyEvent& key) override {
        if (keys.empty()) return false;
        key = keys.front();
        keys.pop_front();
        return true;
    }
    void Beep() override { ++beeps; }
    bool StartCursor(int& col, int& row) const override {
        if (startRow < 0) return false;
        col = startCol;
        row = startRow;
        return true;
    }
    int TakeCallerMessage(uint8_t* text, int size) override {
        if (messages.empty()) return -1;
        const std::string m = messages.front();
        messages.pop_front();
        int n = 0;
        for (unsigned char c : m)
            if (n < size) text[n++] = c;
        return n;
    }

    void Type(const std::string& text) {
        for (unsigned char c : text) keys.push_back(KeyEvent{KeyEvent::Char, c});
    }
    void Extended(uint8_t scan) { keys.push_back(KeyEvent{KeyEvent::Extended, scan}); }

    std::deque<KeyEvent> keys;
    std::deque<std::string> messages;  // quick messages for the caller, from afar
    int presents = 0;
    int beeps = 0;
    int startCol = -1, startRow = -1;  // where the terminal's cursor stood (0-based); -1 unknown
};

// Every FOSSIL request, in order: 'S' status, 'T' transmit, 'R' receive,
// 'D' lower DTR, with the port and the byte.
struct FossilRequest {
    char fn;
    uint16_t port;
    uint8_t arg;
};

class FakeLink : public FossilDriver {
public:
    uint16_t RequestStatus(uint16_t port) override {
        log.push_back({'S', port, 0});
        if (dropAfterTransmits >= 0 && transmits >= dropAfterTransmits) carrier = false;
        if (onStatus) onStatus();
        uint16_t status = carrier ? kFossilCarrier : 0;
        if (!input.empty()) status |= kFossilCharWaiting;
        return status;
    }
    void Transmit(uint16_t port, uint8_t ch) override {
        // A full line whose wait the sysop's keyboard cut short: not taken.
        interrupted = interruptTransmits > 0;
        if (interrupted) {
            --interruptTransmits;
            return;
        }
        log.push_back({'T', port, ch});
        sent.push_back(static_cast<char>(ch));
        ++transmits;
        if (onTransmit) onTransmit(ch);
    }
    uint8_t Receive(uint16_t port) override {
        log.push_back({'R', port, 0});
        if (input.empty()) return 0;
        uint8_t ch = input.front();
        input.pop_front();
        return ch;
    }
    void LowerDtr(uint16_t port) override { log.push_back({'D', port, 0}); }
    bool Interrupted() const override { return interrupted; }
    bool InputShowsCarrierLoss() const override { return inputShowsCarrierLoss; }

    void Send(const std::string& text) {
        for (unsigned char c : text) input.push_back(c);
    }
    std::string Functions() const {
        std::string s;
        for (auto& r : log) s += r.fn;
        return s;
    }

    bool carrier = true;
    int dropAfterTransmits = -1;  // carrier drops once this many were sent
    bool inputShowsCarrierLoss = true;  // false: a modem's DCD
    int transmits = 0;
    int interruptTransmits = 0;  // this many transmits come back interrupted
    bool interrupted = false;
    std::deque<uint8_t> input;
    std::string sent;
    std::vector<FossilRequest> log;
    std::function<void()> onStatus;
    std::function<void(uint8_t)> onTransmit;
};

class FakeClock : public Clock {
public:
    // With follow set, the time of day runs on from now with that clock
    // (microseconds, counted from when follow was set).
    TimeOfDay Now() override {
        if (!follow) return now;
        int64_t cs = ((now.hour * 60 + now.minute) * 60 + now.second) * 100 + now.hundredths +
                     (*follow - followFrom) / 10000;
        cs %= 24 * 360000;
        TimeOfDay t;
        t.hundredths = static_cast<uint8_t>(cs % 100);
        t.second = static_cast<uint8_t>(cs / 100 % 60);
        t.minute = static_cast<uint8_t>(cs / 6000 % 60);
        t.hour = static_cast<uint8_t>(cs / 360000);
        return t;
    }
    void Follow(const int64_t* us) {
        follow = us;
        followFrom = us ? *us : 0;
    }
    const int64_t* follow = nullptr;
    int64_t followFrom = 0;
    void Set(int hour, int minute, int second = 0) {
        now.hour = static_cast<uint8_t>(hour);
        now.minute = static_cast<uint8_t>(minute);
        now.second = static_cast<uint8_t>(second);
    }
    TimeOfDay now;
};

class FakeShell : public Shell {
public:
    void Run(const char* interpreter) override {
        runs.push_back(interpreter);
        if (during) during();
    }
    std::vector<std::string> runs;
    std::function<void()> during;
};

// Waits on a clock of its own that moves only when told: each wait moves it
// to its end, or to the first scheduled event before that, which then runs
// and ends the wait early (as a key or a byte arriving wakes the real one).
class FakeWaiter : public Waiter {
public:
    void Wait(int ms, bool watchLink) override {
        ++waits;
        waitedMs += ms;
        Sleep(nowUs + static_cast<int64_t>(ms) * 1000, watchLink);
        if (onWait) onWait();
        if (maxWaits >= 0 && waits > maxWaits) throw ProgramEnded{-2};  // a test that hangs
    }
    int64_t NowUs() override { return nowUs; }
    void WaitUntil(int64_t deadlineUs, bool watchLink) override {
        ++waits;
        Sleep(deadlineUs, watchLink);
        if (onWait) onWait();
        if (maxWaits >= 0 && waits > maxWaits) throw ProgramEnded{-2};
    }
    HostSignal TakeSignal() override {
        if (signals.empty()) return HostSignal::None;
        HostSignal s = signals.front();
        signals.pop_front();
        return s;
    }
    // Time the door's own work takes: the clock moves on, running the
    // events it passes.
    void Advance(int64_t us) {
        int64_t to = nowUs + us;
        while (!events.empty() && events.front().atUs <= to) RunNextEvent();
        nowUs = to;
    }
    // Run fn when the clock reaches atUs (events kept in time order).
    void At(int64_t atUs, std::function<void()> fn) {
        auto it = events.begin();
        while (it != events.end() && it->atUs <= atUs) ++it;
        events.insert(it, Event{atUs, std::move(fn)});
    }

    struct Event {
        int64_t atUs;
        std::function<void()> fn;
    };
    int waits = 0;
    long waitedMs = 0;
    int maxWaits = 200000;
    int64_t nowUs = 0;
    int64_t longestWaitUs = 0;
    std::function<void()> onWait;
    std::deque<HostSignal> signals;
    std::deque<Event> events;

private:
    void RunNextEvent() {
        Event e = std::move(events.front());
        events.pop_front();
        if (e.atUs > nowUs) nowUs = e.atUs;
        e.fn();
    }
    void Sleep(int64_t deadlineUs, bool) {
        int64_t from = nowUs;
        if (!events.empty() && events.front().atUs < deadlineUs) {
            RunNextEvent();
        } else if (deadlineUs > nowUs) {
            nowUs = deadlineUs;
        }
        if (nowUs - from > longestWaitUs) longestWaitUs = nowUs - from;
    }
};

class FakeMusic : public MusicPlayer {
public:
    void Start(const uint8_t* image, uint32_t size, uint8_t polled, uint8_t exclusive) override {
        ++starts;
        playing = true;
        lastImage = image;
        lastSize = size;
        lastPolled = polled;
        lastExclusive = exclusive;
    }
    void Stop() override {
        if (playing) ++stops;
        playing = false;
    }
    bool Playing() const override { return playing; }
    int starts = 0, stops = 0;
    bool playing = false;
    const uint8_t* lastImage = nullptr;
    uint32_t lastSize = 0;
    uint8_t lastPolled = 0xAA, lastExclusive = 0xAA;
};

// The sound card's ports: with chip, an OPL2 whose status byte follows
// timer 1 (clear until it is started, then the timer-1 and interrupt
// flags); without, nothing answers (every read 0xFF).
class FakePorts : public PortIo {
public:
    uint8_t In(uint16_t) override { return chip ? (started ? 0xC0 : 0x00) : 0xFF; }
    void Out(uint16_t port, uint8_t value) override {
        if (port == 0x388) reg = value;
        if (port == 0x389 && reg == 4) started = (value & 1) && !(value & 0x80);
    }
    bool chip = false;
    uint8_t reg = 0;
    bool started = false;
};

// All the fakes of one door, and the wiring of them into Host(): the end
// handler throws ProgramEnded, the paging pass has no least length.
struct FakeHost {
    FakeConsoleHost console;
    FakeLink link;
    FakeClock clock;
    FakeShell shell;
    FakeWaiter waiter;
    FakeMusic music;
    FakePorts ports;

    // Fresh fakes, installed as the host layers.
    void InstallFakes() {
        console = FakeConsoleHost{};
        link = FakeLink{};
        clock = FakeClock{};
        shell = FakeShell{};
        waiter = FakeWaiter{};
        music = FakeMusic{};
        ports = FakePorts{};
        HostLayers& h = Host();
        h = HostLayers{};
        h.console = &console;
        h.link = &link;
        h.clock = &clock;
        h.shell = &shell;
        h.waiter = &waiter;
        h.music = &music;
        h.ports = &ports;
        h.end = [](int code) { throw ProgramEnded{code}; };
        h.passMs = 0;
    }
    static void RemoveFakes() { Host() = HostLayers{}; }
};

}  // namespace tarnix::test
