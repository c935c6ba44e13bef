// tarnixd's configuration: a file of "key = value" lines, '#' comments.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace tarnix::service {

// Who may use a socket: listed users and groups (names or numbers). Left
// empty, the service's own user and root.
struct AccessList {
    std::vector<uid_t> users;
    std::vector<gid_t> groups;
    bool Empty() const { return users.empty() && groups.empty(); }
};

struct Config {
    std::string doorSocket = "/run/tarnix/console.sock";
    std::string clientSocket = "/run/tarnix/client.sock";
    std::string listen = "127.0.0.1:8037";  // the web front end's address
    std::string tokenFile;
    // The web console (web_server.h): its files, font, other secrets, TLS.
    std::string webRoot;
    std::string font;
    std::string viewerTokenFile;
    std::string passwordHash, viewerPasswordHash;
    std::string tlsCert, tlsKey;
    std::vector<std::string> webNames;  // web_names: host names besides loopback's
    bool plainHttp = false;             // plain_http: no TLS off loopback, knowingly
    AccessList doors;   // door_group, door_users
    AccessList sysops;  // sysop_group, sysop_users
    std::string doorGroupName;  // the group the door socket's folder is given
    bool remoteShell = false;
    // user, group: started as root, the service makes its folders for this
    // user and runs as it (privileges.h). Empty: as started.
    std::string user, group;
    // The page history (history.h): its SQLite file under the state folder,
    // and how many days of pages it keeps.
    std::string historyFile = "/var/lib/tarnix/history.db";
    int historyDays = 90;
    int maxDoors = 256;
    int maxClients = 32;
    size_t maxQueueBytes = 256 * 1024;  // per connection
    // Not in the file: how long a peer may take to say hello, and to take
    // a byte of what is queued for it.
    int helloTimeoutMs = 5000;
    int stallTimeoutMs = 10000;
};

// Parses text read from file (named in errors). False with one line
// "FILE:LINE: key: reason" in error.
bool ParseConfig(const std::string& text, const std::string& file, Config& out,
                 std::string& error);
bool LoadConfig(const std::string& path, Config& out, std::string& error);

// The operator token file the web console reads: token_file, else
// /var/lib/tarnix/token unless only passwords are configured ("" then).
std::string WebTokenFile(const Config& config);
// Whether the configuration names any key of the web console: then the web
// console must start; with none, one that cannot is left off.
bool WebConsoleNamed(const Config& config);

// The peer of a Unix socket, from SO_PEERCRED.
struct PeerCred {
    pid_t pid = 0;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
};
bool GetPeerCred(int fd, PeerCred& out);

// Whether the peer is on the list: its uid listed, or its primary or any
// supplementary group of its user listed. An empty list lets in selfUid
// and root only.
bool PeerAllowed(const AccessList& list, const PeerCred& peer, uid_t selfUid);

// "alice (uid 1000)" or "uid 1000".
std::string DescribeUser(uid_t uid);

}  // namespace tarnix::service
