// tarnixd: the console service every door on this machine reports to.
//
//   tarnixd [--foreground] [--config=FILE]
//   tarnixd --hash-password | --version | --help
//
// Without --config, /etc/tarnix/tarnixd.conf when it exists, else the
// defaults. --foreground is accepted for scripts and tests: the service
// never forks itself away (systemd runs it as it is). Started as root with
// "user = NAME" in the configuration (init scripts, runit, containers), it
// makes its runtime and state folders for that user and becomes it before
// it opens any socket or file a client can reach.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <iostream>

#include "service/config.h"
#include "service/install_paths.h"
#include "service/log.h"
#include "service/privileges.h"
#include "service/service.h"
#include "service/web_auth.h"

#ifndef TARNIX_VERSION
#define TARNIX_VERSION "1.0"
#endif

using namespace tarnix::service;

namespace {

constexpr const char* kDefaultConfig = "/etc/tarnix/tarnixd.conf";

std::string Usage(const InstallPaths& paths) {
    std::string example = paths.ExampleConfig();
    return std::string("usage: tarnixd [--foreground] [--config=FILE]\n"
                       "       tarnixd --hash-password   reads a password on standard input,\n"
                       "                                 prints the line for password_hash\n"
                       "       tarnixd --version | --help\n"
                       "Configuration: ") +
           kDefaultConfig + " when it exists (tarnixd(8))\n" +
           "An example: " + (example.empty() ? "none installed" : example) + "\n";
}

std::string Folder(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// "user = NAME": as root, the folders made for that user, then root given
// up; already that user (systemd's User=), nothing to do; else an error.
bool BecomeServiceUser(const Config& config, const std::string& tokenFile, std::string& error) {
    if (config.user.empty()) {
        if (!config.group.empty()) {
            error = "group = " + config.group + " needs user = as well";
            return false;
        }
        return true;
    }
    RunAs who;
    if (!ResolveRunAs(config.user, config.group, who, error)) return false;
    if (::geteuid() == who.uid) {
        if (::getegid() != who.gid)
            Log("running as %s with gid %u, not %u: the group it was started with",
                who.name.c_str(), static_cast<unsigned>(::getegid()),
                static_cast<unsigned>(who.gid));
        return true;
    }
    if (::geteuid() != 0) {
        error = "user = " + config.user + ": started as uid " + std::to_string(::geteuid()) +
                ", which cannot become " + who.name + " (start it as root or as " + who.name + ")";
        return false;
    }
    // The runtime folders (the sockets') 0750, the state folders (the
    // tokens, 0600 inside) 0700, as systemd's RuntimeDirectory= and
    // StateDirectory= make them.
    struct Want {
        std::string dir;
        mode_t mode;
    };
    std::vector<Want> wants = {{Folder(config.doorSocket), 0750},
                               {Folder(config.clientSocket), 0750}};
    if (!tokenFile.empty()) wants.push_back({Folder(tokenFile), 0700});
    if (!config.viewerTokenFile.empty()) wants.push_back({Folder(config.viewerTokenFile), 0700});
    std::vector<std::string> done;
    for (const Want& w : wants) {
        bool seen = false;
        for (const auto& d : done) seen = seen || d == w.dir;
        if (seen) continue;
        if (!MakeOwnedFolder(w.dir, who, w.mode, error)) return false;
        done.push_back(w.dir);
    }
    if (!DropPrivileges(who, error)) return false;
    Log("running as %s (uid %u, gid %u)", who.name.c_str(), static_cast<unsigned>(who.uid),
        static_cast<unsigned>(who.gid));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const InstallPaths paths = InstallPaths::Current();
    std::string configPath = kDefaultConfig;
    bool explicitConfig = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--foreground") == 0) continue;
        if (std::strncmp(a, "--config=", 9) == 0 && a[9] != '\0') {
            configPath = a + 9;
            explicitConfig = true;
            continue;
        }
        if (std::strcmp(a, "--hash-password") == 0) {
            // Reads one password line from standard input, prints the hash
            // for password_hash (never the password).
            std::string password;
            std::getline(std::cin, password);
            if (password.empty()) {
                std::fprintf(stderr, "tarnixd: --hash-password: no password on standard input\n");
                return 1;
            }
            std::printf("%s\n", tarnix::web::HashPassword(password).c_str());
            return 0;
        }
        if (std::strcmp(a, "--help") == 0) {
            std::fputs(Usage(paths).c_str(), stdout);
            return 0;
        }
        if (std::strcmp(a, "--version") == 0) {
            std::printf("tarnixd %s\n", TARNIX_VERSION);
            return 0;
        }
        // One line, as every error of the service; --help has the rest.
        std::fprintf(stderr, "tarnixd: unknown option %s (usage: tarnixd [--foreground] "
                             "[--config=FILE])\n", a);
        return 1;
    }
    Config config;
    struct stat st {};
    if (explicitConfig || ::stat(configPath.c_str(), &st) == 0) {
        std::string error;
        if (!LoadConfig(configPath, config, error)) {
            std::fprintf(stderr, "tarnixd: %s\n", error.c_str());
            return 1;
        }
    } else {
        const std::string example = paths.ExampleConfig();
        Log("no %s: the built-in defaults%s", configPath.c_str(),
            example.empty() ? "" : (" (an example: " + example + ")").c_str());
    }
    {
        std::string error;
        if (!BecomeServiceUser(config, WebTokenFile(config), error)) {
            std::fprintf(stderr, "tarnixd: %s\n", error.c_str());
            return 1;
        }
    }
    boost::asio::io_context io;
    Service service(io, config, WebSettingsFrom(config, paths));
    std::string error;
    if (!service.Start(error)) {
        std::fprintf(stderr, "tarnixd: %s\n", error.c_str());
        return 1;
    }
    io.run();
    Log("stopped");
    return 0;
}
