// The web front end's WebSocket sessions over plain TCP (WS).
#include "service/private/web_session.h"

namespace tarnix::service::web_front {

template void OpenWebSocket<beast::tcp_stream>(std::shared_ptr<WebServer::Impl>, beast::tcp_stream,
                                               std::string, web::Session,
                                               http::request<http::string_body>);

}  // namespace tarnix::service::web_front
