// The web front end's sessions over TLS (HTTPS and WSS).
#include "service/private/web_session.h"

namespace tarnix::service::web_front {

void StartTlsSession(std::shared_ptr<WebServer::Impl> server, tcp::socket socket, std::string peer,
                     std::string address) {
    auto& tls = server->tls;
    StartSession<beast::ssl_stream<beast::tcp_stream>>(std::move(server), std::move(peer),
                                                       std::move(address),
                                                       beast::tcp_stream(std::move(socket)), tls);
}

}  // namespace tarnix::service::web_front
