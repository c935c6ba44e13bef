// The back ends of one run wired into Host(): each built with the layers it
// uses handed to it.
#pragma once

#include <memory>

#include "host/host.h"
#include "platform/link/link_line.h"
#include "platform/process/options.h"
#include "platform/terminal/terminal_host.h"

namespace tarnix {

// The back ends of a run, owned. Host() holds plain pointers into them (the
// seam the door reads), so whoever keeps this keeps it for the whole run:
// the program's main, which never returns once they are up (every end is
// EndProgram's std::exit, which leaves main's frame standing).
struct RunLayers {
    std::unique_ptr<LineLink> link;
    std::unique_ptr<TerminalHost> terminal;
    std::unique_ptr<Clock> clock;
    std::unique_ptr<Waiter> waiter;
    std::unique_ptr<Shell> shell;
    std::unique_ptr<PortIo> ports;
    std::unique_ptr<MusicPlayer> music;
};

// The sysop's side of the host in one step: signal handlers, the system
// clock, the terminal, the waiter (watching the terminal and layers.link)
// and the shell, owned by layers and set in Host(). layers.link may be
// empty (the terminal probe). False with a reason when the local terminal
// cannot be had.
bool InstallLocalLayers(const HostOptions& options, bool callerOnStdio, RunLayers& layers,
                        char* error, int errorSize);

// First thing in main: closed standard descriptors reopened on /dev/null,
// the handlers of every signal that ends the process, the locale.
void PrepareProcess();

// The start-up every program on the real host shares (the door, the
// terminal probe): the locale from the environment, the host options at the
// front of argv, with withCaller the caller's link (Host().link), then the
// sysop's side. first is the index of the first positional argument. False
// after printing the reason on stderr: a bad option as it stands, a failed
// set-up as "program: reason". The layers are kept in layers.
bool StartHost(int argc, char** argv, const char* program, bool withCaller, HostOptions& options,
               int& first, RunLayers& layers);

}  // namespace tarnix
