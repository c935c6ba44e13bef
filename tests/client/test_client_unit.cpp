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

}  // namespace
}  // namespace tarnix::client
