// The web front end's sessions over plain TCP (HTTP and WS).
#include "service/private/web_session.h"

namespace tarnix::service::web_front {

void StartPlainSession(std::shared_ptr<WebServer::Impl> server, tcp::socket socket, std::string peer,
                       std::string address) {
    StartSession<beast::tcp_stream>(std::move(server), std::move(peer), std::move(address),
                                    std::move(socket));
}

}  // namespace tarnix::service::web_front
