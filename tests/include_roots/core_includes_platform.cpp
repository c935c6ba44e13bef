// Compiled with the door's core's include directories only, by a test that
// passes when the second include is not found: the core reaches the seam and
// its own folders, never a back end's header.
#include "host/host.h"
#include "pager/startup.h"
#include "platform/process/options.h"
