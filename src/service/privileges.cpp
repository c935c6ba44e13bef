#include "service/privileges.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "service/log.h"

namespace tarnix::service {

namespace {

bool Number(const std::string& s, unsigned long& v) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size() && v < 0x7FFFFFFFul;
}

std::string Errno() { return std::strerror(errno); }

}  // namespace

bool ResolveRunAs(const std::string& user, const std::string& group, RunAs& out,
                  std::string& error) {
    passwd pw{}, *res = nullptr;
    char buf[4096];
    unsigned long n = 0;
    const int rc = Number(user, n) ? getpwuid_r(static_cast<uid_t>(n), &pw, buf, sizeof buf, &res)
                                   : getpwnam_r(user.c_str(), &pw, buf, sizeof buf, &res);
    if (rc != 0 || !res) {
        error = "user " + user + ": no such user";
        return false;
    }
    out.name = pw.pw_name;
    out.uid = pw.pw_uid;
    out.gid = pw.pw_gid;
    if (!group.empty()) {
        ::group gr{}, *gres = nullptr;
        char gbuf[8192];
        const int grc = Number(group, n)
                            ? getgrgid_r(static_cast<gid_t>(n), &gr, gbuf, sizeof gbuf, &gres)
                            : getgrnam_r(group.c_str(), &gr, gbuf, sizeof gbuf, &gres);
        if (grc != 0 || !gres) {
            error = "group " + group + ": no such group";
            return false;
        }
        out.gid = gr.gr_gid;
    }
    // The groups the user belongs to, as a login (or systemd's User=) has
    // them, with the chosen group among them.
    std::vector<gid_t> groups(64);
    int count = static_cast<int>(groups.size());
    if (getgrouplist(out.name.c_str(), out.gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (getgrouplist(out.name.c_str(), out.gid, groups.data(), &count) < 0) count = 0;
    }
    groups.resize(static_cast<size_t>(std::max(count, 0)));
    if (std::find(groups.begin(), groups.end(), out.gid) == groups.end()) groups.push_back(out.gid);
    out.groups = std::move(groups);
    return true;
}

bool MakeOwnedFolder(const std::string& dir, const RunAs& who, mode_t mode, std::string& error) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            error = dir + " exists and is not a folder";
            return false;
        }
        if (st.st_uid != who.uid)
            Log("%s is there, owned by uid %u, not by %s: left as it is", dir.c_str(),
                static_cast<unsigned>(st.st_uid), who.name.c_str());
        return true;
    }
    if (::mkdir(dir.c_str(), 0700) != 0) {
        error = "cannot create " + dir + ": " + Errno();
        return false;
    }
    // Made 0700 by root, then handed over: never reachable by others before
    // it has its owner and mode.
    if (::chown(dir.c_str(), who.uid, who.gid) != 0 || ::chmod(dir.c_str(), mode) != 0) {
        error = "cannot give " + dir + " to " + who.name + ": " + Errno();
        ::rmdir(dir.c_str());
        return false;
    }
    Log("created %s for %s (mode %04o)", dir.c_str(), who.name.c_str(), static_cast<unsigned>(mode));
    return true;
}

bool DropPrivileges(const RunAs& who, std::string& error) {
    if (::setgroups(who.groups.size(), who.groups.data()) != 0) {
        error = "setgroups: " + Errno();
        return false;
    }
    if (::setresgid(who.gid, who.gid, who.gid) != 0) {
        error = "setgid " + std::to_string(who.gid) + ": " + Errno();
        return false;
    }
    if (::setresuid(who.uid, who.uid, who.uid) != 0) {
        error = "setuid " + std::to_string(who.uid) + ": " + Errno();
        return false;
    }
    uid_t ru, eu, su;
    gid_t rg, eg, sg;
    if (::getresuid(&ru, &eu, &su) != 0 || ::getresgid(&rg, &eg, &sg) != 0 || ru != who.uid ||
        eu != who.uid || su != who.uid || rg != who.gid || eg != who.gid || sg != who.gid) {
        error = "the process's ids are not " + who.name + "'s after the change";
        return false;
    }
    if (who.uid != 0 && (::setuid(0) == 0 || ::seteuid(0) == 0)) {
        error = "root could be taken back after becoming " + who.name;
        return false;
    }
    return true;
}

}  // namespace tarnix::service
