// tarnix_term_probe: the real terminal host under test, without the door.
// Draws every code page 437 byte on the console screen, byte b at row
// 2 + b / 16, column 1 + 3 * (b % 16) (0-based) in attribute
// (b & 0x0F) | ((b >> 4) & 7) << 4, then shows each key event the host
// decodes on row 20 as "N=<count> K:<kind>,<code hex>" (kind 0 Char,
// 1 Extended, 2 Break) and each signal on row 21 as "S:<n>".
// Keys: q ends (code 0), s runs $PROBE_SHELL (default /bin/sh) through the
// host's shell, a aborts (the crash path), w writes a full screen again.
// Host options (--local=...) as tarnix takes them.
#include <cstdio>
#include <cstdlib>

#include "door/console.h"
#include "host/host.h"
#include "platform/host_setup.h"

using namespace tarnix;

namespace {

void DrawChart() {
    ConAttr(0x0F);
    ConGoto(1, 1);
    ConWrite("TARNIX term probe");
    for (int b = 0; b < 256; ++b) {
        ConGoto(1 + 3 * (b % 16), 3 + b / 16);
        ConAttr(static_cast<uint8_t>((b & 0x0F) | (((b >> 4) & 7) << 4)));
        // Through the cell directly: ConWriteChar acts on CR, LF, BS, BEL.
        const_cast<ScreenImage&>(ConScreen()).cells[2 + b / 16][3 * (b % 16)] =
            ScreenCell{static_cast<uint8_t>(b), ConGetAttr()};
    }
    ConAttr(7);
    ConGoto(1, 20);
    ConWrite("N=0");
    ConPresent();
}

void ShowRow(int row, const char* text) {
    ConAttr(7);
    ConGoto(1, row);
    ConClearEol();
    ConWrite(text);
}

}  // namespace

int main(int argc, char** argv) {
    HostOptions options;
    int first = 1;
    RunLayers layers;  // kept to the end: every way out is EndProgram
    if (!StartHost(argc, argv, "term_probe", false, options, first, layers)) return 1;
    HostLayers& host = Host();
    ConInit();
    ConClear();  // the whole chart is the probe's, cells written directly included
    DrawChart();
    int count = 0;
    for (;;) {
        KeyEvent key;
        while (host.console->PollKey(key)) {
            ++count;
            char line[64];
            std::snprintf(line, sizeof line, "N=%d K:%d,%02X", count, static_cast<int>(key.kind),
                          key.code);
            ShowRow(20, line);
            if (key.kind == KeyEvent::Char && key.code == 'q') {
                ConPresent();
                EndProgram(0, EndReason::None);
            }
            if (key.kind == KeyEvent::Char && key.code == 's') {
                const char* shell = std::getenv("PROBE_SHELL");
                host.shell->Run(shell ? shell : "/bin/sh");
                ShowRow(22, "shell done");
            }
            if (key.kind == KeyEvent::Char && key.code == 'a') std::abort();
            if (key.kind == KeyEvent::Char && key.code == 'w') DrawChart();
        }
        HostSignal sig = host.waiter->TakeSignal();
        if (sig != HostSignal::None) {
            char line[32];
            std::snprintf(line, sizeof line, "S:%d", static_cast<int>(sig));
            ShowRow(21, line);
            ConPresent();
            EndProgram(100 + static_cast<int>(sig), EndReason::Signal);
        }
        ConPresent();
        host.waiter->Wait(1000, false);
    }
}
