// The door's connection to the console service: a non-blocking Unix socket
// with a bounded send queue. The door never waits for the service: when
// the queue is full, screen updates and audio frames are dropped and a full
// screen (with the state) follows once it has drained. A service that goes
// away, or says something malformed, is left; the link tries again now and
// then, so a restarted service gets its doors back. Why it cannot report
// (no such socket, permission denied, refused by the service) is said
// once, and once more when it reaches the service again.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "protocol/frame_queue.h"
#include "protocol/protocol.h"

namespace tarnix {

struct ConsoleDoorInfo {
    uint16_t node = 1;
    uint32_t pid = 0;
    bool online = false;
    bool ansi = false;
    proto::LinkKind link = proto::LinkKind::None;
    bool remoteShell = false;
    std::string caller;
};

class ConsoleLink {
public:
    struct Limits {
        size_t queueBytes = 64 * 1024;
        int retryMs = 2000;     // between connection attempts
        int maxKeys = 64;       // keys waiting for the door
        int audioFrameMs = 20;  // the length of one audio frame
    };
    struct Stats {
        uint64_t connects = 0;
        uint64_t framesQueued = 0;
        uint64_t framesDropped = 0;
        uint64_t bytesSent = 0;
        uint64_t screenBytes = 0;  // screen frames queued, in bytes
        uint64_t audioBytes = 0;   // audio frames queued, in bytes
        uint64_t closes = 0;
    };

    ConsoleLink(std::string path, ConsoleDoorInfo info, Limits limits);
    ConsoleLink(std::string path, ConsoleDoorInfo info) : ConsoleLink(std::move(path), info, Limits{}) {}
    ~ConsoleLink();
    ConsoleLink(const ConsoleLink&) = delete;
    ConsoleLink& operator=(const ConsoleLink&) = delete;

    // The main thread's side.
    void Present(const proto::Screen& screen);
    void Beep();
    void SetState(const proto::State& state);
    // Connects when due, reads what the service sent, sends what is queued.
    // Never waits.
    void Pump();
    // A key the service sent, oldest first.
    bool TakeKey(proto::Key& key);
    // The newest quick message for the caller the service sent since the
    // last call (code page 437, printable); false when none came.
    bool TakeCallerMessage(std::string& text);
    // The socket to wait on for keys; -1 while not connected.
    int Fd() const;
    bool Connected() const;
    // The last send before the program ends; the socket is then closed.
    void Finish();

    // Any thread (the audio renderer's): samples cut into fixed frames,
    // sent only while the service wants the sound.
    void Audio(const int16_t* samples, int count, int rate);
    // Told true when the service asks for the sound on a live connection,
    // false when it stops asking or the connection goes: the music is
    // rendered for the service only while someone there listens.
    void OnAudioWantedChange(void (*notify)(bool wanted)) { notify_ = notify; }
    // Connected and the service wants the sound.
    bool AudioWanted() const;
    // A line for the door's log: why the link cannot report (once per
    // reason), that it reports again, what the service said of this door.
    // Called with the link's lock held: it must not call back into it.
    // Says nothing of a socket whose folder does not exist either: no
    // service installed (or started) on this machine, the usual case for a
    // door left at the default path.
    void QuietWhenNotInstalled(bool quiet) { quietWhenAbsent_ = quiet; }
    // problem: a line about something wrong (a warning), not good news.
    void OnNotice(std::function<void(bool problem, const char* line)> notice) {
        notice_ = std::move(notice);
    }

    Stats stats() const;

private:
    using Kind = proto::FrameKind;
    void ConnectLocked(uint64_t nowMs);
    void CloseLocked(const char* why);
    // A send failed: reads what is left, then closes.
    void BrokenLocked();
    void QueueLocked(const proto::Message& m, Kind kind);
    void QueueScreenLocked();
    void FlushLocked();
    void ReadLocked();
    void SetAudioWantedLocked(bool wanted);
    // Says why the door cannot report, unless that was the last thing said.
    void ProblemLocked(const std::string& why);
    void NoticeLocked(bool problem, const std::string& line);

    const std::string path_;
    const ConsoleDoorInfo info_;
    const Limits limits_;

    mutable std::mutex mu_;
    int fd_ = -1;
    bool broken_ = false;  // an error seen off the main thread: closed there
    uint64_t nextAttemptMs_ = 0;
    // Screens and audio dropped at the limit, the rest at twice it.
    proto::FrameQueue queue_{limits_.queueBytes, 2};
    bool resync_ = false;   // something was dropped: full screen and state owed
    proto::FrameReader reader_;
    std::deque<proto::Key> keys_;
    std::string callerMessage_;
    bool haveCallerMessage_ = false;

    proto::Screen current_;
    bool haveCurrent_ = false;
    proto::Screen sent_;  // what the service has been sent
    bool haveSent_ = false;
    proto::State state_;

    proto::Audio audio_;
    uint32_t audioSeq_ = 0;
    bool audioWanted_ = false;  // the service's last AudioWanted on this connection
    bool notified_ = false;     // what notify_ was last told

    Stats stats_;
    void (*notify_)(bool wanted) = nullptr;
    std::function<void(bool, const char*)> notice_;
    std::string problem_;    // the reason last said, until the service is reached
    std::string refusal_;    // what the service said refusing this connection
    std::string told_;       // the service's last other notice, said once
    bool answered_ = false;  // the service has spoken on this connection
    bool quietWhenAbsent_ = false;
};

}  // namespace tarnix
