// The web front end's WebSocket sessions over TLS (WSS).
#include "service/private/web_session.h"

namespace tarnix::service::web_front {

template void OpenWebSocket<beast::ssl_stream<beast::tcp_stream>>(
    std::shared_ptr<WebServer::Impl>, beast::ssl_stream<beast::tcp_stream>, std::string,
    web::Session, http::request<http::string_body>);

}  // namespace tarnix::service::web_front
