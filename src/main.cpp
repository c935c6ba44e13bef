// tarnix: host options first, then the door's five positional arguments.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/host.h"
#include "pager/startup.h"
#include "platform/console/console_host.h"
#include "platform/host_setup.h"
#include "platform/link/link_line.h"
#include "platform/link/links.h"
#include "platform/process/door_log.h"
#include "platform/process/drop_file.h"
#include "platform/process/event_hook.h"
#include "platform/process/observers.h"
#include "platform/process/options.h"
#include "platform/process/standard_fds.h"
#include "platform/sound/sound_host.h"
#include "platform/terminal/terminal_host.h"

#ifndef TARNIX_VERSION
#define TARNIX_VERSION "1.0"
#endif

using namespace tarnix;

namespace {

// A message the door cannot start after: in the log and on standard error
// (unless the log put it there already, or standard error is the caller's
// line), then the end every run has: the end line and the ended event.
// Every failure after the options are read comes through here.
[[noreturn]] int Fail(const char* message) {
    DoorLog& log = DoorLog::Instance();
    ReportFatal(message);
    if (!log.FatalOnStderr()) log.Tell(message);
    EndProgram(1, EndReason::Failure);
}

// Whether descriptors a and b are one terminal, socket, pipe or file.
bool SameFile(int a, int b) {
    struct stat sa {}, sb {};
    if (a < 0 || b < 0 || ::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
    if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) return sa.st_rdev == sb.st_rdev;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Standard error is the caller's line: a BBS may give the door one
// pseudo-terminal (or socket) for standard input, output and error.
bool StderrIsCallersLine(const LinkConfig& link, bool callerOnLine) {
    if (!callerOnLine) return false;
    if (link.kind == LinkConfig::Kind::Stdio) return SameFile(2, 0) || SameFile(2, 1);
    if (link.kind == LinkConfig::Kind::Fd) return SameFile(2, link.fd);
    return false;
}

// The same from the option's text alone, before the drop file is read
// (--link=door32 names its descriptor there), and for a link whose
// options are wrong: its kind still says where the caller is.
bool StderrIsCallersLine(const char* linkText, bool callerOnLine) {
    if (IsDoor32Link(linkText)) return false;
    LinkConfig link;
    char ignored[256];
    char kind[sizeof HostOptions::link];
    std::snprintf(kind, sizeof kind, "%s", linkText);
    if (char* comma = std::strchr(kind, ',')) *comma = '\0';
    if (!ParseLinkConfig(linkText, link, ignored, sizeof ignored) &&
        !ParseLinkConfig(kind, link, ignored, sizeof ignored))
        return false;
    return StderrIsCallersLine(link, callerOnLine);
}

}  // namespace

int main(int argc, char** argv) {
    PrepareProcess();
    HostOptions options;
    int first = 1;
    char error[1200] = {};
    if (!ParseHostOptions(argc, argv, options, first, error, sizeof error)) {
        std::fprintf(stderr, "%s\n", error);
        return 1;
    }
    if (options.help) {
        std::fputs(HostOptionsHelp(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("tarnix %s\n", TARNIX_VERSION);
        return 0;
    }
    DoorLog& log = DoorLog::Instance();
    log.Configure(options.log, options.logSocket);

    // The positional arguments, read once for the door and everything
    // that names its port, its caller or its ANSI.
    DoorArgs args;
    ParseDoorArgs(argc - first, argv + first, args);
    const bool callerOnLine = args.remote;
    log.SetStderrIsCallersLine(StderrIsCallersLine(options.link, callerOnLine));

    // From here every end of the run, a failure too, has its end line and
    // its ended event: the log and the event command watch from the start,
    // on the node as known so far.
    const int portNode = (args.port & 0xFF) >= 1 ? static_cast<int>(args.port & 0xFF) : 0;
    log.SetNode(options.node ? options.node : portNode);
    AddDoorObserver(&log);
    static std::unique_ptr<EventHook> events;
    if (options.onEvent[0]) {
        events = std::make_unique<EventHook>(options.onEvent, options.node ? options.node : portNode,
                                             "", log);
        AddDoorObserver(events.get());
    }

    // The caller as the BBS describes it.
    static DropFile drop;
    static CallerRecord caller;
    if (options.dropFile[0]) {
        if (!ReadDropFile(options.dropFile, drop, error, sizeof error)) return Fail(error);
        std::memcpy(caller.userName, drop.userName, sizeof caller.userName);
        std::memcpy(caller.userLocation, drop.userLocation, sizeof caller.userLocation);
        std::memcpy(caller.sysopName, drop.sysopName, sizeof caller.sysopName);
        caller.speed = drop.speed;
        caller.minutesLeft = drop.minutesLeft;
        Host().caller = &caller;
    }
    const int node = options.node ? options.node : drop.node ? drop.node : portNode;
    options.node = node;  // for every back end that names the node
    log.SetNode(node);
    log.SetCaller(caller.userName);
    if (events) {
        events->SetNode(node);
        events->SetCaller(caller.userName);
    }
    for (int i = 0; i < drop.warningCount; ++i) {
        char text[160];
        std::snprintf(text, sizeof text, "node %d: %s", node, drop.warnings[i]);
        log.Line(DoorLog::Level::Warning, text);
    }

    // Every host option is checked before the door starts.
    if (IsDoor32Link(options.link)) {
        if (!options.dropFile[0] || drop.format != DropFile::Format::Door32)
            return Fail("--link=door32 needs --dropfile=DOOR32.SYS");
        if (drop.commType == 0 && callerOnLine)
            return Fail("--link=door32: DOOR32.SYS says the caller is local (comm type 0), "
                        "but ONLINE is not 0");
        char text[sizeof options.link];
        if (!Door32LinkText(options.link, drop.commType, drop.handle, text, sizeof text, error,
                            sizeof error))
            return Fail(error);
        std::snprintf(options.link, sizeof options.link, "%s", text);
    }
    LinkConfig linkConfig;
    if (!ParseLinkConfig(options.link, linkConfig, error, sizeof error)) return Fail(error);
    // A descriptor the BBS never passed (or left close-on-exec) would be
    // one the door opened itself; the sysop's own terminal is no caller.
    if (callerOnLine && linkConfig.kind == LinkConfig::Kind::Fd) {
        if (!FdOpenAtStart(linkConfig.fd)) {
            std::snprintf(error, sizeof error, "descriptor %d is not open", linkConfig.fd);
            return Fail(error);
        }
        if (IsLocalTerminal(options, false, linkConfig.fd)) {
            // Then standard error is the sysop's terminal, not the caller's:
            // the refusal is shown there.
            log.SetStderrIsCallersLine(false);
            std::snprintf(error, sizeof error,
                          "descriptor %d is the local terminal, not the caller's line",
                          linkConfig.fd);
            return Fail(error);
        }
    }
    log.SetStderrIsCallersLine(StderrIsCallersLine(linkConfig, callerOnLine));
    if (options.audio == HostOptions::Audio::Wav) {
        int fd = ::open(options.audioPath, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::snprintf(error, sizeof error, "cannot create --audio=wav:%s: %s", options.audioPath,
                          std::strerror(errno));
            return Fail(error);
        }
        ::close(fd);
    }

    // The back ends of the run, owned here: main never returns from now on
    // (every end is EndProgram's std::exit), so they stay up for every exit
    // hook and observer, and Host() points into them.
    HostLayers& host = Host();
    RunLayers layers;
    layers.link = CreateLink(options);
    host.link = layers.link.get();
    if (!InstallLocalLayers(options, LinkUsesStdio(options), layers, error, sizeof error))
        return Fail(error);
    // Waiting for the caller's line never makes the sysop's keys wait.
    layers.link->WatchConsole(host.console);
    log.SetStderrIsScreen(Host().console && SameFile(2, Host().console->InputFd()));
    // A BBS running as a daemon gives socket doors no terminal: nobody sees
    // the page on this machine, only through the console service.
    if (Host().console && Host().console->InputFd() < 0) {
        char text[200];
        std::snprintf(text, sizeof text, "node %d: no local terminal%s: %s", node,
                      std::strcmp(options.local, "none") == 0 ? " (--local=none)" : "",
                      std::strcmp(options.console, "none") == 0
                          ? "nobody sees the page (--console=none)"
                          : "the page shows only through the console service");
        log.Line(DoorLog::Level::Info, text);
    }
    // The console service: the node and the caller as resolved above.
    ConsoleDoorInfo consoleInfo = DoorInfoFromArgs(options, args);
    consoleInfo.caller = caller.userName;
    const std::unique_ptr<ConsoleBackEnd> console = InstallConsoleService(options, consoleInfo);
    host.passMs = options.passMs;
    host.answerChat = options.answerChat;
    layers.ports = CreateOplPorts(options);
    host.ports = layers.ports.get();
    layers.music = CreateMusicPlayer(options, host.ports);
    host.music = layers.music.get();
    log.Started(options.link);
    RunDoor(args);
}
