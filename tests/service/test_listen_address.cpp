// The web console's ADDRESS:PORT: one reading for the configuration and the
// web server, each form read the same by both.
#include <gtest/gtest.h>

#include <string>

#include "service/config.h"
#include "service/listen_address.h"

namespace tarnix::service {
namespace {

TEST(ListenAddress, EveryFormReadsOneWayInTheParserAndTheConfiguration) {
    struct Case {
        const char* text;
        const char* host;    // nullptr: refused
        int port;
        bool loopback;
        const char* why;     // the parser's reason when refused
        const char* config;  // what the configuration says ("" when it takes it)
    } cases[] = {
        {"127.0.0.1:8037", "127.0.0.1", 8037, true, "", ""},
        {"127.9.9.9:1", "127.9.9.9", 1, true, "", ""},
        {"0.0.0.0:65535", "0.0.0.0", 65535, false, "", "reachable"},
        {"192.168.1.5:80", "192.168.1.5", 80, false, "", "reachable"},
        {"[::1]:8037", "::1", 8037, true, "", ""},
        {"[::]:8037", "::", 8037, false, "", "reachable"},
        {"[fe80::1]:443", "fe80::1", 443, false, "", "reachable"},
        // Port 0 is any free port: the web server's tests use it, a
        // configuration has no way to tell the sysop which one it got.
        {"127.0.0.1:0", "127.0.0.1", 0, true, "", "t.conf:1: listen: needs a port from 1 to 65535"},
        {"127.0.0.1:08037", "127.0.0.1", 8037, true, "", ""},
        {"127.0.0.1:65536", nullptr, 0, false, "needs ADDRESS:PORT", "t.conf:1: listen: needs ADDRESS:PORT"},
        {"127.0.0.1:99999", nullptr, 0, false, "needs ADDRESS:PORT", "t.conf:1: listen: needs ADDRESS:PORT"},
        {"127.0.0.1:000080", nullptr, 0, false, "needs ADDRESS:PORT", "t.conf:1: listen: needs ADDRESS:PORT"},
        {"127.0.0.1", nullptr, 0, false, "needs ADDRESS:PORT", "t.conf:1: listen: needs ADDRESS:PORT"},
        {"127.0.0.1:", nullptr, 0, false, "needs ADDRESS:PORT", "t.conf:1: listen: needs ADDRESS:PORT"},
        {":8037", nullptr, 0, false, "needs ADDRESS:PORT", "t.conf:1: listen: needs ADDRESS:PORT"},
        {"8037", nullptr, 0, false, "needs ADDRESS:PORT", "t.conf:1: listen: needs ADDRESS:PORT"},
        {"127.0.0.1:80x", nullptr, 0, false, "needs ADDRESS:PORT", "t.conf:1: listen: needs ADDRESS:PORT"},
        {"127.0.0.1:+80", nullptr, 0, false, "needs ADDRESS:PORT", "t.conf:1: listen: needs ADDRESS:PORT"},
        {"127.0.0.1:-1", nullptr, 0, false, "needs ADDRESS:PORT", "t.conf:1: listen: needs ADDRESS:PORT"},
        {"127.0.0.1x:80", nullptr, 0, false, "127.0.0.1x is not an IP address",
         "t.conf:1: listen: 127.0.0.1x is not an IP address"},
        {"localhost:8037", nullptr, 0, false, "localhost is not an IP address",
         "t.conf:1: listen: localhost is not an IP address"},
        {"bbs.example.org:80", nullptr, 0, false, "bbs.example.org is not an IP address",
         "t.conf:1: listen: bbs.example.org is not an IP address"},
        // An IPv6 address wants its brackets: "::1:8037" reads two ways.
        {"::1:8037", nullptr, 0, false, "needs ADDRESS:PORT", "t.conf:1: listen: needs ADDRESS:PORT"},
        {"[::1:8037", nullptr, 0, false, "needs ADDRESS:PORT", "t.conf:1: listen: needs ADDRESS:PORT"},
        {"[127.0.0.1]:80", nullptr, 0, false, "needs ADDRESS:PORT", "t.conf:1: listen: needs ADDRESS:PORT"},
        {"[]:80", nullptr, 0, false, "needs ADDRESS:PORT", "t.conf:1: listen: needs ADDRESS:PORT"},
        {"[::1]x:80", nullptr, 0, false, "needs ADDRESS:PORT", "t.conf:1: listen: needs ADDRESS:PORT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ListenAddress a;
        std::string why;
        const bool ok = ParseListenAddress(c.text, a, why);
        EXPECT_EQ(ok, c.host != nullptr);
        if (ok) {
            EXPECT_EQ(a.host, c.host);
            EXPECT_EQ(a.port, c.port);
            EXPECT_EQ(a.loopback, c.loopback);
            EXPECT_EQ(why, "");
        } else {
            EXPECT_EQ(why, c.why);
        }
        Config conf;
        std::string error;
        const bool taken = ParseConfig(std::string("listen = ") + c.text + "\n", "t.conf", conf, error);
        const std::string want = c.config;
        EXPECT_EQ(taken, want.empty()) << error;
        if (want == "reachable")
            EXPECT_NE(error.find("is reachable from other machines"), std::string::npos) << error;
        else
            EXPECT_EQ(error, want);
    }
}

}  // namespace
}  // namespace tarnix::service
