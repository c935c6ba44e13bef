// The web front end's sessions, one pair per stream: an HTTP session that
// serves the page and the login and upgrades /ws to a WebSocket session
// that carries the console protocol. Templates over the stream, built once
// for each in a file of its own (web_session_*.cpp for HTTP, web_socket_*.cpp
// for the WebSocket) so that no file compiles Beast for both streams.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>

#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "service/frame_writer.h"
#include "service/log.h"
#include "service/private/web_server_impl.h"

namespace tarnix::service::web_front {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

constexpr const char* kCookie = "tarnix_session";
constexpr size_t kHeaderLimit = 8 * 1024;
constexpr size_t kBodyLimit = 2 * 1024;
constexpr auto kRequestTimeout = 15s;
constexpr const char* kCsp = "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; "
                             "form-action 'self'";

// -------------------------------------------------------------- WebSocket
template <class Stream>
class WsSession final : public ClientSession,
                        public std::enable_shared_from_this<WsSession<Stream>>,
                        private FrameWriter::Peer {
public:
    WsSession(std::shared_ptr<WebServer::Impl> server, Stream stream, std::string peer,
              web::Session session)
        : server_(std::move(server)),
          ws_(std::move(stream)),
          peer_(std::move(peer)),
          session_(std::move(session)),
          writer_(ws_.get_executor(), *this, server_->settings.maxQueueBytes, server_->settings.stallTimeout,
                  "browser is not reading"),
          expiry_(ws_.get_executor()) {
        role = session_.role;
        role_ = session_.role;
    }

    void Begin(http::request<http::string_body> req) {
        beast::get_lowest_layer(ws_).expires_never();
        auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
        timeouts.handshake_timeout = 10s;
        timeouts.idle_timeout = 60s;
        timeouts.keep_alive_pings = true;
        ws_.set_option(timeouts);
        ws_.read_message_max(proto::kMaxFrame);
        ws_.binary(true);
        ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
            res.set(http::field::server, "tarnixd");
        }));
        ws_.async_accept(req, [self = this->shared_from_this()](beast::error_code ec) {
            if (ec) {
                self->closed_ = true;
                Log("web %s: WebSocket handshake failed: %s", self->peer_.c_str(),
                    ec.message().c_str());
                self->Forget();
                return;
            }
            self->joined_ = true;
            self->server_->stoppers[self.get()] = [w = std::weak_ptr(self)] {
                if (auto s = w.lock()) s->Close("service stopping");
            };
            self->server_->sockets[self.get()] = {
                self->session_.nonce, [w = std::weak_ptr(self)](const std::string& why) {
                    if (auto s = w.lock()) s->EndSession(why);
                }};
            self->server_->hub.ClientJoined(*self, self->role_);
            self->WatchExpiry();
            self->Read();
        });
    }

    void Deliver(const SharedFrame& frame, Delivery kind) override {
        if (closed_ || !frame) return;
        if (kind == Delivery::Audio) {
            DeliverAudio(frame);
            return;
        }
        Push(frame, kind);
    }

    // The session this WebSocket was opened with has ended: the page is
    // told with its own close code, and goes back to the login.
    static constexpr uint16_t kSessionEnded = 4001;
    void EndSession(const std::string& why) {
        closeCode_ = kSessionEnded;
        Close(why);
    }

    void Close(const std::string& reason) override {
        if (closed_) return;
        closed_ = true;
        Log("%s closed: %s", Who().c_str(), reason.c_str());
        // The hub may be walking its sessions as it calls us: leave it at
        // once, but only after the call returns.
        asio::post(ws_.get_executor(), [self = this->shared_from_this()] {
            self->Leave();
            self->writer_.Stop();
            self->expiry_.cancel();
            if (self->ws_.is_open())
                self->ws_.async_close(websocket::close_reason(self->closeCode_),
                                      [self](beast::error_code) {});
        });
    }

    std::string Who() const override {
        return std::string("web ") + proto::RoleName(role_) + " " + peer_;
    }

private:
    void Leave() {
        if (joined_) {
            joined_ = false;
            server_->hub.ClientLeft(*this);
        }
        Forget();
    }

    void Forget() {
        if (forgotten_) return;
        forgotten_ = true;
        server_->stoppers.erase(this);
        server_->sockets.erase(this);
        --server_->connections;
    }

    void Push(const SharedFrame& frame, Delivery kind) { writer_.Send(frame, kind); }

    void WriteFrame(const proto::Bytes& frame, FrameWriter::Done done) override {
        ws_.async_write(asio::buffer(frame), [self = this->shared_from_this(), done = std::move(done)](
                                                 beast::error_code ec, size_t) { done(ec); });
    }
    void WriterFailed(const std::string& why) override { Close(why); }
    void WriterDrained() override { server_->hub.Resync(*this); }

    void DeliverAudio(const SharedFrame& frame) {
        if (audioMode_ == WebAudioMode::Off || attachedNode < 0) return;
        // One stream per node and mode, shared with the node's other listeners.
        if (!audio_ || audio_->node() != attachedNode)
            audio_ = server_->audioStreams.For(attachedNode, audioMode_);
        if (!audio_->ok()) return;
        for (const SharedFrame& b : audio_->Packets(frame)) {
            Push(b, Delivery::Audio);
            if (closed_) return;
        }
    }

    // A WebSocket lasts no longer than the session it was opened with.
    void WatchExpiry() {
        const uint64_t now = UnixNow();
        expiry_.expires_after(std::chrono::seconds(session_.expires > now ? session_.expires - now : 0));
        expiry_.async_wait([w = std::weak_ptr(this->shared_from_this())](beast::error_code ec) {
            auto self = w.lock();
            if (ec || !self || self->closed_) return;
            self->EndSession("session expired");
        });
    }

    void Read() {
        ws_.async_read(buf_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
            self->OnRead(ec);
        });
    }

    void OnRead(beast::error_code ec) {
        if (closed_) {
            // The close handshake is under way; its end releases us.
            if (!ec) {
                buf_.clear();
                Read();
            }
            return;
        }
        if (ec) {
            if (ec == websocket::error::closed)
                Close("browser closed");
            else if (ec == websocket::error::message_too_big)
                Close("oversized message");
            else if (ec == beast::error::timeout)
                Close("browser stopped answering");
            else
                Close("read failed: " + ec.message());
            return;
        }
        if (!ws_.got_binary()) {
            Close("malformed message: text frame");
            return;
        }
        const auto data = buf_.cdata();
        std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data.data()), data.size());
        OnFrame(bytes);
        buf_.consume(buf_.size());
        if (!closed_) Read();
    }

    void OnFrame(std::span<const uint8_t> bytes) {
        proto::Message m;
        const proto::DecodeError e = proto::Decode(bytes, proto::Direction::BrowserToService, m);
        if (e != proto::DecodeError::None) {
            Close(std::string("malformed message: ") + proto::DescribeError(e));
            return;
        }
        // The web console's own message: which audio stream the page wants.
        if (auto* mode = std::get_if<proto::AudioMode>(&m)) {
            audioMode_ = mode->codec;
            audio_ = nullptr;
            // A page with its sound armed is a listener: the door renders
            // the music while one is attached.
            server_->hub.ClientMessage(
                *this, proto::WantAudio{audioMode_ != WebAudioMode::Off ? uint8_t{1} : uint8_t{0}});
            return;
        }
        if (std::holds_alternative<proto::ClientHello>(m)) return;  // the cookie said who
        if (std::holds_alternative<proto::WantAudio>(m)) return;    // AudioMode says it here
        server_->hub.ClientMessage(*this, m);
    }

    std::shared_ptr<WebServer::Impl> server_;
    websocket::stream<Stream> ws_;
    std::string peer_;
    web::Session session_;
    proto::Role role_;
    uint16_t closeCode_ = websocket::close_code::policy_error;
    FrameWriter writer_;
    asio::steady_timer expiry_;
    beast::flat_buffer buf_;
    WebAudioMode audioMode_ = WebAudioMode::Off;
    std::shared_ptr<WebAudioStream> audio_;
    bool closed_ = false;
    bool joined_ = false;
    bool forgotten_ = false;
};


// ------------------------------------------------------------------- HTTP
// The WebSocket session an HTTP session upgrades to. Built for each stream
// in a file of its own (web_socket_plain.cpp, web_socket_tls.cpp), apart
// from the HTTP session's: no file compiles both Beast's HTTP and its
// WebSocket for one stream, so the four build side by side.
template <class Stream>
void OpenWebSocket(std::shared_ptr<WebServer::Impl> server, Stream stream, std::string peer,
                   web::Session session, http::request<http::string_body> req) {
    auto ws = std::make_shared<WsSession<Stream>>(std::move(server), std::move(stream),
                                                  std::move(peer), std::move(session));
    ws->Begin(std::move(req));
}
extern template void OpenWebSocket<beast::tcp_stream>(std::shared_ptr<WebServer::Impl>,
                                                      beast::tcp_stream, std::string, web::Session,
                                                      http::request<http::string_body>);
extern template void OpenWebSocket<beast::ssl_stream<beast::tcp_stream>>(
    std::shared_ptr<WebServer::Impl>, beast::ssl_stream<beast::tcp_stream>, std::string,
    web::Session, http::request<http::string_body>);

template <class Stream>
class HttpSession final : public std::enable_shared_from_this<HttpSession<Stream>> {
public:
    HttpSession(std::shared_ptr<WebServer::Impl> server, Stream stream, std::string peer,
                std::string address)
        : server_(std::move(server)),
          stream_(std::move(stream)),
          peer_(std::move(peer)),
          address_(std::move(address)) {}

    ~HttpSession() {
        server_->stoppers.erase(this);
        Promote();
        if (!upgraded_) Uncount();
    }

    void Begin() {
        server_->stoppers[this] = [this] {
            beast::error_code ec;
            beast::get_lowest_layer(stream_).socket().close(ec);
        };
        pending_ = true;
        pendingIt_ = server_->AddPending(address_, [this] {
            pending_ = false;  // the list has let go of us already
            Uncount();         // the slot is free for the newcomer now
            beast::error_code ec;
            beast::get_lowest_layer(stream_).socket().close(ec);
        });
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            Read();
        } else {
            beast::get_lowest_layer(stream_).expires_after(
                std::chrono::milliseconds(server_->settings.headerTimeoutMs));
            stream_.async_handshake(asio::ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code ec) {
                                        if (ec) {
                                            Log("web %s: TLS handshake failed: %s",
                                                self->peer_.c_str(), ec.message().c_str());
                                            return;
                                        }
                                        self->Read();
                                    });
        }
    }

private:
    using Request = http::request<http::string_body>;
    using Response = http::response<http::string_body>;

    void Uncount() {
        if (!counted_) return;
        counted_ = false;
        --server_->connections;
    }

    // A connection that has shown a session or logged in holds a slot of
    // its own from then on.
    void Promote() {
        if (!pending_) return;
        pending_ = false;
        server_->RemovePending(pendingIt_);
    }

    void Read() {
        if (server_->stopping) return;
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(kBodyLimit);
        // What is left in buf_ is the start of the next request (pipelined).
        if (pending_)
            beast::get_lowest_layer(stream_).expires_after(
                std::chrono::milliseconds(server_->settings.headerTimeoutMs));
        else
            beast::get_lowest_layer(stream_).expires_after(kRequestTimeout);
        http::async_read(stream_, buf_, *parser_,
                         [self = this->shared_from_this()](beast::error_code ec, size_t) {
                             self->OnRead(ec);
                         });
    }

    void OnRead(beast::error_code ec) {
        if (ec == http::error::end_of_stream || ec == asio::error::eof) return Shutdown();
        if (ec) {
            if (ec != asio::error::operation_aborted && ec != beast::error::timeout)
                server_->Refused(address_, "bad request",
                                 "web " + peer_ + ": bad request: " + ec.message());
            else if (ec == beast::error::timeout)
                server_->Refused(address_, "request too slow", "web " + peer_ + ": request too slow");
            if (ec == http::error::header_limit || ec == http::error::body_limit) {
                Send(Plain(http::status::payload_too_large, "Too large\n", false));
                return;
            }
            if (ec != beast::error::timeout && ec != asio::error::operation_aborted)
                Send(Plain(http::status::bad_request, "Bad request\n", false));
            return;
        }
        Request req = parser_->release();
        Handle(std::move(req));
    }

    std::optional<web::Session> SessionOf(const Request& req) {
        auto it = req.find(http::field::cookie);
        if (it == req.end()) return std::nullopt;
        const std::string id = web::CookieValue(std::string_view(it->value().data(), it->value().size()), kCookie);
        if (id.empty()) return std::nullopt;
        return server_->sessions.Open(id, UnixNow());
    }

    std::string CookieLine(const std::string& value, uint64_t maxAge) const {
        std::string cookie = std::string(kCookie) + "=" + value +
                             "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" + std::to_string(maxAge);
        if (server_->Tls()) cookie += "; Secure";
        return cookie;
    }

    Response Base(http::status status, bool keepAlive) {
        Response res{status, 11};
        res.set(http::field::server, "tarnixd");
        res.set("Content-Security-Policy", kCsp);
        res.set("X-Content-Type-Options", "nosniff");
        res.set("Referrer-Policy", "no-referrer");
        res.set(http::field::cache_control, "no-store");
        res.keep_alive(keepAlive);
        return res;
    }

    Response Plain(http::status status, std::string text, bool keepAlive) {
        Response res = Base(status, keepAlive);
        res.set(http::field::content_type, "text/plain; charset=utf-8");
        res.body() = std::move(text);
        res.prepare_payload();
        return res;
    }

    Response File(const std::string& name, bool keepAlive, bool head) {
        auto it = server_->files.find(name);
        if (it == server_->files.end()) return Plain(http::status::not_found, "Not found\n", keepAlive);
        Response res = Base(http::status::ok, keepAlive);
        res.set(http::field::content_type, it->second.type);
        res.body() = it->second.body;
        res.prepare_payload();
        if (head) res.body().clear();
        return res;
    }

    void Handle(Request req) {
        const bool keep = req.keep_alive();
        const std::string target(req.target());
        const std::string path = target.substr(0, target.find('?'));
        const bool get = req.method() == http::verb::get || req.method() == http::verb::head;
        const bool head = req.method() == http::verb::head;

        // Only the names this service is known by: another name that leads
        // here is someone's DNS pointing a browser at us.
        const std::string host(req[http::field::host]);
        if (!server_->HostServed(host)) {
            server_->Refused(address_, "unknown host name",
                             "web " + peer_ + ": refused: Host \"" + Printable(host) +
                                 "\" is not a name of this service (web_names)");
            return Send(Plain(http::status::misdirected_request, "Unknown host name\n", false));
        }
        const auto session = SessionOf(req);
        if (session) Promote();

        if (path == "/ws") return Upgrade(std::move(req), session);
        if (path == "/login" || path == "/logout") {
            if (req.method() != http::verb::post) {
                Response r = Plain(http::status::method_not_allowed, "Use POST\n", keep);
                r.set(http::field::allow, "POST");
                return Send(std::move(r));
            }
            if (path == "/logout") return Logout(req, session);
            return Login(req);
        }
        if (!get) return Send(Plain(http::status::method_not_allowed, "Not allowed\n", keep));
        if (path == "/") return Send(File(session ? "/app.html" : "/login.html", keep, head));
        if (path == "/font") {
            if (server_->font.empty()) return Send(Plain(http::status::not_found, "No font\n", keep));
            Response res = Base(http::status::ok, keep);
            res.set(http::field::content_type, "application/octet-stream");
            res.body() = server_->font;
            res.prepare_payload();
            if (head) res.body().clear();
            return Send(std::move(res));
        }
        return Send(File(path, keep, head));
    }

    void Logout(const Request& req, const std::optional<web::Session>& session) {
        if (session) {
            server_->sessions.Revoke(*session, UnixNow());
            Log("web logout: %s from %s", proto::RoleName(session->role), address_.c_str());
            server_->EndSessions(session->nonce, "logged out");
        }
        Response r = Base(http::status::see_other, req.keep_alive());
        r.set(http::field::location, "/");
        r.set(http::field::set_cookie, CookieLine("", 0));
        r.prepare_payload();
        Send(std::move(r));
    }

    void Login(const Request& req) {
        // Only what the login form sends: a cross-site form can post
        // text/plain without asking.
        if (!web::IsFormContentType(std::string(req[http::field::content_type]))) {
            server_->Refused(address_, "login body type",
                             "web login refused from " + address_ + ": body is not a form (" +
                                 Printable(std::string(req[http::field::content_type])) + ")");
            return Send(Plain(http::status::unsupported_media_type,
                              "Send the form as application/x-www-form-urlencoded\n", false));
        }
        const auto token = web::FormField(req.body(), "token");
        const std::string secret = token ? *token : std::string();
        // A token (256 random bits) always gets in: the brake is for passwords.
        if (auto role = server_->credentials.CheckToken(secret)) return LoggedIn(req, *role);
        if (!server_->credentials.HasPasswords()) return Wrong("wrong token");
        const auto now = web::Clock::now();
        if (!server_->brake.Allowed(address_, now)) {
            server_->Refused(address_, "too many attempts",
                             "web login refused from " + address_ + ": too many attempts");
            Response r = Plain(http::status::too_many_requests, "Too many attempts; wait a while\n",
                               false);
            r.set(http::field::retry_after, "10");
            return Send(std::move(r));
        }
        // Password hashes (PBKDF2, a tenth of a second or more each) run on
        // the hashing threads, a bounded number waiting, never on the loop.
        if (server_->hashing >= server_->settings.maxHashes) {
            server_->Refused(address_, "busy", "web login refused from " + address_ +
                                                   ": too many logins being checked");
            Response r = Plain(http::status::service_unavailable, "Busy; try again\n", false);
            r.set(http::field::retry_after, "1");
            return Send(std::move(r));
        }
        ++server_->hashing;
        const bool keep = req.keep_alive();
        auto done = [self = this->shared_from_this(), keep](std::optional<proto::Role> role) {
            --self->server_->hashing;
            if (self->server_->stopping) return;
            if (role) return self->LoggedIn(keep, *role);
            self->server_->brake.Failed(self->address_, web::Clock::now());
            self->Wrong("wrong password or token");
        };
        asio::post(*server_->hashers, [creds = server_->credentials, secret,
                                       io = server_->io.get_executor(),
                                       done = std::move(done)]() mutable {
            auto role = creds.CheckPasswords(secret);
            asio::post(io, [done = std::move(done), role]() mutable { done(role); });
        });
    }

    void Wrong(const char* what) {
        server_->Refused(address_, what, std::string("web login refused from ") + address_ + ": " + what);
        Send(Plain(http::status::forbidden, "Wrong token\n", false));
    }

    void LoggedIn(const Request& req, proto::Role role) { LoggedIn(req.keep_alive(), role); }
    void LoggedIn(bool keep, proto::Role role) {
        const auto id = server_->sessions.Create(role, UnixNow());
        if (!id) return Send(Plain(http::status::internal_server_error, "No session\n", false));
        Promote();
        Log("web login: %s from %s", proto::RoleName(role), address_.c_str());
        Response r = Base(http::status::see_other, keep);
        r.set(http::field::location, "/");
        r.set(http::field::set_cookie, CookieLine(*id, server_->sessions.Lifetime()));
        r.prepare_payload();
        Send(std::move(r));
    }

    void Upgrade(Request req, const std::optional<web::Session>& session) {
        if (!websocket::is_upgrade(req)) {
            return Send(Plain(http::status::bad_request, "WebSocket only\n", false));
        }
        if (!session) {
            server_->Refused(address_, "WebSocket without a session",
                             "web " + peer_ + ": WebSocket refused: no valid session");
            return Send(Plain(http::status::forbidden, "Log in first\n", false));
        }
        // The page's own origin, under a name HostServed let in.
        const std::string origin(req[http::field::origin]);
        const std::string host(req[http::field::host]);
        if (host.empty() || Lower(origin) != server_->Origin(host)) {
            server_->Refused(address_, "WebSocket from another origin",
                             "web " + peer_ + ": WebSocket refused: origin \"" + Printable(origin) +
                                 "\" is not this service's");
            return Send(Plain(http::status::forbidden, "Wrong origin\n", false));
        }
        upgraded_ = true;
        server_->stoppers.erase(this);
        OpenWebSocket<Stream>(server_, std::move(stream_), peer_, *session, std::move(req));
    }

    void Send(Response res) {
        auto sp = std::make_shared<Response>(std::move(res));
        const bool close = !sp->keep_alive();
        beast::get_lowest_layer(stream_).expires_after(kRequestTimeout);
        http::async_write(stream_, *sp,
                          [self = this->shared_from_this(), sp, close](beast::error_code ec, size_t) {
                              if (ec) return;
                              if (close) return self->Shutdown();
                              self->Read();
                          });
    }

    void Shutdown() {
        beast::error_code ec;
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        } else {
            beast::get_lowest_layer(stream_).expires_after(2s);
            stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
        }
    }

    std::shared_ptr<WebServer::Impl> server_;
    Stream stream_;
    std::string peer_;     // "127.0.0.1:40312"
    std::string address_;  // "127.0.0.1"
    beast::flat_buffer buf_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool upgraded_ = false;
    bool pending_ = false;  // holds one of the slots for connections without a session
    bool counted_ = true;   // in server_->connections (a WebSocket takes that over)
    typename WebServer::Impl::PendingList::iterator pendingIt_;
};

// Takes a connection just accepted as an HTTP session over Stream.
template <class Stream, class... Args>
void StartSession(std::shared_ptr<WebServer::Impl> server, std::string peer, std::string address,
                  Args&&... stream) {
    std::make_shared<HttpSession<Stream>>(std::move(server), Stream(std::forward<Args>(stream)...),
                                          std::move(peer), std::move(address))
        ->Begin();
}

}  // namespace tarnix::service::web_front
