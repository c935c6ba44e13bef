// Where tarnixd's own files are: under the prefix its executable sits in
// (so an install made with --prefix at install time works), the source's
// web/ when it runs from a build tree, else the prefix it was built for.
#pragma once

#include <string>
#include <vector>

namespace tarnix::service {

struct InstallPaths {
    std::string exe;        // this executable, resolved ("" when unknown)
    std::string exePrefix;  // the folder above the executable's folder
    bool buildTree = false; // the executable is in the build folder

    // The running tarnixd's own paths.
    static InstallPaths Current();
    // For tests: paths as they would be for an executable at exe.
    static InstallPaths For(const std::string& exe, const std::string& buildDir);

    // Folders that may hold the page (app.html, login.html), in order.
    std::vector<std::string> WebRoots() const;
    // PSF console fonts to try for the screens, in order.
    std::vector<std::string> Fonts() const;
    // The installed example configuration, or "" when none is found.
    std::string ExampleConfig() const;
};

// The first of roots that holds app.html and login.html, or "".
std::string FindWebRoot(const std::vector<std::string>& roots);

}  // namespace tarnix::service
