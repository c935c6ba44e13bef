// A caller's name as the BBS wrote it (code page 437 in the drop file) on
// the real binaries: --list, the waiting screen and the sysop's event
// command get its letters, and neither the service's log nor the door's
// holds a control byte from it.
#include "client/console_fixture.h"

namespace tarnix::test::console {
namespace {

using CallerNamesE2E = ConsoleScene;

constexpr int kNode = 3;

bool HasRawControl(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<uint8_t>(text[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<uint8_t>(text[i + 1]) >= 0x80 &&
            static_cast<uint8_t>(text[i + 1]) < 0xA0)
            return true;
    }
    return false;
}

TEST_F(CallerNamesE2E, CodePage437NamesAreListedAsTheirLettersAndLogsHoldNoControls) {
    struct Case {
        const char* what;
        std::string handle;  // DOOR32.SYS line 7, code page 437
        std::string listed;  // in --list, UTF-8
    } cases[] = {
        {"letters", "M\x81ller \x80\x82", "M\xC3\xBCller \xC3\x87\xC3\xA9"},
        // 0x9B is the cent sign in code page 437 and CSI in C1; 0x85 is
        // a-grave and NEL.
        {"C1 bytes", "Zo\x85 \x9B" "5m", "Zo\xC3\xA0 \xC2\xA2" "5m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Tarnixd service(dir);
        ASSERT_TRUE(service.Start()) << service.Log();
        const std::string drop = dir.Path() + "/DOOR32.SYS";
        std::ofstream(drop) << "2\r\n5\r\n115200\r\nBBS\r\n12\r\nReal Name\r\n" << c.handle
                            << "\r\n20\r\n45\r\n1\r\n7\r\n";
        const std::string doorLog = dir.Path() + "/door.log";
        const int logFd = ::open(doorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int childEnd = -1;
        auto caller = CallerScreen::SocketPair(childEnd);
        PtyProcess door;
        SpawnOptions o;
        const std::string hooked = dir.Path() + "/hook-caller";
        o.args = {"--audio=null", "--local=none", "--log=stderr",
                  "--console=" + service.DoorSocket(), "--link=fd:5", "--dropfile=" + drop,
                  "--on-event=printf '%s' \"$TARNIX_CALLER\" > " + hooked,
                  "1", "1", "1", e2e::BundledModule()};
        o.fds.push_back({2, logFd});
        ASSERT_TRUE(e2e::Launch(door, o, childEnd, dir)) << door.Error();
        ::close(logFd);
        ASSERT_TRUE(Eventually([&] {
            return List(service.ClientSocket()).out.find(c.listed) != std::string::npos;
        })) << List(service.ClientSocket()).out;
        ASSERT_TRUE(service.LogHas("caller \"" + c.listed + "\"")) << service.Log();
        ASSERT_TRUE(caller->Send("\r"));
        EXPECT_TRUE(door.WaitExit().exited);
        const std::string log = ReadAll(doorLog);
        EXPECT_NE(log.find("caller \"" + c.listed + "\""), std::string::npos) << log;
        EXPECT_FALSE(HasRawControl(service.Log())) << service.Log();
        EXPECT_FALSE(HasRawControl(log)) << log;
        // The sysop's event command gets it as UTF-8 too.
        EXPECT_TRUE(Eventually([&] { return ReadAll(hooked) == c.listed; })) << ReadAll(hooked);
    }
}

// tarnix-console --wait lists the nodes that do not page on its own screen
// of code page 437 cells: the name shows as its letters there too.
TEST_F(CallerNamesE2E, TheWaitingScreenShowsTheNamesLetters) {
    ASSERT_TRUE(StartService());
    const std::string drop = dir.Path() + "/DOOR32.SYS";
    std::ofstream(drop) << "2\r\n5\r\n115200\r\nBBS\r\n12\r\nReal Name\r\nM\x81ller \x80\x82"
                        << "\r\n20\r\n45\r\n1\r\n7\r\n";
    // The sysop's Alt-C typed ahead: the door chats at once, so the client
    // lists it rather than attaching to a page.
    Door door;
    ASSERT_TRUE(door.Start(service.DoorSocket(), kNode, {"--dropfile=" + drop}, true, keys::Alt('c')))
        << door.process.Error();
    ASSERT_TRUE(service.LogHas("node 3: chat")) << service.Log();
    ASSERT_TRUE(RunClient({"--wait"}));
    ASSERT_TRUE(client.WaitForText("waiting for a page")) << client.Dump();
    EXPECT_TRUE(client.WaitForText("M\xC3\xBCller \xC3\x87\xC3\xA9")) << client.Dump();
    ASSERT_TRUE(client.Send("\x1d"));
    EXPECT_TRUE(client.WaitExit().exited);
}

}  // namespace
}  // namespace tarnix::test::console
