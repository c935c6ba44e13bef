#include "service/web_server.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "service/log.h"
#include "service/web_audio.h"
#include "service/web_auth.h"

namespace tarnix::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr const char* kCookie = "tarnix_session";
constexpr size_t kHeaderLimit = 8 * 1024;
constexpr size_t kBodyLimit = 2 * 1024;
constexpr auto kRequestTimeout = 15s;
constexpr auto kStallTimeout = 10s;
constexpr size_t kMaxFontBytes = 256 * 1024;
constexpr size_t kMaxPageFile = 1024 * 1024;
constexpr const char* kCsp = "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; "
                             "form-action 'self'";

// Debian's VGA-like 8x16 fonts with a Unicode table, in order of preference.
const char* const kDefaultFonts[] = {
    "/usr/share/consolefonts/default8x16.psf.gz",
    "/usr/share/kbd/consolefonts/default8x16.psf.gz",
    "/usr/share/consolefonts/Lat15-VGA16.psf.gz",
    "/usr/share/consolefonts/Uni2-VGA16.psf.gz",
};

struct PageFile {
    std::string body;
    std::string type;
};

const char* ContentType(const std::string& name) {
    auto ends = [&](const char* ext) {
        const size_t n = std::strlen(ext);
        return name.size() > n && name.compare(name.size() - n, n, ext) == 0;
    };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".png")) return "image/png";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".ico")) return "image/x-icon";
    if (ends(".webmanifest")) return "application/manifest+json";
    return nullptr;
}

bool ReadWhole(const std::string& path, size_t limit, std::string& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    out = s.str();
    return out.size() <= limit;
}

bool SplitListen(const std::string& listen, std::string& host, unsigned short& port) {
    const size_t colon = listen.rfind(':');
    if (colon == std::string::npos) return false;
    host = listen.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string p = listen.substr(colon + 1);
    if (p.empty() || p.size() > 5 || !std::all_of(p.begin(), p.end(), ::isdigit)) return false;
    const long v = std::stol(p);
    if (v > 65535) return false;
    port = static_cast<unsigned short>(v);
    return !host.empty();
}

uint64_t UnixNow() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// ------------------------------------------------------------------ state
struct WebServer::Impl : std::enable_shared_from_this<WebServer::Impl> {
    Impl(asio::io_context& io, WebSettings s, Hub& hub)
        : io(io), settings(std::move(s)), hub(hub), acceptor(io), tls(asio::ssl::context::tls_server) {}

    bool Start(std::string& error);
    void Accept();
    void Stop();

    bool Tls() const { return !settings.tlsCert.empty(); }
    std::string Origin(const std::string& host) const {
        return (Tls() ? "https://" : "http://") + Lower(host);
    }

    asio::io_context& io;
    WebSettings settings;
    Hub& hub;
    tcp::acceptor acceptor;
    asio::ssl::context tls;
    std::map<std::string, PageFile> files;  // "/app.js" -> contents
    std::string font;
    web::Credentials credentials;
    web::SessionSigner sessions;
    web::LoginBrake brake;
    std::map<void*, std::function<void()>> stoppers;  // every open connection, for Stop
    int connections = 0;
    bool stopping = false;
};

// -------------------------------------------------------------- WebSocket
template <class Stream>
class WsSession final : public ClientSession, public std::enable_shared_from_this<WsSession<Stream>> {
public:
    WsSession(std::shared_ptr<WebServer::Impl> server, Stream stream, std::string peer,
              proto::Role r)
        : server_(std::move(server)),
          ws_(std::move(stream)),
          peer_(std::move(peer)),
          queue_(server_->settings.maxQueueBytes),
          ticker_(ws_.get_executor()) {
        role = r;
        role_ = r;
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
            self->server_->hub.ClientJoined(*self, self->role_);
            self->Tick();
            self->Read();
        });
    }

    void Deliver(const SharedFrame& frame, Delivery kind) override {
        if (closed_ || !frame) return;
        if (kind == Delivery::Audio) {
            DeliverAudio(*frame);
            return;
        }
        Push(frame, kind);
    }

    void Close(const std::string& reason) override {
        if (closed_) return;
        closed_ = true;
        Log("%s closed: %s", Who().c_str(), reason.c_str());
        // The hub may be walking its sessions as it calls us: leave it at
        // once, but only after the call returns.
        asio::post(ws_.get_executor(), [self = this->shared_from_this()] {
            self->Leave();
            beast::error_code ec;
            self->ticker_.cancel();
            if (self->ws_.is_open())
                self->ws_.async_close(websocket::close_code::policy_error,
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
        --server_->connections;
    }

    void Push(const SharedFrame& frame, Delivery kind) {
        switch (queue_.Push(frame, kind)) {
            case SendQueue::Result::Overflow: Close("send queue over its limit"); return;
            case SendQueue::Result::Dropped: return;
            case SendQueue::Result::Queued: break;
        }
        if (!writing_) WriteNext();
    }

    void DeliverAudio(const proto::Bytes& frame) {
        if (!audio_ || !audio_->ok()) return;
        proto::Message m;
        if (proto::Decode(frame, proto::Direction::ServiceToClient, m) != proto::DecodeError::None)
            return;
        auto* a = std::get_if<proto::Audio>(&m);
        if (!a) return;
        std::vector<proto::Bytes> out;
        audio_->Feed(*a, out);
        for (auto& b : out) {
            Push(std::make_shared<const proto::Bytes>(std::move(b)), Delivery::Audio);
            if (closed_) return;
        }
    }

    void WriteNext() {
        if (closed_ || queue_.Empty()) {
            writing_ = false;
            if (!closed_ && queue_.NeedsResync()) {
                queue_.ResyncSent();
                server_->hub.Resync(*this);
            }
            return;
        }
        writing_ = true;
        ws_.async_write(asio::buffer(queue_.Front()),
                        [self = this->shared_from_this()](beast::error_code ec, size_t) {
                            if (self->closed_) return;
                            if (ec) {
                                self->Close("write failed: " + ec.message());
                                return;
                            }
                            self->queue_.Pop();
                            self->WriteNext();
                        });
    }

    void Tick() {
        ticker_.expires_after(1s);
        ticker_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
            if (ec || self->closed_) return;
            if (self->queue_.Stalled(std::chrono::steady_clock::now(), kStallTimeout)) {
                self->Close("browser is not reading");
                return;
            }
            self->Tick();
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
        // The web console's own message: which audio stream the page wants.
        if (bytes.size() >= proto::kHeaderSize && bytes[5] == kWebAudioMode) {
            const uint32_t len = bytes[0] | bytes[1] << 8 | bytes[2] << 16 |
                                 static_cast<uint32_t>(bytes[3]) << 24;
            if (len != bytes.size() - proto::kLengthSize || bytes.size() != proto::kHeaderSize + 1 ||
                bytes[4] != proto::kVersion || bytes[6] > 2) {
                Close("malformed message: bad audio mode");
                return;
            }
            const auto mode = static_cast<WebAudioMode>(bytes[6]);
            audio_ = mode == WebAudioMode::Off ? nullptr : std::make_unique<WebAudioEncoder>(mode);
            // A page with its sound armed is a listener: the door renders
            // the music while one is attached.
            server_->hub.ClientMessage(*this, proto::WantAudio{audio_ ? uint8_t{1} : uint8_t{0}});
            return;
        }
        proto::Message m;
        const proto::DecodeError e = proto::Decode(bytes, proto::Direction::ClientToService, m);
        if (e != proto::DecodeError::None) {
            Close(std::string("malformed message: ") + proto::DescribeError(e));
            return;
        }
        if (std::holds_alternative<proto::ClientHello>(m)) return;  // the cookie said who
        if (std::holds_alternative<proto::WantAudio>(m)) return;    // AudioMode says it here
        server_->hub.ClientMessage(*this, m);
    }

    std::shared_ptr<WebServer::Impl> server_;
    websocket::stream<Stream> ws_;
    std::string peer_;
    proto::Role role_;
    SendQueue queue_;
    asio::steady_timer ticker_;
    beast::flat_buffer buf_;
    std::unique_ptr<WebAudioEncoder> audio_;
    bool writing_ = false;
    bool closed_ = false;
    bool joined_ = false;
    bool forgotten_ = false;
};

// ------------------------------------------------------------------- HTTP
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
        if (!upgraded_) --server_->connections;
    }

    void Begin() {
        server_->stoppers[this] = [this] {
            beast::error_code ec;
            beast::get_lowest_layer(stream_).socket().close(ec);
        };
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            Read();
        } else {
            beast::get_lowest_layer(stream_).expires_after(kRequestTimeout);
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

    void Read() {
        if (server_->stopping) return;
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(kBodyLimit);
        buf_.clear();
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
                Log("web %s: bad request: %s", peer_.c_str(), ec.message().c_str());
            else if (ec == beast::error::timeout)
                Log("web %s: request too slow", peer_.c_str());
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

    std::optional<proto::Role> SessionRole(const Request& req) {
        auto it = req.find(http::field::cookie);
        if (it == req.end()) return std::nullopt;
        const std::string id = web::CookieValue(std::string_view(it->value().data(), it->value().size()), kCookie);
        if (id.empty()) return std::nullopt;
        return server_->sessions.Verify(id, UnixNow());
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

        if (path == "/ws") return Upgrade(std::move(req));
        if (path == "/login") {
            if (req.method() != http::verb::post) {
                Response r = Plain(http::status::method_not_allowed, "Use POST\n", keep);
                r.set(http::field::allow, "POST");
                return Send(std::move(r));
            }
            return Login(req);
        }
        if (!get) return Send(Plain(http::status::method_not_allowed, "Not allowed\n", keep));
        if (path == "/") return Send(File(SessionRole(req) ? "/app.html" : "/login.html", keep, head));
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

    void Login(const Request& req) {
        const auto now = web::Clock::now();
        if (!server_->brake.Allowed(address_, now)) {
            Log("web login refused from %s: too many attempts", address_.c_str());
            Response r = Plain(http::status::too_many_requests, "Too many attempts; wait a while\n",
                               false);
            r.set(http::field::retry_after, "10");
            return Send(std::move(r));
        }
        const auto token = web::FormField(req.body(), "token");
        const auto role = token ? server_->credentials.Check(*token) : std::nullopt;
        if (!role) {
            server_->brake.Failed(address_, now);
            Log("web login refused from %s: wrong token", address_.c_str());
            Response r = Base(http::status::forbidden, false);
            r.set(http::field::content_type, "text/plain; charset=utf-8");
            r.body() = "Wrong token\n";
            r.prepare_payload();
            return Send(std::move(r));
        }
        const auto id = server_->sessions.Create(*role, UnixNow());
        if (!id) return Send(Plain(http::status::internal_server_error, "No session\n", false));
        Log("web login: %s from %s", proto::RoleName(*role), address_.c_str());
        Response r = Base(http::status::see_other, req.keep_alive());
        r.set(http::field::location, "/");
        std::string cookie = std::string(kCookie) + "=" + *id +
                             "; Path=/; HttpOnly; SameSite=Strict; Max-Age=43200";
        if (server_->Tls()) cookie += "; Secure";
        r.set(http::field::set_cookie, cookie);
        r.prepare_payload();
        Send(std::move(r));
    }

    void Upgrade(Request req) {
        const auto role = SessionRole(req);
        if (!websocket::is_upgrade(req)) {
            return Send(Plain(http::status::bad_request, "WebSocket only\n", false));
        }
        if (!role) {
            Log("web %s: WebSocket refused: no valid session", peer_.c_str());
            return Send(Plain(http::status::forbidden, "Log in first\n", false));
        }
        const std::string origin(req[http::field::origin]);
        const std::string host(req[http::field::host]);
        if (host.empty() || Lower(origin) != server_->Origin(host)) {
            Log("web %s: WebSocket refused: origin \"%s\" is not this service's", peer_.c_str(),
                Printable(origin).c_str());
            return Send(Plain(http::status::forbidden, "Wrong origin\n", false));
        }
        upgraded_ = true;
        server_->stoppers.erase(this);
        auto ws = std::make_shared<WsSession<Stream>>(server_, std::move(stream_), peer_, *role);
        ws->Begin(std::move(req));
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
};

// --------------------------------------------------------------- listener
bool WebServer::Impl::Start(std::string& error) {
    // The page.
    if (DIR* d = ::opendir(settings.root.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            const char* type = ContentType(name);
            if (!type || name[0] == '.') continue;
            PageFile f;
            if (!ReadWhole(settings.root + "/" + name, kMaxPageFile, f.body)) continue;
            f.type = type;
            files["/" + name] = std::move(f);
        }
        ::closedir(d);
    }
    if (!files.count("/app.html") || !files.count("/login.html")) {
        error = "web_root " + settings.root + ": no app.html and login.html there";
        return false;
    }
    // The login form's hint names the token file this service reads.
    if (!settings.tokenFile.empty()) {
        std::string& login = files["/login.html"].body;
        const std::string shipped = "/var/lib/tarnix/token";
        std::string named;
        for (char c : settings.tokenFile)
            named += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
        if (const size_t at = login.find(shipped); at != std::string::npos)
            login.replace(at, shipped.size(), named);
    }
    // The console font: the configured one must be there; else the first
    // Debian font found, else none (the page draws with its own).
    std::vector<std::string> fonts;
    if (!settings.font.empty())
        fonts.push_back(settings.font);
    else
        fonts.assign(std::begin(kDefaultFonts), std::end(kDefaultFonts));
    for (const auto& f : fonts) {
        if (ReadWhole(f, kMaxFontBytes, font) && font.size() > 4) {
            Log("web console font: %s", f.c_str());
            break;
        }
        font.clear();
    }
    if (font.empty()) {
        if (!settings.font.empty()) {
            error = "font " + settings.font + ": cannot be read";
            return false;
        }
        Log("web console font: none found; the page uses the browser's monospace font");
    }
    // The secrets. A token file is always there unless only passwords are
    // configured.
    if (!settings.passwordHash.empty() && !web::ValidPasswordHash(settings.passwordHash)) {
        error = "password_hash: not a hash tarnixd --hash-password makes";
        return false;
    }
    if (!settings.viewerPasswordHash.empty() && !web::ValidPasswordHash(settings.viewerPasswordHash)) {
        error = "viewer_password_hash: not a hash tarnixd --hash-password makes";
        return false;
    }
    credentials.password_hash = settings.passwordHash;
    credentials.viewer_password_hash = settings.viewerPasswordHash;
    auto loadToken = [&](const std::string& path, std::string& into) {
        struct stat st {};
        const bool existed = ::stat(path.c_str(), &st) == 0;
        if (!web::LoadOrCreateToken(path, into, error)) return false;
        if (!existed) Log("web login token created in %s (mode 0600)", path.c_str());
        return true;
    };
    if (settings.passwordHash.empty() || !settings.tokenFile.empty()) {
        if (settings.tokenFile.empty()) {
            error = "token_file: needed for the web console (or password_hash)";
            return false;
        }
        if (!loadToken(settings.tokenFile, credentials.operator_token)) return false;
    }
    if (!settings.viewerTokenFile.empty() && !loadToken(settings.viewerTokenFile, credentials.viewer_token))
        return false;
    sessions.SetKey(credentials.operator_token + '\n' + credentials.viewer_token + '\n' +
                    credentials.password_hash + '\n' + credentials.viewer_password_hash);
    // TLS.
    if (settings.tlsCert.empty() != settings.tlsKey.empty()) {
        error = "tls_cert and tls_key: give both or neither";
        return false;
    }
    if (Tls()) {
        beast::error_code ec;
        tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                        asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                        asio::ssl::context::no_tlsv1_1);
        tls.use_certificate_chain_file(settings.tlsCert, ec);
        if (ec) {
            error = "tls_cert " + settings.tlsCert + ": " + ec.message();
            return false;
        }
        tls.use_private_key_file(settings.tlsKey, asio::ssl::context::pem, ec);
        if (ec) {
            error = "tls_key " + settings.tlsKey + ": " + ec.message();
            return false;
        }
    }
    // The listener.
    std::string host;
    unsigned short port = 0;
    if (!SplitListen(settings.listen, host, port)) {
        error = "listen: needs ADDRESS:PORT, not " + settings.listen;
        return false;
    }
    beast::error_code ec;
    const auto addr = asio::ip::make_address(host, ec);
    if (ec) {
        error = "listen: " + host + " is not an IP address";
        return false;
    }
    const tcp::endpoint ep(addr, port);
    acceptor.open(ep.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(ep, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "cannot listen on " + settings.listen + ": " + ec.message();
        return false;
    }
    Log("web console on %s://%s:%u", Tls() ? "https" : "http", host.c_str(),
        acceptor.local_endpoint().port());
    Accept();
    return true;
}

void WebServer::Impl::Accept() {
    acceptor.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket sock) {
        if (self->stopping) return;
        if (ec) {
            if (ec != asio::error::operation_aborted) self->Accept();
            return;
        }
        beast::error_code e2;
        const auto remote = sock.remote_endpoint(e2);
        const std::string address = e2 ? "?" : remote.address().to_string();
        const std::string peer = e2 ? "?" : address + ":" + std::to_string(remote.port());
        if (self->connections >= self->settings.maxConnections) {
            Log("web %s: refused: %d connections already", peer.c_str(), self->connections);
            sock.close(e2);
            self->Accept();
            return;
        }
        ++self->connections;
        if (self->Tls()) {
            using S = beast::ssl_stream<beast::tcp_stream>;
            std::make_shared<HttpSession<S>>(self, S(beast::tcp_stream(std::move(sock)), self->tls),
                                             peer, address)
                ->Begin();
        } else {
            std::make_shared<HttpSession<beast::tcp_stream>>(self, beast::tcp_stream(std::move(sock)),
                                                             peer, address)
                ->Begin();
        }
        self->Accept();
    });
}

void WebServer::Impl::Stop() {
    if (stopping) return;
    stopping = true;
    beast::error_code ec;
    acceptor.close(ec);
    auto all = stoppers;
    for (auto& [_, stop] : all) stop();
}

WebServer::WebServer(asio::io_context& io, WebSettings settings, Hub& hub)
    : impl_(std::make_shared<Impl>(io, std::move(settings), hub)) {}

WebServer::~WebServer() { impl_->Stop(); }

bool WebServer::Start(std::string& error) { return impl_->Start(error); }

void WebServer::Stop() { impl_->Stop(); }

unsigned short WebServer::Port() const {
    beast::error_code ec;
    auto ep = impl_->acceptor.local_endpoint(ec);
    return ec ? 0 : ep.port();
}

}  // namespace tarnix::service
