// tarnix: host options first, then the door's five positional arguments.
#include <clocale>
#include <cstdio>

#include "pager/startup.h"
#include "host/host.h"
#include "platform/link/links.h"
#include "platform/host_setup.h"
#include "platform/process/options.h"
#include "platform/sound/sound_host.h"

using namespace tarnix;

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    HostOptions options;
    int first = 1;
    char error[256] = {};
    if (!ParseHostOptions(argc, argv, options, first, error, sizeof error)) {
        std::fprintf(stderr, "%s\n", error);
        return 1;
    }
    HostLayers& host = Host();
    host.link = CreateLink(options);
    if (!InstallLocalLayers(options, LinkUsesStdio(options), host.link, error, sizeof error)) {
        std::fprintf(stderr, "tarnix: %s\n", error);
        return 1;
    }
    host.passMs = options.passMs;
    host.ports = CreateOplPorts(options);
    host.music = CreateMusicPlayer(options, host.ports);
    RunDoor(argc - first, argv + first);
}
