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

bool InstallLocalLayers(const HostOptions& options, bool callerOnStdio, RunLayers& layers,
                        char* error, int errorSize) {
    InstallSignalHandlers();
    HostLayers& host = Host();
    layers.clock = std::make_unique<SystemClock>();
    host.clock = layers.clock.get();
    layers.terminal =
        CreateTerminalHost(options, callerOnStdio, error, errorSize, /*overScreen=*/true);
    if (!layers.terminal) return false;
    TerminalHost* terminal = layers.terminal.get();
    host.console = terminal;
    layers.waiter = std::make_unique<HostWaiter>(terminal, layers.link.get());
    layers.shell = std::make_unique<PosixShell>(terminal, layers.link.get());
    host.waiter = layers.waiter.get();
    host.shell = layers.shell.get();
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
               int& first, RunLayers& layers) {
    PrepareProcess();
    first = 1;
    char error[256] = {};
    if (!ParseHostOptions(argc, argv, options, first, error, sizeof error)) {
        std::fprintf(stderr, "%s\n", error);
        return false;
    }
    HostLayers& host = Host();
    if (withCaller) layers.link = CreateLink(options);
    host.link = layers.link.get();
    if (!InstallLocalLayers(options, withCaller && LinkUsesStdio(options), layers, error,
                            sizeof error)) {
        std::fprintf(stderr, "%s: %s\n", program, error);
        return false;
    }
    // Waiting for the caller's line never makes the sysop's keys wait.
    if (layers.link) layers.link->WatchConsole(host.console);
    return true;
}

}  // namespace tarnix
