// tarnix: host options first, then the door's five positional arguments.
#include "pager/startup.h"
#include "host/host.h"
#include "platform/console/console_host.h"
#include "platform/host_setup.h"
#include "platform/sound/sound_host.h"

using namespace tarnix;

int main(int argc, char** argv) {
    HostOptions options;
    int first = 1;
    if (!StartHost(argc, argv, "tarnix", true, options, first)) return 1;
    HostLayers& host = Host();
    InstallConsoleService(options, DoorInfoFromArgs(options, argc - first, argv + first));
    host.passMs = options.passMs;
    host.ports = CreateOplPorts(options);
    host.music = CreateMusicPlayer(options, host.ports);
    RunDoor(argc - first, argv + first);
}
