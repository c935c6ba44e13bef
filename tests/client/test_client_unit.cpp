// The client's --list line.
#include <gtest/gtest.h>

#include <cstdlib>

#include "client/service_link.h"

namespace tarnix::client {
namespace {

TEST(ClientList, OneLinePerNodeWithStateSinceAndCaller) {
    ::setenv("TZ", "UTC", 1);
    proto::Node n;
    n.node = 3;
    n.online = 1;
    n.activity = proto::Activity::Paging;
    n.since = 1766380000;
    n.caller = "Bob\x1b[2J";
    EXPECT_EQ(FormatNodeLine(n), "3     paging       2025-12-22 05:06:40  Bob?[2J");
    n.activity = proto::Activity::Ended;
    n.exitCode = 55;
    n.caller = "";
    n.since = 0;
    EXPECT_EQ(FormatNodeLine(n), "3     ended(55)    -  (unknown caller)");
    n.online = 0;
    EXPECT_NE(FormatNodeLine(n).find("(local)"), std::string::npos);
}

// The service sends the caller's name as UTF-8 (decoded from code page 437
// by the service): whole characters are shown, controls and broken bytes
// never reach the terminal.
TEST(ClientList, TheCallersNameShowsItsCharactersAndNoControls) {
    proto::Node n;
    n.node = 1;
    n.online = 1;
    struct Case {
        const char* name;
        std::string caller, shown;
    } cases[] = {
        {"code page 437 letters", "\xC3\x87\xC3\xBC\xC3\xA9 M\xC3\xBCller", "\xC3\x87\xC3\xBC\xC3\xA9 M\xC3\xBCller"},
        {"box drawing and Greek", "\xE2\x95\x94\xCE\xB1\xE2\x95\x97", "\xE2\x95\x94\xCE\xB1\xE2\x95\x97"},
        {"ESC and CSI", "a\x1b[2Jb\xC2\x9B" "1m", "a?[2Jb?1m"},
        {"C1 in UTF-8", "x\xC2\x85y\xC2\x9Dz", "x?y?z"},
        {"raw C1 bytes", "x\x85y\x9B" "z", "x?y?z"},
        {"a character cut short", "ok\xC3", "ok?"},
    };
    for (const Case& c : cases) {
        n.caller = c.caller;
        const std::string line = FormatNodeLine(n);
        const size_t at = line.rfind("  ");
        ASSERT_NE(at, std::string::npos) << c.name;
        EXPECT_EQ(line.substr(at + 2), c.shown) << c.name;
    }
}

// The waiting screen is code page 437 cells: a listed name's letters go
// there as their glyphs' bytes.
TEST(ClientList, UtfEightTextAsCodePage437Cells) {
    EXPECT_EQ(ToCp437("M\xC3\xBCller \xC3\x87\xC3\xA9 \xE2\x95\x94\xC2\xA2"), "M\x81ller \x80\x82 \xC9\x9B");
    EXPECT_EQ(ToCp437("plain ASCII"), "plain ASCII");
    EXPECT_EQ(ToCp437("\xE2\x82\xAC \x1b \xC3"), "? ? ?");  // no euro sign; no controls
}

}  // namespace
}  // namespace tarnix::client
