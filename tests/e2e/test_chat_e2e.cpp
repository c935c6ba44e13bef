// The sysop chat on the real binary, opened by Alt-C waiting as the page
// begins: the split screen for an ANSI caller, the line chat otherwise;
// both screens compared, and the caller's bytes kept off the sysop's
// terminal.
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#include "support/pty_harness.h"

namespace tarnix::test::e2e {
namespace {

const char* kHelpLine = "Press Ctrl + R to re-draw screen and Ctrl + W to clear your screen";

// Rows of the split screen, 0-based.
constexpr int kHeaderRow = 0;
constexpr int kSysopFirst = 1;
constexpr int kSeparatorRow = 11;
constexpr int kCallerFirst = 12;
constexpr int kHelpRow = 22;

struct ChatRun {
    TempDir dir;
    PtyProcess door;
    std::unique_ptr<CallerScreen> caller;

    // The door with an online caller and Alt-C typed ahead, and optionally
    // more keys after it.
    bool Start(bool ansi, std::vector<std::string> host = {}, std::vector<std::string> env = {},
               const std::string& moreTypeAhead = "") {
        int childEnd = -1;
        caller = CallerScreen::SocketPair(childEnd);
        if (!caller) return false;
        return Launch(door, Door(true, ansi, std::move(host), std::move(env)), childEnd, dir,
                      keys::Alt('c') + moreTypeAhead);
    }
};

bool BothShowRow(ChatRun& c, int row, const std::string& text) {
    return c.door.WaitForRowText(row, text) && c.caller->WaitForRowText(row, text);
}

void ExpectRowAttr(const VtSession& s, int row, int col, int count, int attr, const char* who) {
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(static_cast<int>(s.PcAttr(row, col + i)), attr)
            << who << " row " << row << " col " << col + i;
}

TEST(SplitChatE2E, BothSidesTypeInTheirWindowsAndTheSysopsEscEndsIt) {
    ChatRun c;
    ASSERT_TRUE(c.Start(true, {"--pass-ms=20"})) << c.door.Error();
    ASSERT_TRUE(BothShowRow(c, kHelpRow, kHelpLine)) << c.door.Dump() << c.caller->Dump();
    for (VtSession* s : {static_cast<VtSession*>(&c.door), static_cast<VtSession*>(c.caller.get())}) {
        const char* who = s == &c.door ? "local" : "caller";
        SCOPED_TRACE(who);
        // The caller's terminal is an xterm-like one, where ESC [2J leaves
        // the cursor where it stood; the header row, drawn right after the
        // clearing without a cursor move, is compared locally only.
        if (s == &c.door) ExpectRowAttr(*s, kHeaderRow, 0, 80, 0x1F, "header");
        ExpectRowAttr(*s, kSeparatorRow, 0, 80, 0x1F, "separator");
        ExpectRowAttr(*s, kHelpRow, 0, 66, 0x1E, "help");
    }
    // The status area stays on the local screen, below the chat.
    EXPECT_TRUE(c.door.WaitForRowText(24, "Time left: ")) << c.door.Dump();
    EXPECT_FALSE(c.caller->Screen().Find("Time left")) << c.caller->Dump();

    // Each side types in its own window, in its own colour.
    ASSERT_TRUE(c.door.Send("Hello from the sysop"));
    ASSERT_TRUE(BothShowRow(c, kSysopFirst, "Hello from the sysop")) << c.door.Dump();
    ASSERT_TRUE(c.caller->Send("Hi sysop\rsecond line"));
    ASSERT_TRUE(BothShowRow(c, kCallerFirst + 1, "second line")) << c.caller->Dump();
    EXPECT_EQ(c.door.RowText(kCallerFirst), "Hi sysop");
    EXPECT_EQ(c.caller->RowText(kCallerFirst), "Hi sysop");
    for (VtSession* s : {static_cast<VtSession*>(&c.door), static_cast<VtSession*>(c.caller.get())}) {
        ExpectRowAttr(*s, kSysopFirst, 0, 20, 0x0E, "sysop's text");
        ExpectRowAttr(*s, kCallerFirst, 0, 8, 0x03, "caller's text");
    }

    // A word that crosses column 80 is carried to the next row.
    std::string line(74, 'w');
    ASSERT_TRUE(c.caller->Send("\r" + line + " carry"));
    ASSERT_TRUE(BothShowRow(c, kCallerFirst + 3, "carry")) << c.caller->Dump();
    EXPECT_EQ(c.door.RowText(kCallerFirst + 2), line);
    EXPECT_EQ(c.caller->RowText(kCallerFirst + 2), line);
    EXPECT_EQ(c.caller->RowText(kCallerFirst + 3), "carry");
    ASSERT_TRUE(c.door.Send("\r" + std::string(70, 's') + " sysop-word"));
    ASSERT_TRUE(BothShowRow(c, kSysopFirst + 2, "sysop-word")) << c.door.Dump();
    EXPECT_EQ(c.caller->RowText(kSysopFirst + 1), std::string(70, 's'));

    // The caller's ESC is no end: the caller goes on typing.
    ASSERT_TRUE(c.caller->Send(std::string(keys::kEsc) + " still here"));
    ASSERT_TRUE(BothShowRow(c, kCallerFirst + 3, "carry still here")) << c.caller->Dump();

    // The caller's Ctrl-R draws both screens again, the same picture.
    c.caller->WaitQuiet(200);
    c.door.WaitQuiet(200);
    std::vector<std::string> callerBefore, localBefore;
    for (int r = 0; r < 23; ++r) {
        callerBefore.push_back(c.caller->RowText(r));
        localBefore.push_back(c.door.RowText(r));
    }
    size_t rawBefore = c.caller->RawSize();
    ASSERT_TRUE(c.caller->Send("\x12"));
    ASSERT_TRUE(WaitUntil([&] { return c.caller->Raw().find("\x1b[2J", rawBefore) != std::string::npos; },
                          5000))
        << "no redraw came";
    c.caller->WaitQuiet(300);
    c.door.WaitQuiet(300);
    for (int r = 0; r < 23; ++r) {
        EXPECT_EQ(c.caller->RowText(r), callerBefore[static_cast<size_t>(r)]) << "caller row " << r;
        EXPECT_EQ(c.door.RowText(r), localBefore[static_cast<size_t>(r)]) << "local row " << r;
    }
    // Typing goes on at the caller's typing position.
    ASSERT_TRUE(c.caller->Send("!"));
    ASSERT_TRUE(BothShowRow(c, kCallerFirst + 3, "carry still here!")) << c.caller->Dump();

    // The sysop's ESC ends the chat; the page resumes on a cleared screen.
    ASSERT_TRUE(c.door.Send(keys::kEsc));
    ASSERT_TRUE(c.door.WaitForText("Chat mode ended.")) << c.door.Dump();
    ASSERT_TRUE(c.caller->WaitForText("Chat mode ended.")) << c.caller->Dump();
    EXPECT_FALSE(c.caller->Screen().Find(kHelpLine));
    EXPECT_FALSE(c.door.Screen().Find("PaGiNG")) << c.door.Dump();
    // Paging goes on: a colour sequence per pass keeps reaching the caller.
    size_t after = c.caller->RawSize();
    EXPECT_TRUE(WaitUntil([&] { return c.caller->RawSize() > after + 50; }, 5000));
    ASSERT_TRUE(c.door.Running());
    ASSERT_TRUE(c.door.Send(keys::kEnter));
    ExitResult r = c.door.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 55) << r.Describe() << c.door.Dump();
    ExpectTerminalGivenBack(c.door);
}

// The split screen as an xterm-like caller terminal shows it: the header on
// the first row and no blue bar left inside either window. (ESC [2J alone
// homes the cursor on ANSI-BBS terminals only; elsewhere the header lands
// on whatever row the cursor stood.)
TEST(SplitChatE2E, CallersScreenHasTheHeaderOnTopAndCleanWindows) {
    ChatRun c;
    ASSERT_TRUE(c.Start(true)) << c.door.Error();
    ASSERT_TRUE(BothShowRow(c, kHelpRow, kHelpLine)) << c.caller->Dump();
    c.caller->WaitQuiet(200);
    c.caller->WithScreen([](const VtScreen& s) {
        EXPECT_EQ(s.PcAttr(kHeaderRow, 0), 0x1F) << s.Dump();
        for (int r = kSysopFirst; r <= kCallerFirst + 9; ++r) {
            if (r == kSeparatorRow) continue;
            EXPECT_EQ(s.PcAttr(r, 40) & 0x70, 0) << "blue in row " << r << "\n" << s.Dump();
        }
    });
    ASSERT_TRUE(c.caller->Send("\x12"));
    c.caller->WaitQuiet(300);
    c.caller->WithScreen([](const VtScreen& s) {
        EXPECT_EQ(s.PcAttr(kHeaderRow, 0), 0x1F) << "after Ctrl-R\n" << s.Dump();
        for (int r = kSysopFirst; r <= kCallerFirst + 9; ++r) {
            if (r == kSeparatorRow) continue;
            EXPECT_EQ(s.PcAttr(r, 40) & 0x70, 0) << "after Ctrl-R, blue in row " << r;
        }
    });
    c.door.Kill(SIGTERM);
    ExitResult r = c.door.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 0) << r.Describe();
}

// Whatever the caller sends, the sysop's terminal only ever shows glyphs:
// escape sequences, OSC titles, C1 controls and bells from the caller end
// up as text in the caller's window and nothing else on the local screen
// changes.
TEST(SplitChatE2E, CallersControlBytesNeverDriveTheLocalTerminal) {
    ChatRun c;
    ASSERT_TRUE(c.Start(true)) << c.door.Error();
    ASSERT_TRUE(BothShowRow(c, kHelpRow, kHelpLine)) << c.door.Dump();
    ASSERT_TRUE(c.door.Send("sysop text"));
    ASSERT_TRUE(c.door.WaitForRowText(kSysopFirst, "sysop text")) << c.door.Dump();
    c.door.WaitQuiet(200);
    // Rows 1-23; the status area below may change with the clock.
    std::vector<std::string> before;
    for (int r = 0; r < 23; ++r) before.push_back(c.door.RowText(r));
    int bells = 0;
    c.door.WithScreen([&](const VtScreen& s) { bells = s.BellCount(); });
    size_t rawAt = c.door.RawSize();

    std::string hostile =
        "\x1b[2J\x1b[H\x1b]0;title\x07\x9b"
        "2J\x9d"
        "0;t\x9c\x1b"
        "c\x1b[?1049h\x90q\x1b\\\x07\x0e\x0f\x85\x8d\x1b[31mRED";
    ASSERT_TRUE(c.caller->Send(hostile + "END"));
    ASSERT_TRUE(c.door.WaitFor([](const VtScreen& s) {
        for (int r = kCallerFirst; r <= kCallerFirst + 9; ++r)
            if (s.RowText(r).find("END") != std::string::npos) return true;
        return false;
    })) << c.door.Dump();
    c.door.WaitQuiet(200);
    // Printable bytes of it show as their glyphs in the caller's window:
    // what follows each ESC ("[2J"), the C1 bytes as code page 437 glyphs.
    std::string window;
    for (int r = kCallerFirst; r <= kCallerFirst + 9; ++r) window += c.door.RowText(r);
    EXPECT_NE(window.find("[2J[H]0;title" + Glyph(0x9B) + "2J" + Glyph(0x9D) + "0;t" + Glyph(0x9C)),
              std::string::npos)
        << c.door.Dump();
    EXPECT_NE(window.find("[31mREDEND"), std::string::npos) << c.door.Dump();
    // Everything else is as it was.
    for (int r = 0; r < 23; ++r) {
        if (r >= kCallerFirst && r <= kCallerFirst + 9) continue;
        EXPECT_EQ(c.door.RowText(r), before[static_cast<size_t>(r)]) << "row " << r;
    }
    ExpectRowAttr(c.door, kHeaderRow, 0, 80, 0x1F, "header");
    ExpectRowAttr(c.door, kSysopFirst, 0, 10, 0x0E, "sysop's text");
    EXPECT_EQ(c.door.RowText(23).rfind(", From ", 0), 0u);
    EXPECT_EQ(c.door.RowText(24).rfind("Time left: ", 0), 0u);
    EXPECT_FALSE(c.door.UsedAlternateScreen());
    c.door.WithScreen([&](const VtScreen& s) { EXPECT_EQ(s.BellCount(), bells); });
    // Not a byte of the caller's controls went to the sysop's terminal.
    std::string sent = c.door.Raw().substr(rawAt);
    for (const char* bad : {"\x1b]", "\x1b[2J", "\x1b" "c", "\x07", "\x0e", "\x1b[?1049h"})
        EXPECT_EQ(sent.find(bad), std::string::npos) << testing::PrintToString(std::string(bad));

    ASSERT_TRUE(c.door.Send(keys::kEsc));
    ASSERT_TRUE(c.door.WaitForText("Chat mode ended.")) << c.door.Dump();
    ASSERT_TRUE(c.caller->Send(keys::kEnter));
    ExitResult r = c.door.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 0) << r.Describe() << c.door.Dump();
    ExpectTerminalGivenBack(c.door);
}

// The line chat for a caller without ANSI: the greeting on both screens,
// typing from either side on both, and no escape sequence ever sent to the
// caller but the clearing of the screen.
TEST(LineChatE2E, PlainCallerChatsLineByLine) {
    ChatRun c;
    ASSERT_TRUE(c.Start(false)) << c.door.Error();
    for (const char* text : {"SysOp entering chat mode...", "Hi there,  this is your Sysop."}) {
        EXPECT_TRUE(c.door.WaitForText(text)) << c.door.Dump();
        EXPECT_TRUE(c.caller->WaitForText(text)) << c.caller->Dump();
    }
    ASSERT_TRUE(c.door.Send("from the sysop\r"));
    ASSERT_TRUE(c.caller->WaitForText("from the sysop")) << c.caller->Dump();
    EXPECT_TRUE(c.door.WaitForText("from the sysop")) << c.door.Dump();
    ASSERT_TRUE(c.caller->Send("from the caller\x1b typed on\r"));
    ASSERT_TRUE(c.door.WaitForText("from the caller typed on")) << c.door.Dump();
    EXPECT_TRUE(c.caller->WaitForText("from the caller typed on")) << c.caller->Dump();
    ASSERT_TRUE(c.door.Send(keys::kEsc));
    ASSERT_TRUE(c.caller->WaitForText("Chat mode ended.")) << c.caller->Dump();
    ASSERT_TRUE(c.door.WaitForText("Chat mode ended.")) << c.door.Dump();
    ASSERT_TRUE(c.caller->Send(keys::kEnter));
    ExitResult r = c.door.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 0) << r.Describe() << c.door.Dump();
    c.caller->WaitClosed(2000);
    std::string raw = c.caller->Raw();
    std::string rest = raw;
    for (size_t at; (at = rest.find("\x1b[2J")) != std::string::npos;) rest.erase(at, 4);
    EXPECT_EQ(rest.find('\x1b'), std::string::npos) << testing::PrintToString(raw);
    ExpectTerminalGivenBack(c.door);
}

// The hot keys stay live in the line chat: Alt-J runs the shell and comes
// back into the chat, Alt-H hangs up from inside it.
TEST(LineChatE2E, ShellAndHangUpKeysWorkInTheLineChat) {
    ChatRun c;
    ASSERT_TRUE(c.dir.Write("shell.sh", "#!/bin/sh\necho LINE-CHAT-SHELL\n", 0755));
    ASSERT_TRUE(c.Start(false, {}, {"COMSPEC=" + c.dir.File("shell.sh")})) << c.door.Error();
    ASSERT_TRUE(c.caller->WaitForText("Hi there,  this is your Sysop.")) << c.caller->Dump();
    ASSERT_TRUE(c.door.Send("before "));
    ASSERT_TRUE(c.caller->WaitForText("before")) << c.caller->Dump();
    ASSERT_TRUE(c.door.Send(keys::Alt('j')));
    ASSERT_TRUE(c.door.WaitForText("Sysop has returned, thank you for waiting.")) << c.door.Dump();
    EXPECT_TRUE(c.caller->WaitForText("Sysop has returned, thank you for waiting."))
        << c.caller->Dump();
    EXPECT_TRUE(c.caller->Screen().Find("Sysop is jumping to DOS, please waits..."))
        << c.caller->Dump();
    // Still in the chat: typing shows on both screens.
    ASSERT_TRUE(c.door.Send("after"));
    EXPECT_TRUE(c.caller->WaitForText("after")) << c.caller->Dump();
    EXPECT_TRUE(c.door.WaitForText("after")) << c.door.Dump();
    ASSERT_TRUE(c.door.Send(keys::Alt('h')));
    EXPECT_TRUE(c.caller->WaitClosed()) << c.caller->Dump();
    ExitResult r = c.door.WaitExit();
    EXPECT_TRUE(r.exited && r.code == 0) << r.Describe() << c.door.Dump();
    EXPECT_FALSE(c.door.Screen().Find("Chat mode ended.")) << c.door.Dump();
    ExpectTerminalGivenBack(c.door);
}

}  // namespace
}  // namespace tarnix::test::e2e
