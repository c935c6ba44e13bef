#include "service/config.h"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "service/listen_address.h"

namespace tarnix::service {

namespace {

std::string Trim(const std::string& s) {
    const char* ws = " \t\r";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

std::vector<std::string> SplitList(const std::string& v) {
    std::vector<std::string> out;
    std::stringstream ss(v);
    std::string item;
    while (std::getline(ss, item, ',')) {
        item = Trim(item);
        if (!item.empty()) out.push_back(item);
    }
    return out;
}

bool ParseNumber(const std::string& s, long long& v) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size();
}

bool LookupUser(const std::string& name, uid_t& uid) {
    long long n = 0;
    if (ParseNumber(name, n)) {
        if (n < 0 || n > 0x7FFFFFFF) return false;
        uid = static_cast<uid_t>(n);
        return true;
    }
    passwd pw{}, *res = nullptr;
    char buf[4096];
    if (getpwnam_r(name.c_str(), &pw, buf, sizeof buf, &res) != 0 || !res) return false;
    uid = pw.pw_uid;
    return true;
}

bool LookupGroup(const std::string& name, gid_t& gid) {
    long long n = 0;
    if (ParseNumber(name, n)) {
        if (n < 0 || n > 0x7FFFFFFF) return false;
        gid = static_cast<gid_t>(n);
        return true;
    }
    group gr{}, *res = nullptr;
    char buf[8192];
    if (getgrnam_r(name.c_str(), &gr, buf, sizeof buf, &res) != 0 || !res) return false;
    gid = gr.gr_gid;
    return true;
}

}  // namespace

bool ParseConfig(const std::string& text, const std::string& file, Config& out,
                 std::string& error) {
    std::stringstream in(text);
    std::string line;
    int lineNo = 0;
    int listenLine = 0;
    bool listenLoopback = true;
    auto fail = [&](const std::string& key, const std::string& why) {
        error = file + ":" + std::to_string(lineNo) + ": " + (key.empty() ? "" : key + ": ") + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++lineNo;
        std::string t = Trim(line);
        if (t.empty() || t[0] == '#') continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos) return fail("", "expected key = value");
        std::string key = Trim(t.substr(0, eq));
        std::string value = Trim(t.substr(eq + 1));
        if (key.empty()) return fail("", "missing key before '='");
        auto path = [&](std::string& dst) {
            if (value.empty() || value[0] != '/') return fail(key, "needs an absolute path");
            if (value.size() >= 108) return fail(key, "path too long for a socket");
            dst = value;
            return true;
        };
        auto number = [&](int& dst, long long lo, long long hi) {
            long long n = 0;
            if (!ParseNumber(value, n) || n < lo || n > hi)
                return fail(key, "needs a number from " + std::to_string(lo) + " to " +
                                     std::to_string(hi));
            dst = static_cast<int>(n);
            return true;
        };
        auto users = [&](AccessList& list) {
            for (const std::string& u : SplitList(value)) {
                uid_t uid = 0;
                if (!LookupUser(u, uid)) return fail(key, "no such user \"" + u + "\"");
                list.users.push_back(uid);
            }
            return true;
        };
        auto groups = [&](AccessList& list) {
            for (const std::string& g : SplitList(value)) {
                gid_t gid = 0;
                if (!LookupGroup(g, gid)) return fail(key, "no such group \"" + g + "\"");
                list.groups.push_back(gid);
            }
            return true;
        };
        bool ok = true;
        if (key == "door_socket") {
            ok = path(out.doorSocket);
        } else if (key == "client_socket") {
            ok = path(out.clientSocket);
        } else if (key == "listen") {
            ListenAddress address;
            std::string why;
            if (!ParseListenAddress(value, address, why)) return fail(key, why);
            // Any free port is for tests, which set the web server up themselves.
            if (address.port == 0) return fail(key, "needs a port from 1 to 65535");
            out.listen = value;
            listenLoopback = address.loopback;
            listenLine = lineNo;
        } else if (key == "token_file") {
            if (value.empty() || value[0] != '/') return fail(key, "needs an absolute path");
            out.tokenFile = value;
        } else if (key == "web_root" || key == "font" || key == "viewer_token_file" ||
                   key == "tls_cert" || key == "tls_key") {
            if (value.empty() || value[0] != '/') return fail(key, "needs an absolute path");
            std::string& dst = key == "web_root" ? out.webRoot
                               : key == "font" ? out.font
                               : key == "viewer_token_file" ? out.viewerTokenFile
                               : key == "tls_cert" ? out.tlsCert
                                                   : out.tlsKey;
            dst = value;
        } else if (key == "password_hash" || key == "viewer_password_hash") {
            if (value.rfind("pbkdf2-sha256$", 0) != 0)
                return fail(key, "needs a hash from tarnixd --hash-password");
            (key == "password_hash" ? out.passwordHash : out.viewerPasswordHash) = value;
        } else if (key == "web_names") {
            out.webNames.clear();
            for (const std::string& n : SplitList(value)) {
                if (n.find_first_of(" \t/@") != std::string::npos)
                    return fail(key, "needs host names (name or name:port), comma-separated");
                out.webNames.push_back(n);
            }
        } else if (key == "plain_http") {
            if (value == "yes")
                out.plainHttp = true;
            else if (value == "no")
                out.plainHttp = false;
            else
                return fail(key, "needs yes or no");
        } else if (key == "door_group") {
            ok = groups(out.doors);
            if (ok) {
                auto names = SplitList(value);
                out.doorGroupName = names.empty() ? "" : names.front();
            }
        } else if (key == "door_users") {
            ok = users(out.doors);
        } else if (key == "sysop_group") {
            ok = groups(out.sysops);
        } else if (key == "sysop_users") {
            ok = users(out.sysops);
        } else if (key == "user" || key == "group") {
            uid_t uid = 0;
            gid_t gid = 0;
            if (key == "user" ? !LookupUser(value, uid) : !LookupGroup(value, gid))
                return fail(key, "no such " + key + " \"" + value + "\"");
            (key == "user" ? out.user : out.group) = value;
        } else if (key == "remote_shell") {
            if (value == "yes")
                out.remoteShell = true;
            else if (value == "no")
                out.remoteShell = false;
            else
                return fail(key, "needs yes or no");
        } else if (key == "history_file") {
            if (value.empty() || value[0] != '/') return fail(key, "needs an absolute path");
            out.historyFile = value;
        } else if (key == "history_days") {
            ok = number(out.historyDays, 1, 36500);
        } else if (key == "max_doors") {
            ok = number(out.maxDoors, 1, 4096);
        } else if (key == "max_clients") {
            ok = number(out.maxClients, 1, 1024);
        } else if (key == "max_queue_bytes") {
            int n = 0;
            ok = number(n, 16384, 64 * 1024 * 1024);
            out.maxQueueBytes = static_cast<size_t>(n);
        } else {
            return fail(key, "unknown key");
        }
        if (!ok) return false;
    }
    // Plain HTTP off this machine would carry the login in clear: only when
    // the sysop says so.
    if (listenLine != 0 && !listenLoopback && out.tlsCert.empty() && !out.plainHttp) {
        lineNo = listenLine;
        return fail("listen", out.listen +
                                  " is reachable from other machines, and without tls_cert and tls_key "
                                  "the login would cross the network in clear: set them, or plain_http = yes");
    }
    return true;
}

std::string WebTokenFile(const Config& config) {
    if (!config.tokenFile.empty() || !config.passwordHash.empty()) return config.tokenFile;
    return "/var/lib/tarnix/token";
}

bool WebConsoleNamed(const Config& config) {
    return config.listen != Config{}.listen || !config.tokenFile.empty() || !config.webRoot.empty() ||
           !config.viewerTokenFile.empty() || !config.passwordHash.empty() ||
           !config.viewerPasswordHash.empty() || !config.tlsCert.empty() || !config.tlsKey.empty() ||
           !config.font.empty() || !config.webNames.empty() || config.plainHttp;
}

bool LoadConfig(const std::string& path, Config& out, std::string& error) {
    std::ifstream f(path);
    if (!f) {
        error = path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    return ParseConfig(ss.str(), path, out, error);
}

bool GetPeerCred(int fd, PeerCred& out) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    out.pid = cred.pid;
    out.uid = cred.uid;
    out.gid = cred.gid;
    return true;
}

bool PeerAllowed(const AccessList& list, const PeerCred& peer, uid_t selfUid) {
    if (list.Empty()) return peer.uid == selfUid || peer.uid == 0;
    if (std::find(list.users.begin(), list.users.end(), peer.uid) != list.users.end())
        return true;
    if (list.groups.empty()) return false;
    if (std::find(list.groups.begin(), list.groups.end(), peer.gid) != list.groups.end())
        return true;
    // The supplementary groups of the peer's user.
    passwd pw{}, *res = nullptr;
    char buf[4096];
    if (getpwuid_r(peer.uid, &pw, buf, sizeof buf, &res) != 0 || !res) return false;
    gid_t groups[256];
    int n = 256;
    if (getgrouplist(pw.pw_name, pw.pw_gid, groups, &n) < 0) n = 256;
    for (int i = 0; i < n; ++i)
        if (std::find(list.groups.begin(), list.groups.end(), groups[i]) != list.groups.end())
            return true;
    return false;
}

std::string DescribeUser(uid_t uid) {
    passwd pw{}, *res = nullptr;
    char buf[4096];
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &res) == 0 && res)
        return std::string(pw.pw_name) + " (uid " + std::to_string(uid) + ")";
    return "uid " + std::to_string(uid);
}

}  // namespace tarnix::service
