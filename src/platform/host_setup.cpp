#include "platform/host_setup.h"

#include "platform/process/shell.h"
#include "platform/process/signals.h"
#include "platform/process/system_clock.h"
#include "platform/process/waiter.h"
#include "platform/terminal/terminal_host.h"

namespace tarnix {

bool InstallLocalLayers(const HostOptions& options, bool callerOnStdio, FossilDriver* link,
                        char* error, int errorSize) {
    InstallSignalHandlers();
    HostLayers& host = Host();
    static SystemClock clock;
    host.clock = &clock;
    TerminalHost* terminal = CreateTerminalHost(options, callerOnStdio, error, errorSize);
    if (!terminal) return false;
    host.console = terminal;
    static HostWaiter waiter(terminal, link);
    static PosixShell shell(terminal, link);
    host.waiter = &waiter;
    host.shell = &shell;
    return true;
}

}  // namespace tarnix
