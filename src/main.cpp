// tarnix: host options first, then the door's five positional arguments.
#include <clocale>
#include <cstdio>

#include "pager/startup.h"
#include "platform/host.h"
#include "platform/links.h"
#include "platform/options.h"
#include "platform/sound_host.h"
#include "platform/terminal_host.h"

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
    if (!InstallLocalLayers(options, LinkUsesStdio(options), error, sizeof error)) {
        std::fprintf(stderr, "tarnix: %s\n", error);
        return 1;
    }
    HostLayers& host = Host();
    host.passMs = options.passMs;
    host.ports = CreateOplPorts(options);
    host.music = CreateMusicPlayer(options, host.ports);
    host.link = CreateLink(options);
    RunDoor(argc - first, argv + first);
}
