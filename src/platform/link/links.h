// The caller's link: the back ends behind the FOSSIL driver interface.
#pragma once

#include "host/host.h"
#include "platform/process/options.h"

namespace tarnix {

// The back end named by --link (serial on /dev/ttyS<port> when empty),
// not yet opened: FossilDriver::Open takes the line over.
FossilDriver* CreateLink(const HostOptions& options);
// Whether --link puts the caller on standard input and output.
bool LinkUsesStdio(const HostOptions& options);

}  // namespace tarnix
