// The local console on a real terminal: the tarnix binary and the terminal
// probe (the real terminal host without the door) in a pseudo-terminal,
// read back through a terminal emulator.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/cp437.h"
#include "support/pty_harness.h"
#include "e2e/e2e_util.h"

namespace tarnix::test {
namespace {

const char* ProbeBin() {
#ifdef TARNIX_TERM_PROBE
    return TARNIX_TERM_PROBE;
#else
    return std::getenv("TARNIX_TERM_PROBE");
#endif
}

#define REQUIRE_PROBE()                                                   \
    do {                                                                  \
        if (!ProbeBin()) GTEST_SKIP() << "tarnix_term_probe not built";    \
    } while (0)

std::string Utf8(uint32_t cp) {
    char buf[4];
    return std::string(buf, static_cast<size_t>(EncodeUtf8(cp, buf)));
}

// Host options that need no sound device.
const std::vector<std::string> kQuietHost = {"--opl=emu", "--audio=null"};

SpawnOptions Probe(std::vector<std::string> args = {}, std::vector<std::string> env = {}) {
    SpawnOptions o;
    o.program = ProbeBin();
    o.args = std::move(args);
    o.env = std::move(env);
    return o;
}

// The probe's chart is up once its key counter shows.
bool ProbeReady(PtyProcess& p) { return p.WaitForRowText(19, "N=0"); }

void ExpectTerminalGivenBack(const PtyProcess& p) {
    std::string diff;
    EXPECT_TRUE(p.TermiosUnchanged(&diff)) << diff;
    EXPECT_EQ(p.SttyG(), p.SttyGAtStart());
    EXPECT_FALSE(p.UsedAlternateScreen());
}

TEST(ConsoleE2E, UsageScreenInHighIntensityAndTerminalGivenBack) {
    PtyProcess p;
    SpawnOptions o;
    o.args = kQuietHost;
    ASSERT_TRUE(p.Start(o)) << p.Error();
    ExitResult r = p.WaitExit();
    ASSERT_TRUE(r.exited) << r.Describe() << p.Dump();
    EXPECT_EQ(r.code, 0);
    int row = -1, col = -1;
    ASSERT_TRUE(p.Screen().Find(Utf8(0x2500) + Utf8(0x25A0) + " TARNIX v1.0" + Utf8(0xDF) + "eta",
                                &row, &col))
        << p.Dump();
    EXPECT_EQ(col, 0);
    std::string first = p.RowText(row);
    EXPECT_EQ(first.substr(first.size() - std::string(" " + Utf8(0x25A0) + Utf8(0x2500)).size()),
              " " + Utf8(0x25A0) + Utf8(0x2500));
    EXPECT_EQ(p.RowText(row + 1), Utf8(0x2500) + Utf8(0x25A0) + " MoTH-LaMP 1.0" + Utf8(0xDF) +
                                      "eta HSC VERSION" + Utf8(0x25A0) + Utf8(0x2500));
    // Both lines in high intensity, every glyph of them.
    for (int r2 = row; r2 <= row + 1; ++r2) {
        std::string cp = p.RowCp437(r2);
        for (int c = 0; c < 80; ++c)
            if (cp[static_cast<size_t>(c)] != ' ') {
                EXPECT_TRUE(p.Bright(r2, c)) << "row " << r2 << " col " << c;
            }
    }
    // Nothing scrolled away; the cursor ends on the next free row.
    EXPECT_EQ(row, 0);
    EXPECT_EQ(p.CursorRow(), row + 2);
    EXPECT_EQ(p.CursorCol(), 0);
    ExpectTerminalGivenBack(p);
}

class ProbeColours : public ::testing::TestWithParam<const char*> {};

// Every byte shows its code page 437 glyph in its attribute, with 16
// colours and with 8 colours plus bold.
TEST_P(ProbeColours, AllGlyphsInTheirColours) {
    REQUIRE_PROBE();
    PtyProcess p;
    ASSERT_TRUE(p.Start(Probe({}, {std::string("TERM=") + GetParam()}))) << p.Error();
    ASSERT_TRUE(ProbeReady(p)) << p.Dump();
    p.WithScreen([](const VtScreen& s) {
        for (int b = 0; b < 256; ++b) {
            int row = 2 + b / 16, col = 3 * (b % 16);
            VtCell cell = s.Cell(row, col);
            EXPECT_EQ(cell.ch, kCp437ToUnicode[b]) << "byte " << b;
            uint8_t attr = static_cast<uint8_t>((b & 0x0F) | (((b >> 4) & 7) << 4));
            EXPECT_EQ(static_cast<int>(s.PcAttr(row, col)), attr) << "byte " << b;
        }
    });
    EXPECT_EQ(p.RowText(0), "TARNIX term probe");
    EXPECT_TRUE(p.Bright(0, 0));
    // Glyphs only: no control byte reached the terminal except ESC, CR, LF
    // and the character-set shift that some terminals' attribute reset
    // carries (SI in the sgr0 of linux, screen and tmux).
    std::string raw = p.Raw();
    for (unsigned char ch : raw)
        if (ch < 0x20 && ch != 0x1B && ch != '\r' && ch != '\n' && ch != '\b' && ch != 0x0F)
            ADD_FAILURE() << "control byte " << static_cast<int>(ch) << " sent";
    ASSERT_TRUE(p.Send("q"));
    ExitResult r = p.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 0) << r.Describe();
    ExpectTerminalGivenBack(p);
}

// The Linux console, tmux and screen besides xterm.
INSTANTIATE_TEST_SUITE_P(Terminals, ProbeColours,
                         ::testing::Values("xterm-256color", "xterm", "linux", "tmux-256color",
                                           "screen"));

// A terminal that cannot show the glyphs (the sysop says so: without a
// locale the door would ask the terminal, and this one takes UTF-8) gets
// plain ASCII stand-ins, never 8-bit bytes or controls.
TEST(ConsoleE2E, AsciiStandInsOutsideUtf8) {
    REQUIRE_PROBE();
    PtyProcess p;
    ASSERT_TRUE(p.Start(Probe({"--charset=ascii"}, {"LC_ALL=C"}))) << p.Error();
    ASSERT_TRUE(ProbeReady(p)) << p.Dump();
    std::string raw = p.Raw();
    for (unsigned char ch : raw)
        if (ch >= 0x80 || (ch < 0x20 && ch != 0x1B && ch != '\r' && ch != '\n'))
            ADD_FAILURE() << "byte " << static_cast<int>(ch) << " sent";
    p.WithScreen([](const VtScreen& s) {
        for (int b = 0x20; b < 0x7F; ++b)
            EXPECT_EQ(s.Cell(2 + b / 16, 3 * (b % 16)).ch, static_cast<uint32_t>(b)) << b;
        EXPECT_EQ(s.Cell(2 + 0xC4 / 16, 3 * (0xC4 % 16)).ch, static_cast<uint32_t>('-'));
        EXPECT_EQ(s.Cell(2 + 0xB3 / 16, 3 * (0xB3 % 16)).ch, static_cast<uint32_t>('|'));
    });
    ASSERT_TRUE(p.Send("q"));
    ExitResult r = p.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 0) << r.Describe();
    ExpectTerminalGivenBack(p);
}

TEST(ConsoleE2E, TerminalKeySequencesBecomePcKeys) {
    REQUIRE_PROBE();
    PtyProcess p;
    ASSERT_TRUE(p.Start(Probe())) << p.Error();
    ASSERT_TRUE(ProbeReady(p)) << p.Dump();
    struct {
        std::string send;
        const char* shows;
    } cases[] = {
        {keys::Alt('c'), "K:1,2E"},   {keys::Alt('h'), "K:1,23"},   {keys::Alt('j'), "K:1,24"},
        {keys::Alt('C'), "K:1,2E"},   {keys::F(1), "K:1,3B"},       {"\x1b[11~", "K:1,3B"},
        {"\x1b[[A", "K:1,3B"},        {keys::F(10), "K:1,44"},      {keys::kUp, "K:1,48"},
        {keys::kDown, "K:1,50"},      {keys::kLeft, "K:1,4B"},      {keys::kRight, "K:1,4D"},
        {keys::kUpSs3, "K:1,48"},     {keys::kDownSs3, "K:1,50"},   {keys::kLeftSs3, "K:1,4B"},
        {keys::kRightSs3, "K:1,4D"},  {keys::kHome, "K:1,47"},      {keys::kPgDn, "K:1,51"},
        {keys::kEsc, "K:0,1B"},       {keys::kEnter, "K:0,0D"},     {keys::kBackspace, "K:0,08"},
        {keys::kCtrlC, "K:2,00"},     {"x", "K:0,78"},              {Utf8(0x25A0), "K:0,FE"},
    };
    int n = 0;
    for (const auto& c : cases) {
        ++n;
        ASSERT_TRUE(p.Send(c.send));
        std::string want = "N=" + std::to_string(n) + " " + c.shows;
        EXPECT_TRUE(p.WaitForRowText(19, want)) << "want " << want << "\n" << p.Dump();
        if (p.RowText(19).rfind("N=" + std::to_string(n) + " ", 0) != 0) break;  // out of step
    }
    ASSERT_TRUE(p.Send("q"));
    ExitResult r = p.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 0) << r.Describe();
    ExpectTerminalGivenBack(p);
}

TEST(ConsoleE2E, SignalsEndThroughTheWaiterAndGiveTheTerminalBack) {
    REQUIRE_PROBE();
    struct {
        int sig;
        int code;  // 100 + HostSignal
    } cases[] = {{SIGHUP, 101}, {SIGTERM, 102}, {SIGINT, 103}};
    for (const auto& c : cases) {
        PtyProcess p;
        ASSERT_TRUE(p.Start(Probe())) << p.Error();
        ASSERT_TRUE(ProbeReady(p)) << p.Dump();
        ASSERT_TRUE(p.Kill(c.sig));
        ExitResult r = p.WaitExit();
        EXPECT_TRUE(r.exited && r.code == c.code) << strsignal(c.sig) << ": " << r.Describe();
        ExpectTerminalGivenBack(p);
    }
}

TEST(ConsoleE2E, CrashGivesTheTerminalBack) {
    REQUIRE_PROBE();
    PtyProcess p;
    ASSERT_TRUE(p.Start(Probe())) << p.Error();
    ASSERT_TRUE(ProbeReady(p)) << p.Dump();
    std::string diff;
    EXPECT_FALSE(p.TermiosUnchanged(&diff)) << "raw mode expected while running";
    ASSERT_TRUE(p.Send("a"));
    ExitResult r = p.WaitExit();
    EXPECT_EQ(r.signal, SIGABRT) << r.Describe();
    ExpectTerminalGivenBack(p);
}

TEST(ConsoleE2E, ShellGetsTheTerminalInItsOwnModeAndTheScreenComesBack) {
    REQUIRE_PROBE();
    PtyProcess p;
    ASSERT_TRUE(p.Start(Probe({}, {"PROBE_SHELL=/bin/sh", "PS1=SH> ", "ENV="}))) << p.Error();
    ASSERT_TRUE(ProbeReady(p)) << p.Dump();
    ASSERT_TRUE(p.Send("s"));
    ASSERT_TRUE(p.WaitForText("SH> ")) << p.Dump();
    // In the shell the terminal is as it was before the program started.
    ASSERT_TRUE(p.Send("[ \"$(stty -g)\" = '" + p.SttyGAtStart() +
                       "' ] && echo SAME\"\"MODE || echo OTHER\"\"MODE\r"));
    EXPECT_TRUE(p.WaitFor([](const VtScreen& s) { return s.Find("SAMEMODE") || s.Find("OTHERMODE"); }))
        << p.Dump();
    EXPECT_TRUE(p.Screen().Find("SAMEMODE")) << p.Dump();
    ASSERT_TRUE(p.Send("exit\r"));
    // Back in the program: raw again and the whole screen drawn anew.
    ASSERT_TRUE(p.WaitForRowText(21, "shell done")) << p.Dump();
    EXPECT_TRUE(p.WaitForRowText(0, "TARNIX term probe")) << p.Dump();
    EXPECT_EQ(p.Cell(2 + 1, 3 * 0).ch, kCp437ToUnicode[16]);
    ASSERT_TRUE(p.Send(keys::Alt('c')));
    EXPECT_TRUE(p.WaitForRowText(19, "K:1,2E")) << p.Dump();
    ASSERT_TRUE(p.Send("q"));
    ExitResult r = p.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 0) << r.Describe();
    ExpectTerminalGivenBack(p);
}

TEST(ConsoleE2E, NothingOutsideTheDoorScreenIsTouched) {
    REQUIRE_PROBE();
    PtyProcess p;
    SpawnOptions o;
    o.program = "/bin/sh";
    o.rows = 30;
    o.cols = 100;
    o.args = {"-c", std::string("printf '\\033[28;1HBELOW-THE-DOOR\\033[1;90HRIGHT'; exec '") +
                        ProbeBin() + "'"};
    ASSERT_TRUE(p.Start(o)) << p.Error();
    ASSERT_TRUE(ProbeReady(p)) << p.Dump();
    EXPECT_TRUE(p.Screen().Find("BELOW-THE-DOOR"));
    EXPECT_NE(p.RowText(0).find("RIGHT"), std::string::npos) << p.Dump();
    ASSERT_TRUE(p.Send("q"));
    ExitResult r = p.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 0) << r.Describe();
    // The last screen stays readable after the end.
    EXPECT_TRUE(p.Screen().Find("TARNIX term probe")) << p.Dump();
    EXPECT_TRUE(p.Screen().Find("RIGHT")) << p.Dump();
    // The cursor goes right below the door's 25 rows.
    EXPECT_EQ(p.CursorRow(), 25);
}

TEST(ConsoleE2E, SmallTerminalShowsWhatFits) {
    REQUIRE_PROBE();
    PtyProcess p;
    SpawnOptions o = Probe();
    o.rows = 10;
    o.cols = 40;
    ASSERT_TRUE(p.Start(o)) << p.Error();
    ASSERT_TRUE(p.WaitForRowText(0, "TARNIX term probe")) << p.Dump();
    // Row 2 holds bytes 0-13 (columns 0-39), never wrapped into row 3.
    EXPECT_TRUE(p.WaitFor([](const VtScreen& s) { return s.Cell(2, 39).ch == kCp437ToUnicode[13]; }))
        << p.Dump();
    // The rows below may still be on their way.
    EXPECT_TRUE(p.WaitFor([](const VtScreen& s) {
        return s.Cell(3, 0).ch == kCp437ToUnicode[16] && s.Cell(9, 0).ch == kCp437ToUnicode[7 * 16];
    })) << p.Dump();
    // Grown back to full size: drawn in full.
    p.Resize(25, 80);
    ASSERT_TRUE(p.Send("w"));
    EXPECT_TRUE(p.WaitFor([](const VtScreen& s) { return s.Cell(17, 45).ch == kCp437ToUnicode[255]; }))
        << p.Dump();
    ASSERT_TRUE(p.Send("q"));
    ExitResult r = p.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 0) << r.Describe();
    ExpectTerminalGivenBack(p);
}

// --local=DEVICE: the screen and the keys on another terminal; the one the
// program was started on gets nothing.
TEST(ConsoleE2E, LocalDeviceTakesScreenAndKeys) {
    REQUIRE_PROBE();
    SparePty local;
    ASSERT_TRUE(local.Open());
    PtyProcess p;
    ASSERT_TRUE(p.Start(Probe({"--local=" + local.SlavePath()}))) << p.Error();
    ASSERT_TRUE(local.WaitForRowText(19, "N=0")) << local.Dump();
    ASSERT_TRUE(local.Send(keys::Alt('h')));
    EXPECT_TRUE(local.WaitForRowText(19, "N=1 K:1,23")) << local.Dump();
    ASSERT_TRUE(local.Send("q"));
    ExitResult r = p.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 0) << r.Describe();
    EXPECT_EQ(p.RawSize(), 0u);
    std::string diff;
    EXPECT_TRUE(local.TermiosUnchanged(&diff)) << diff;
    ExpectTerminalGivenBack(p);
}

TEST(ConsoleE2E, HeadlessDrawsNothing) {
    REQUIRE_PROBE();
    PtyProcess p;
    ASSERT_TRUE(p.Start(Probe({"--local=none"}))) << p.Error();
    ASSERT_TRUE(p.WaitQuiet(300));
    ASSERT_TRUE(p.Kill(SIGTERM));
    ExitResult r = p.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 102) << r.Describe();
    EXPECT_EQ(p.RawSize(), 0u) << p.Raw();
    ExpectTerminalGivenBack(p);
}

TEST(ConsoleE2E, PageAnsweredByEnterAndEndedBySignalGiveTheTerminalBack) {
    struct {
        const char* name;
        bool enter;
        int sig;
    } cases[] = {{"Enter", true, 0}, {"SIGTERM", false, SIGTERM}, {"SIGHUP", false, SIGHUP}};
    for (const auto& c : cases) {
        PtyProcess p;
        SpawnOptions o;
        o.args = kQuietHost;
        for (const char* a : {"1", "0", "1", "none.hsc", "YES"}) o.args.push_back(a);
        ASSERT_TRUE(p.Start(o)) << p.Error();
        ASSERT_TRUE(p.WaitForText("PaGiNG SySoP")) << c.name << "\n" << p.Dump();
        if (c.enter) {
            ASSERT_TRUE(p.Send(keys::kEnter));
        } else {
            ASSERT_TRUE(p.Kill(c.sig));
        }
        ExitResult r = p.WaitExit();
        EXPECT_TRUE(r.exited) << c.name << ": " << r.Describe();
        if (c.enter) {
            EXPECT_EQ(r.code, 55);
        }
        ExpectTerminalGivenBack(p);
    }
}

}  // namespace
}  // namespace tarnix::test

namespace tarnix::test::e2e {
namespace {

// A terminal that grows while nothing on the door's screen changes (a page
// of long passes): the resize itself has the screen drawn in full.
TEST(ConsoleE2E, GrownTerminalIsDrawnAgainWithoutAChange) {
    PtyProcess p;
    SpawnOptions o;
    o.args = {"--audio=null", "--pass-ms=1000", "1", "0", "1", BundledModule()};
    o.rows = 10;
    o.cols = 40;
    ASSERT_TRUE(p.Start(o)) << p.Error();
    ASSERT_TRUE(p.WaitForRowText(1, "PaGiNG :")) << p.Dump();
    EXPECT_FALSE(p.Screen().Find("Time left"));
    p.Resize(25, 80);
    EXPECT_TRUE(p.WaitForRowText(24, "Time left: ", 5000)) << p.Dump();
    EXPECT_TRUE(p.Screen().Find("SySoP PreSS EnTeR To CHaT")) << p.Dump();
    ASSERT_TRUE(p.Send("\r"));
    ExitResult r = p.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 55) << r.Describe();
    ExpectTerminalGivenBack(p);
}

}  // namespace
}  // namespace tarnix::test::e2e
