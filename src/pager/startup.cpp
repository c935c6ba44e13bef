#include "pager/startup.h"

#include <cstdio>

#include "door/console.h"
#include "door/door_state.h"
#include "door/input.h"
#include "door/output.h"
#include "pager/private/pager.h"
#include "host/door_args.h"
#include "host/host.h"
#include "sound/music.h"
#include "sound/opl_detect.h"

namespace tarnix {

// Code page 437: 0xC4 is the line glyph, 0xFE the square, 0xE1 the sharp s.
const char kTitleLine1[] =
    "\xC4\xFE TARNIX v1.0\xE1"
    "eta  sysop pager for Linux BBSes, by the TARNIX crew \xFE\xC4 ";
const char kTitleLine2[] =
    "\xC4\xFE MoTH-LaMP 1.0\xE1"
    "eta HSC VERSION\xFE\xC4 ";

namespace {

// The page leaves its last random colour set on the caller's terminal (black
// on black at worst): an ANSI caller still on line gets the attribute reset
// as the door ends. A line already dropped takes nothing.
bool gColoursSent = false;

void ResetCallerColours() {
    const bool sent = gColoursSent;
    gColoursSent = false;
    if (!sent || !Door.Remote || !Door.AnsiEnabled || !Host().link) return;
    // A line that stopped taking bytes (the door ends from within a wait
    // for it) gets nothing more: the reset would only wait behind the rest.
    if (Host().link->Interrupted()) return;
    for (const char* p = "\x1b[0m"; *p; ++p)
        Host().link->Transmit(Door.ComPort, static_cast<uint8_t>(*p));
}

DoorArgs gArgs;

// The module cannot be read: the door's message, and the file's name in the
// log.
[[noreturn]] void ModuleNotFound(const char* fileName) {
    static const char kNotFound[] = "The filename you passed is NOT found...";
    ConWriteLine(kNotFound);
    char message[300];
    std::snprintf(message, sizeof message, "%s (%s)", kNotFound, fileName);
    ReportFatal(message);
    EndProgram(1, EndReason::Failure);
}


}  // namespace

void ShowUsage() {
    ConBright();
    ConWriteLine(kTitleLine1);
    ConWriteLine(kTitleLine2);
    ConDim();
    EndProgram(0, EndReason::Usage);
}

void ParseCommandLine() {
    if (!gArgs.complete) ShowUsage();
    Door.ComPort = gArgs.comPort;
    Door.Remote = gArgs.remote;
    Door.AnsiEnabled = gArgs.ansi;
}

void RunDoor(int argc, const char* const* argv) {
    DoorArgs args;
    ParseDoorArgs(argc, argv, args);
    RunDoor(args);
}

void RunDoor(const DoorArgs& args) {
    gColoursSent = false;
    gArgs = args;
    ConInit();
    DoorInit();
    Door.Remote = false;
    Door.AnsiEnabled = true;
    Door.ComPort = 0;
    SetupMore(24, 7);
    LoadCallerRecord();
    if (!OplDetect()) {
        MoveCursor(1, 2);
        SendLine("\xFE No Adlib compatible sound card present.");
        ReportFatal("No Adlib compatible sound card present.");
        EndProgram(1, EndReason::Failure);
    }
    ParseCommandLine();
    // Before the caller's line: a listen link would otherwise wait for a
    // caller only to hang up on them.
    if (!gArgs.silent && !MusicFileReadable(gArgs.module)) ModuleNotFound(gArgs.module);
    if (Door.Remote && Host().link) {
        FossilDriver* link = Host().link;
        char error[256] = {};
        // A line that waits for its caller says so on the sysop's screen;
        // the sysop's keys and the signals stay live meanwhile.
        char where[256] = {};
        const bool waits = link->AwaitsCaller(where, sizeof where);
        if (waits) {
            ConWriteLine(where);
            ConPresent();
        }
        while (!link->Open(Door.ComPort, error, sizeof error)) {
            if (!link->Interrupted()) {
                const char* message = error[0] ? error : "The caller's line cannot be opened.";
                ConWriteLine(message);
                ReportFatal(message);
                EndProgram(1, EndReason::Failure);
            }
            ActOnLinkInterrupt();
        }
        if (waits) ConClear();
    }
    if (!gArgs.silent && !MusicPlayFile(gArgs.module)) ModuleNotFound(gArgs.module);
    // From the first colour sent on, the caller gets the reset at the end.
    gColoursSent = true;
    static bool resetHooked = false;
    if (!resetHooked) {
        AddExitHook(ResetCallerColours);
        resetHooked = true;
    }
    MoveCursor(1, 1);
    SetFore(2);
    SendLine("PaGiNG SySoP Please WaiT , PReSS ENTER To ABoRT CHAT");
    RunPager();
    MusicStop();
    EndProgram(0, LastPageEnd());
}

}  // namespace tarnix
