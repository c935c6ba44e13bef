// The paths the service trusts (its sockets' folder, its token files):
// walked without following symbolic links, and checked to be the service's
// own, so no other user can put a socket or a token in its place.
#pragma once

#include <sys/stat.h>

#include <string>

namespace tarnix::service {

// A descriptor closed on scope exit.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

// "/a/b/c" as "/a/b" and "c"; false for a path that is not absolute or
// ends in '/'.
bool SplitPath(const std::string& path, std::string& folder, std::string& name);

// Opens the folder PATH (absolute) one component at a time from "/",
// refusing a symbolic link anywhere on the way. Not ok, with a reason in
// error, when that fails; errno_out says why (ENOENT for a missing one).
UniqueFd OpenFolderNoFollow(const std::string& path, std::string& error, int* errno_out = nullptr);

// Whether a file or folder with this status may be trusted: owned by the
// service's (effective) user or root, and writable by nobody else. False
// with the reason, naming what, in error.
bool OwnedSafely(const struct stat& st, const std::string& what, std::string& error);

// A path that reaches NAME in the folder open as DIRFD whatever the folder's
// path does meanwhile ("/proc/self/fd/N/NAME"), for calls that only take a
// path (bind, connect).
std::string PathIn(int dirfd, const std::string& name);

}  // namespace tarnix::service
