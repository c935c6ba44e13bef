// tarnixd's event loop: the door socket and the client socket (Unix
// stream sockets), the web console, the page history, the signals and the
// timers on one io_context, feeding the one hub.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "service/config.h"
#include "service/hub.h"
#include "service/install_paths.h"
#include "service/web_server.h"

namespace tarnix::service {

// The web console's settings from the configuration, its page and fonts
// looked for where this installation keeps them.
WebSettings WebSettingsFrom(const Config& config, const InstallPaths& paths);

class Service {
public:
    // tarnixd whole: the Unix sockets, the page history and the web console.
    Service(boost::asio::io_context& io, Config config, WebSettings web);
    // The Unix sockets alone, with neither history nor web console.
    Service(boost::asio::io_context& io, Config config);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Binds both sockets, opens the history, starts the web console and
    // starts accepting; false with a reason. A history file that does not
    // work is logged and left off; so is a web console that cannot start
    // when the configuration names none of its keys.
    bool Start(std::string& error);
    // Closes the sockets, the web console and every connection; the loop
    // then runs dry. SIGINT and SIGTERM do the same.
    void Stop();
    Hub& hub();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarnix::service
