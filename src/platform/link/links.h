// The caller's link: the back ends behind the FOSSIL driver interface.
#pragma once

#include <memory>

#include "host/host.h"
#include "platform/link/link_line.h"
#include "platform/process/options.h"

namespace tarnix {

// The back end named by --link (serial on /dev/ttyS<port> when empty),
// not yet opened: FossilDriver::Open takes the line over.
std::unique_ptr<LineLink> CreateLink(const HostOptions& options);
// --link=door32[,OPTIONS]: the link the DOOR32.SYS comm type and handle
// name, as --link text in to (empty for a local caller). False with a reason
// when the drop file gives no usable line. Comm type 2 speaks telnet unless
// the options say ",notelnet" (a BBS that hands SSH callers over on a raw
// socket still writes type 2).
bool IsDoor32Link(const char* text);
bool Door32LinkText(const char* text, int commType, int handle, char* to, int room, char* error,
                    int errorSize);
// Whether device is among the machine's active system consoles, as the
// kernel lists them (/sys/class/tty/console/active: "tty0 ttyS0").
bool IsSystemConsole(const char* device, const char* activeList);
// Whether --link puts the caller on standard input and output.
bool LinkUsesStdio(const HostOptions& options);

}  // namespace tarnix
