#include "service/install_paths.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

#include <sys/stat.h>

namespace tarnix::service {

namespace {

// The build's install layout (GNUInstallDirs, relative unless the build set
// them absolute) and where the build ran.
#ifndef TARNIX_PREFIX
#define TARNIX_PREFIX "/usr/local"
#endif
#ifndef TARNIX_DATADIR
#define TARNIX_DATADIR "share"
#endif
#ifndef TARNIX_DOCDIR
#define TARNIX_DOCDIR "share/doc/tarnix"
#endif
#ifndef TARNIX_BUILD_DIR
#define TARNIX_BUILD_DIR ""
#endif
#ifndef TARNIX_SOURCE_DIR
#define TARNIX_SOURCE_DIR ""
#endif

std::string Under(const std::string& prefix, const std::string& dir) {
    if (!dir.empty() && dir[0] == '/') return dir;
    return prefix == "/" ? "/" + dir : prefix + "/" + dir;
}

std::string Parent(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Resolved(const std::string& path) {
    char buf[PATH_MAX];
    if (path.empty() || !::realpath(path.c_str(), buf)) return path;
    return buf;
}

bool IsFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void AddOnce(std::vector<std::string>& list, const std::string& s) {
    if (s.empty()) return;
    for (const auto& x : list)
        if (x == s) return;
    list.push_back(s);
}

// The prefixes to look under: the executable's own, then the configured one.
std::vector<std::string> Prefixes(const InstallPaths& p) {
    std::vector<std::string> out;
    if (!p.buildTree) AddOnce(out, p.exePrefix);
    AddOnce(out, TARNIX_PREFIX);
    return out;
}

}  // namespace

InstallPaths InstallPaths::For(const std::string& exe, const std::string& buildDir) {
    InstallPaths p;
    p.exe = exe;
    p.exePrefix = Parent(Parent(exe));
    const std::string build = Resolved(buildDir);
    p.buildTree = !build.empty() && exe.size() > build.size() &&
                  exe.compare(0, build.size(), build) == 0 && exe[build.size()] == '/';
    return p;
}

InstallPaths InstallPaths::Current() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return For(n > 0 ? std::string(buf, static_cast<size_t>(n)) : "", TARNIX_BUILD_DIR);
}

std::vector<std::string> InstallPaths::WebRoots() const {
    std::vector<std::string> out;
    if (buildTree && *TARNIX_SOURCE_DIR) AddOnce(out, std::string(TARNIX_SOURCE_DIR) + "/web");
    for (const auto& prefix : Prefixes(*this))
        AddOnce(out, Under(prefix, TARNIX_DATADIR) + "/tarnix/web");
    return out;
}

std::vector<std::string> InstallPaths::Fonts() const {
    // Debian's VGA-like 8x16 fonts with a Unicode table, in order of
    // preference, each under the install's own share folder first.
    static const char* const kNames[] = {
        "consolefonts/default8x16.psf.gz",
        "kbd/consolefonts/default8x16.psf.gz",
        "consolefonts/Lat15-VGA16.psf.gz",
        "consolefonts/Uni2-VGA16.psf.gz",
    };
    std::vector<std::string> shares;
    for (const auto& prefix : Prefixes(*this)) AddOnce(shares, Under(prefix, TARNIX_DATADIR));
    AddOnce(shares, "/usr/share");
    std::vector<std::string> out;
    for (const char* name : kNames)
        for (const auto& share : shares) AddOnce(out, share + "/" + name);
    return out;
}

std::string InstallPaths::ExampleConfig() const {
    std::vector<std::string> tries;
    if (buildTree && *TARNIX_SOURCE_DIR)
        AddOnce(tries, std::string(TARNIX_SOURCE_DIR) + "/src/service/tarnixd.conf.example");
    for (const auto& prefix : Prefixes(*this))
        AddOnce(tries, Under(prefix, TARNIX_DOCDIR) + "/tarnixd.conf.example");
    for (const auto& t : tries)
        if (IsFile(t)) return t;
    return "";
}

std::string FindWebRoot(const std::vector<std::string>& roots) {
    for (const auto& r : roots)
        if (IsFile(r + "/app.html") && IsFile(r + "/login.html")) return r;
    return "";
}

}  // namespace tarnix::service
