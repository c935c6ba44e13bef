// --on-event: the sysop's command, run by /bin/sh -c when the page begins
// and when the door ends. The details go in environment variables only
// (TARNIX_EVENT, TARNIX_NODE, TARNIX_CALLER, TARNIX_EXIT, TARNIX_REASON),
// so nothing the caller chose ever becomes part of a command line. The door
// never waits for it: the command runs detached, in a session of its own,
// with no terminal and none of the door's descriptors; its output goes to
// the log.
#pragma once

#include <string>

#include "host/host.h"
#include "platform/process/door_log.h"

namespace tarnix {

class EventHook final : public DoorObserver {
public:
    EventHook(const char* command, int node, const char* caller, DoorLog& log);
    // The node and caller once the drop file has told them (the hook is
    // set up before, so a run that fails reading it still reports its end).
    void SetNode(int node) { node_ = std::to_string(node); }
    void SetCaller(const char* caller);  // code page 437, as the drop file has it

    void ActivityChanged(DoorActivity activity) override;
    void Ended(int code, EndReason reason) override;

private:
    void Run(const char* event, int code, EndReason reason);

    std::string command_;
    std::string node_;
    std::string caller_;
    DoorLog& log_;
    bool pageReported_ = false;
};

}  // namespace tarnix
