// The sysop's shell: the interpreter run in its own process group in the
// terminal's foreground, with default signals, while the door waits.
#pragma once

#include "host/host.h"

namespace tarnix {

class TerminalHost;

class PosixShell final : public Shell {
public:
    // terminal: handed over for the run (nullptr: headless, the shell gets
    // /dev/null); link: its pending output is sent first.
    PosixShell(TerminalHost* terminal, FossilDriver* link) : terminal_(terminal), link_(link) {}
    void Run(const char* interpreter) override;

private:
    TerminalHost* terminal_;
    FossilDriver* link_;
};

}  // namespace tarnix
