#include "service/safe_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tarnix::service {

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

bool SplitPath(const std::string& path, std::string& folder, std::string& name) {
    if (path.empty() || path[0] != '/' || path.back() == '/') return false;
    const size_t slash = path.rfind('/');
    folder = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
    return !name.empty() && name != "." && name != "..";
}

UniqueFd OpenFolderNoFollow(const std::string& path, std::string& error, int* errno_out) {
    if (errno_out) *errno_out = 0;
    if (path.empty() || path[0] != '/') {
        error = path + ": not an absolute path";
        if (errno_out) *errno_out = EINVAL;
        return UniqueFd();
    }
    UniqueFd dir(::open("/", (path.size() > 1 ? O_PATH : O_RDONLY) | O_DIRECTORY | O_CLOEXEC));
    std::string walked;
    size_t at = 1;
    while (dir.ok() && at < path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        walked += "/" + part;
        if (part == "..") {
            error = path + ": \"..\" in the path";
            if (errno_out) *errno_out = EINVAL;
            return UniqueFd();
        }
        const bool last = at >= path.size();
        UniqueFd next;
        if (last)  // readable where it can be, so its mode and group can be set
            next = UniqueFd(::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.ok())
            next = UniqueFd(::openat(dir.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.ok()) {
            const int e = errno;
            struct stat st {};
            if ((e == ENOTDIR || e == ELOOP) &&
                ::fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                error = path + ": " + walked + " is a symbolic link (give the real path)";
            else
                error = path + ": cannot open " + walked + ": " + std::strerror(e);
            if (errno_out) *errno_out = e;
            return UniqueFd();
        }
        dir = std::move(next);
    }
    if (!dir.ok()) {
        error = path + ": cannot open /: " + std::strerror(errno);
        if (errno_out) *errno_out = errno;
    }
    return dir;
}

bool OwnedSafely(const struct stat& st, const std::string& what, std::string& error) {
    const uid_t self = ::geteuid();
    if (st.st_uid != self && st.st_uid != 0) {
        error = what + ": owned by uid " + std::to_string(st.st_uid) + ", not by the service's user (uid " +
                std::to_string(self) + ") or root";
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = what + ": others may write to it (mode " + [&] {
            char m[8];
            std::snprintf(m, sizeof m, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            return std::string(m);
        }() + ")";
        return false;
    }
    return true;
}

std::string PathIn(int dirfd, const std::string& name) {
    return "/proc/self/fd/" + std::to_string(dirfd) + "/" + name;
}

}  // namespace tarnix::service
