// tarnixd's event loop: the door socket and the client socket (Unix
// stream sockets), signals and timers on one io_context, feeding the hub.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "service/config.h"
#include "service/hub.h"

namespace tarnix::service {

class Service {
public:
    Service(boost::asio::io_context& io, Config config);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Binds both sockets and starts accepting; false with a reason.
    bool Start(std::string& error);
    // Closes the sockets and every connection; the loop then runs dry.
    void Stop();
    Hub& hub();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarnix::service
