#include "platform/host_setup.h"

#include <clocale>
#include <cstdio>

#include "platform/link/links.h"
#include "platform/process/shell.h"
#include "platform/process/signals.h"
#include "platform/process/standard_fds.h"
#include "platform/process/system_clock.h"
#include "platform/process/waiter.h"
#include "platform/terminal/crash_restore.h"
#include "platform/terminal/terminal_host.h"

namespace tarnix {

bool InstallLocalLayers(const HostOptions& options, bool callerOnStdio, FossilDriver* link,
                        char* error, int errorSize) {
    InstallSignalHandlers();
    HostLayers& host = Host();
    static SystemClock clock;
    host.clock = &clock;
    TerminalHost* terminal =
        CreateTerminalHost(options, callerOnStdio, error, errorSize, /*overScreen=*/true);
    if (!terminal) return false;
    host.console = terminal;
    static HostWaiter waiter(terminal, link);
    static PosixShell shell(terminal, link);
    host.waiter = &waiter;
    host.shell = &shell;
    return true;
}

void PrepareProcess() {
    // Before anything opens a descriptor or touches the terminal: which
    // descriptors the door was given, the standard descriptors exist, and
    // every signal that ends the door finds its handler.
    NoteOpenFdsAtStart();
    ReopenClosedStandardFds();
    InstallSignalHandlers();
    InstallCrashHandlers();
    std::setlocale(LC_ALL, "");
}

bool StartHost(int argc, char** argv, const char* program, bool withCaller, HostOptions& options,
               int& first) {
    PrepareProcess();
    first = 1;
    char error[256] = {};
    if (!ParseHostOptions(argc, argv, options, first, error, sizeof error)) {
        std::fprintf(stderr, "%s\n", error);
        return false;
    }
    HostLayers& host = Host();
    LineLink* link = withCaller ? CreateLink(options) : nullptr;
    host.link = link;
    if (!InstallLocalLayers(options, withCaller && LinkUsesStdio(options), host.link, error,
                            sizeof error)) {
        std::fprintf(stderr, "%s: %s\n", program, error);
        return false;
    }
    // Waiting for the caller's line never makes the sysop's keys wait.
    if (link) link->WatchConsole(host.console);
    return true;
}

}  // namespace tarnix
