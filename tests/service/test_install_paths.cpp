// Where tarnixd looks for its installed files, and the pieces of giving up
// root that run without root: looking up the user, making its folders.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "service/config.h"
#include "service/install_paths.h"
#include "service/privileges.h"

namespace tarnix::service {
namespace {

struct TempDir {
    std::string path;
    TempDir() {
        char t[] = "/tmp/tarnix-paths-XXXXXX";
        path = ::mkdtemp(t) ? t : "";
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

void Touch(const std::string& p) { std::ofstream(p) << "x"; }

TEST(InstallPaths, TheExecutablesOwnPrefixComesFirst) {
    const auto p = InstallPaths::For("/opt/tarnix/sbin/tarnixd", "/nonexistent-build");
    EXPECT_FALSE(p.buildTree);
    EXPECT_EQ(p.exePrefix, "/opt/tarnix");
    const auto roots = p.WebRoots();
    ASSERT_FALSE(roots.empty());
    EXPECT_EQ(roots.front(), "/opt/tarnix/share/tarnix/web");
    const auto fonts = p.Fonts();
    ASSERT_FALSE(fonts.empty());
    EXPECT_EQ(fonts.front(), "/opt/tarnix/share/consolefonts/default8x16.psf.gz");
    EXPECT_NE(std::find(fonts.begin(), fonts.end(), "/usr/share/consolefonts/default8x16.psf.gz"),
              fonts.end());
}

TEST(InstallPaths, ABuildTreeServesTheSourcesPage) {
    TempDir build;
    const auto p = InstallPaths::For(build.path + "/src/service/tarnixd", build.path);
    EXPECT_TRUE(p.buildTree);
    const auto roots = p.WebRoots();
    ASSERT_FALSE(roots.empty());
    // The source's web/, which holds the page, before any installed one.
    EXPECT_EQ(FindWebRoot(roots), roots.front());
    EXPECT_EQ(roots.front().substr(roots.front().size() - 4), "/web");
    EXPECT_NE(p.ExampleConfig().find("tarnixd.conf.example"), std::string::npos);
    // A folder whose name only starts like the build folder is not in it.
    EXPECT_FALSE(InstallPaths::For(build.path + "-other/tarnixd", build.path).buildTree);
}

TEST(InstallPaths, TheFirstFolderWithBothPagesIsTaken) {
    TempDir d;
    const std::string half = d.path + "/half", whole = d.path + "/whole";
    ::mkdir(half.c_str(), 0755);
    ::mkdir(whole.c_str(), 0755);
    Touch(half + "/app.html");
    Touch(whole + "/app.html");
    Touch(whole + "/login.html");
    EXPECT_EQ(FindWebRoot({d.path + "/none", half, whole}), whole);
    EXPECT_EQ(FindWebRoot({half}), "");
}

TEST(RunAs, UsersAndGroupsByNameOrNumber) {
    RunAs who;
    std::string error;
    ASSERT_TRUE(ResolveRunAs("root", "", who, error)) << error;
    EXPECT_EQ(who.uid, 0u);
    EXPECT_EQ(who.gid, 0u);
    EXPECT_NE(std::find(who.groups.begin(), who.groups.end(), 0u), who.groups.end());
    ASSERT_TRUE(ResolveRunAs("0", "0", who, error)) << error;
    EXPECT_EQ(who.name, "root");
    EXPECT_FALSE(ResolveRunAs("no-such-user-here", "", who, error));
    EXPECT_EQ(error, "user no-such-user-here: no such user");
    EXPECT_FALSE(ResolveRunAs("root", "no-such-group-here", who, error));
    EXPECT_EQ(error, "group no-such-group-here: no such group");

    Config c;
    EXPECT_FALSE(ParseConfig("user = no-such-user-here\n", "t.conf", c, error));
    EXPECT_EQ(error, "t.conf:1: user: no such user \"no-such-user-here\"");
    EXPECT_FALSE(ParseConfig("group = no-such-group-here\n", "t.conf", c, error));
    EXPECT_EQ(error, "t.conf:1: group: no such group \"no-such-group-here\"");
    ASSERT_TRUE(ParseConfig("user = root\ngroup = 0\n", "t.conf", c, error)) << error;
    EXPECT_EQ(c.user, "root");
    EXPECT_EQ(c.group, "0");
}

TEST(RunAs, FoldersAreMadeWithTheirModeAndNeverThroughALink) {
    TempDir d;
    RunAs me;
    me.name = "me";
    me.uid = ::geteuid();
    me.gid = ::getegid();
    std::string error;
    const std::string run = d.path + "/run";
    ASSERT_TRUE(MakeOwnedFolder(run, me, 0750, error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(run.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(st.st_uid, me.uid);
    // There already: left as it is.
    ::chmod(run.c_str(), 0755);
    ASSERT_TRUE(MakeOwnedFolder(run, me, 0750, error)) << error;
    ASSERT_EQ(::stat(run.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // A link or a file where the folder should be is refused.
    const std::string link = d.path + "/link", file = d.path + "/file";
    ASSERT_EQ(::symlink(run.c_str(), link.c_str()), 0);
    Touch(file);
    EXPECT_FALSE(MakeOwnedFolder(link, me, 0750, error));
    EXPECT_EQ(error, link + " exists and is not a folder");
    EXPECT_FALSE(MakeOwnedFolder(file, me, 0750, error));
    EXPECT_FALSE(MakeOwnedFolder(d.path + "/missing/parent", me, 0750, error));
}

}  // namespace
}  // namespace tarnix::service
