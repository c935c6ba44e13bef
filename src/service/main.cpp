// tarnixd: the console service every door on this machine reports to.
//
//   tarnixd [--foreground] [--config=FILE]
//
// Without --config, /etc/tarnix/tarnixd.conf when it exists, else the
// defaults. --foreground is accepted for scripts and tests: the service
// never forks itself away (systemd runs it as it is).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <iostream>

#include "service/config.h"
#include "service/history.h"
#include "service/log.h"
#include "service/service.h"
#include "service/web_auth.h"
#include "service/web_server.h"

using namespace tarnix::service;

int main(int argc, char** argv) {
    std::string configPath = "/etc/tarnix/tarnixd.conf";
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
            std::printf("usage: tarnixd [--foreground] [--config=FILE]\n");
            return 0;
        }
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
    }
    // Before the service: doors that leave as it goes still end their pages.
    PageHistory history;
    boost::asio::io_context io;
    Service service(io, config);
    std::string error;
    if (!service.Start(error)) {
        std::fprintf(stderr, "tarnixd: %s\n", error.c_str());
        return 1;
    }
    // The page history is kept when its file works; a file that does not
    // is one line here and the service goes on without it.
    if (history.Open(config.historyFile, config.historyDays, error)) {
        service.hub().SetHistory(&history);
        Log("page history: %s (%d days)", config.historyFile.c_str(), config.historyDays);
    } else {
        Log("page history off: %s", error.c_str());
    }
    WebSettings web;
    web.listen = config.listen;
    web.root = config.webRoot.empty() ? TARNIX_WEB_ROOT : config.webRoot;
    web.tokenFile = config.tokenFile;
    if (web.tokenFile.empty() && config.passwordHash.empty()) web.tokenFile = "/var/lib/tarnix/token";
    web.viewerTokenFile = config.viewerTokenFile;
    web.passwordHash = config.passwordHash;
    web.viewerPasswordHash = config.viewerPasswordHash;
    web.font = config.font;
    web.tlsCert = config.tlsCert;
    web.tlsKey = config.tlsKey;
    web.maxConnections = config.maxClients;
    web.maxQueueBytes = config.maxQueueBytes;
    // A configuration that names the web console must get it working; with
    // none of its keys, a web console that cannot start (no page installed,
    // no state folder for the token, the port taken) is logged and left off
    // while the doors and clients are served as before.
    const bool webAsked = config.listen != Config{}.listen || !config.tokenFile.empty() ||
                          !config.webRoot.empty() || !config.viewerTokenFile.empty() ||
                          !config.passwordHash.empty() || !config.viewerPasswordHash.empty() ||
                          !config.tlsCert.empty() || !config.tlsKey.empty() || !config.font.empty();
    WebServer webServer(io, web, service.hub());
    if (!webServer.Start(error)) {
        if (webAsked) {
            service.Stop();
            std::fprintf(stderr, "tarnixd: %s\n", error.c_str());
            return 1;
        }
        Log("web console off: %s", error.c_str());
    }
    boost::asio::signal_set stopSignals(io, SIGINT, SIGTERM);
    stopSignals.async_wait([&](const boost::system::error_code& ec, int) {
        if (!ec) webServer.Stop();
    });
    io.run();
    Log("stopped");
    return 0;
}
