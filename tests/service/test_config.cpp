// tarnixd's configuration file and the peer checks built from it.
#include <gtest/gtest.h>

#include <unistd.h>

#include "service/config.h"

namespace tarnix::service {
namespace {

TEST(ServiceConfig, DefaultsAndEveryKey) {
    Config c;
    std::string error;
    ASSERT_TRUE(ParseConfig("", "x.conf", c, error)) << error;
    EXPECT_EQ(c.doorSocket, "/run/tarnix/console.sock");
    EXPECT_EQ(c.clientSocket, "/run/tarnix/client.sock");
    EXPECT_EQ(c.listen, "127.0.0.1:8037");
    EXPECT_FALSE(c.remoteShell);
    EXPECT_TRUE(c.doors.Empty());
    EXPECT_TRUE(c.sysops.Empty());

    const char* text =
        "# comment\n"
        "\n"
        "  door_socket = /tmp/d.sock  \n"
        "client_socket=/tmp/c.sock\n"
        "listen = [::1]:9000\n"
        "token_file = /etc/tarnix/token\n"
        "door_group = 0, 12345\n"
        "door_users = root\n"
        "sysop_users = 0,1000\n"
        "remote_shell = yes\n"
        "max_doors = 64\n"
        "max_clients = 8\n"
        "max_queue_bytes = 65536\n";
    ASSERT_TRUE(ParseConfig(text, "x.conf", c, error)) << error;
    EXPECT_EQ(c.doorSocket, "/tmp/d.sock");
    EXPECT_EQ(c.clientSocket, "/tmp/c.sock");
    EXPECT_EQ(c.listen, "[::1]:9000");
    EXPECT_EQ(c.tokenFile, "/etc/tarnix/token");
    EXPECT_EQ(c.doors.groups, (std::vector<gid_t>{0, 12345}));
    EXPECT_EQ(c.doors.users, (std::vector<uid_t>{0}));
    EXPECT_EQ(c.sysops.users, (std::vector<uid_t>{0, 1000}));
    EXPECT_TRUE(c.remoteShell);
    EXPECT_EQ(c.maxDoors, 64);
    EXPECT_EQ(c.maxClients, 8);
    EXPECT_EQ(c.maxQueueBytes, 65536u);
}

TEST(ServiceConfig, ABadLineNamesFileLineAndKey) {
    const std::pair<const char*, const char*> cases[] = {
        {"a = b\n", "t.conf:1: a: unknown key"},
        {"\n# x\nremote_shell = maybe\n", "t.conf:3: remote_shell: needs yes or no"},
        {"door_socket\n", "t.conf:1: expected key = value"},
        {"= 3\n", "t.conf:1: missing key before '='"},
        {"door_socket = relative.sock\n", "t.conf:1: door_socket: needs an absolute path"},
        {"client_socket = /aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n",
         "t.conf:1: client_socket: path too long for a socket"},
        {"listen = 8037\n", "t.conf:1: listen: needs ADDRESS:PORT"},
        {"listen = host:99999\n", "t.conf:1: listen: needs ADDRESS:PORT"},
        {"max_doors = 0\n", "t.conf:1: max_doors: needs a number from 1 to 4096"},
        {"max_clients = 3x\n", "t.conf:1: max_clients: needs a number from 1 to 1024"},
        {"door_users = no-such-user-here\n", "t.conf:1: door_users: no such user \"no-such-user-here\""},
        {"sysop_group = no-such-group-here\n",
         "t.conf:1: sysop_group: no such group \"no-such-group-here\""},
        {"# web\nlisten = 0.0.0.0:8037\n",
         "t.conf:2: listen: 0.0.0.0:8037 is reachable from other machines, and without tls_cert and "
         "tls_key the login would cross the network in clear: set them, or plain_http = yes"},
        {"listen = [::]:8037\nplain_http = maybe\n", "t.conf:2: plain_http: needs yes or no"},
        {"web_names = bbs.example.org, a b\n",
         "t.conf:1: web_names: needs host names (name or name:port), comma-separated"},
    };
    for (const auto& [text, want] : cases) {
        Config c;
        std::string error;
        EXPECT_FALSE(ParseConfig(text, "t.conf", c, error)) << text;
        EXPECT_EQ(error, want);
    }
}

TEST(ServiceConfig, PlainHttpOffLoopbackOnlyWithItsOwnKeyOrTls) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"listen = 0.0.0.0:8037\n", false},
        {"listen = [::]:8037\n", false},
        {"listen = 192.168.1.5:8037\n", false},
        {"listen = 127.0.0.2:8037\n", true},
        {"listen = [::1]:8037\n", true},
        {"listen = 0.0.0.0:8037\nplain_http = yes\n", true},
        {"plain_http = yes\nlisten = 0.0.0.0:8037\n", true},
        {"listen = 0.0.0.0:8037\ntls_cert = /c.pem\ntls_key = /k.pem\n", true},
    };
    for (const Case& c : cases) {
        Config conf;
        std::string error;
        EXPECT_EQ(ParseConfig(c.text, "t.conf", conf, error), c.ok) << c.text << error;
    }
    Config conf;
    std::string error;
    ASSERT_TRUE(ParseConfig("web_names = bbs.example.org, Door.example.org:8443\n", "t.conf", conf, error));
    EXPECT_EQ(conf.webNames, (std::vector<std::string>{"bbs.example.org", "Door.example.org:8443"}));
}

// Which keys make the web console required, and which token file it reads.
TEST(ServiceConfig, TheWebConsoleIsNamedByAnyOfItsKeys) {
    const std::pair<const char*, bool> cases[] = {
        {"", false},
        {"door_socket = /run/x/door.sock\nmax_clients = 4\n", false},
        {"listen = 127.0.0.1:8037\n", false},  // the default, written out
        {"listen = 127.0.0.1:9000\n", true},
        {"token_file = /var/lib/x/token\n", true},
        {"web_root = /srv/web\n", true},
        {"viewer_token_file = /var/lib/x/viewer\n", true},
        {"font = /usr/share/consolefonts/x.psf\n", true},
        {"web_names = bbs.example.org\n", true},
        {"plain_http = yes\n", true},
        {"tls_cert = /c.pem\ntls_key = /k.pem\n", true},
    };
    for (const auto& [text, named] : cases) {
        Config c;
        std::string error;
        ASSERT_TRUE(ParseConfig(text, "t.conf", c, error)) << text << error;
        EXPECT_EQ(WebConsoleNamed(c), named) << text;
    }
    Config c;
    EXPECT_EQ(WebTokenFile(c), "/var/lib/tarnix/token");
    c.tokenFile = "/srv/token";
    EXPECT_EQ(WebTokenFile(c), "/srv/token");
    c = Config{};
    c.passwordHash = "pbkdf2-sha256$x";
    EXPECT_EQ(WebTokenFile(c), "") << "passwords only: no token file";
}

TEST(ServiceConfig, AMissingFileIsAnError) {
    Config c;
    std::string error;
    EXPECT_FALSE(LoadConfig("/nonexistent/tarnixd.conf", c, error));
    EXPECT_NE(error.find("/nonexistent/tarnixd.conf"), std::string::npos) << error;
}

TEST(ServicePeers, WhoIsLetIn) {
    const uid_t self = 4242;
    AccessList none;
    AccessList users;
    users.users = {1000};
    AccessList groups;
    groups.groups = {777};
    struct Case {
        const char* name;
        const AccessList& list;
        PeerCred peer;
        bool allowed;
    };
    const Case cases[] = {
        {"unset: the service's own user", none, {1, self, 1}, true},
        {"unset: root", none, {1, 0, 0}, true},
        {"unset: anyone else", none, {1, 1000, 1000}, false},
        {"listed user", users, {1, 1000, 5}, true},
        {"unlisted user", users, {1, 1001, 5}, false},
        {"a list replaces the default", users, {1, self, 5}, false},
        {"primary group listed", groups, {1, 55555, 777}, true},
        {"group not listed", groups, {1, 55555, 778}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(PeerAllowed(c.list, c.peer, self), c.allowed) << c.name;
}

}  // namespace
}  // namespace tarnix::service
