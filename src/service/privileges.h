// tarnixd started as root with "user = NAME" (and optionally "group"): the
// runtime and state folders made for that user, then root given up for good
// before any socket or file a client can reach is opened.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace tarnix::service {

struct RunAs {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary: the user's groups, with gid
};

// The user by name or number, the group by name or number (empty: the
// user's own); false with a reason.
bool ResolveRunAs(const std::string& user, const std::string& group, RunAs& out,
                  std::string& error);

// Makes dir (its parent must exist) owned by who with mode; a folder that is
// already there is left as it is, with a log line when who does not own it.
// A symbolic link or non-folder there is an error.
bool MakeOwnedFolder(const std::string& dir, const RunAs& who, mode_t mode, std::string& error);

// setgroups, setgid, setuid, each checked, then checked again: every uid and
// gid of the process is who's and root cannot be taken back.
bool DropPrivileges(const RunAs& who, std::string& error);

}  // namespace tarnix::service
