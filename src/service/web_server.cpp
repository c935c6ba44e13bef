#include "service/web_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "service/frame_writer.h"
#include "service/log.h"
#include "service/safe_path.h"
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

// A regular file NAME in the folder DIRFD, opened without following a link.
bool ReadRegularFile(int dirfd, const std::string& name, size_t limit, std::string& out) {
    const int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const UniqueFd file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > limit)
        return false;
    out.clear();
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) return false;
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > limit) return false;
    }
    return true;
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

// A Host header (or a web_names entry) as its lower-case name and port
// ("" when none): "[::1]:9000" is "::1" and "9000".
void SplitHost(const std::string& text, std::string& name, std::string& port) {
    const std::string h = Lower(text);
    name = h;
    port.clear();
    if (!h.empty() && h.front() == '[') {
        const size_t close = h.find(']');
        if (close == std::string::npos) return;
        name = h.substr(1, close - 1);
        if (close + 1 < h.size() && h[close + 1] == ':') port = h.substr(close + 2);
        return;
    }
    const size_t colon = h.find(':');
    if (colon != std::string::npos && h.find(':', colon + 1) == std::string::npos) {
        name = h.substr(0, colon);
        port = h.substr(colon + 1);
    }
}

// Names only this machine answers to: a browser that uses one is on it, or
// behind an ssh -L that puts the page on a port of its own.
bool LoopbackName(const std::string& name) {
    if (name == "localhost") return true;
    beast::error_code ec;
    const auto a = asio::ip::make_address(name, ec);
    return !ec && a.is_loopback();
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
    // Whether a request's Host header names this service: a loopback name
    // on any port, the listen address, or one of web_names.
    bool HostServed(const std::string& host) const;

    // Repeated refusals from one address: the first logged at once, the
    // rest counted and summed up in one line per interval.
    void Refused(const std::string& address, const char* kind, const std::string& line);
    void FlushRefusals();

    // Connections with no session yet: at most so many per address and in
    // all, the oldest dropped for a newcomer, so that slots stay for the
    // requests that bring a session or a login.
    struct Pending {
        std::string address;
        std::function<void()> drop;
    };
    using PendingList = std::list<Pending>;
    bool Admit(const std::string& address, const std::string& peer);
    PendingList::iterator AddPending(const std::string& address, std::function<void()> drop);
    void RemovePending(PendingList::iterator it);

    // The WebSockets of each session, closed when it ends.
    struct Socket {
        std::string nonce;
        std::function<void(const std::string&)> end;
    };
    void EndSessions(const std::string& nonce, const std::string& why);  // "" for every one
    void WatchTokens();
    bool ReloadTokens(std::string& error);
    void KeySessions();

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
    WebAudioStreams audioStreams;  // Opus and PCM made once per node, for all its listeners
    std::map<void*, std::function<void()>> stoppers;  // every open connection, for Stop
    std::map<void*, Socket> sockets;                    // every WebSocket
    PendingList pending;
    std::map<std::string, int> pendingPer;  // address -> connections in pending
    int connections = 0;
    struct RefusalCount {
        int more = 0;
        std::string kind;
        std::string address;
    };
    std::map<std::string, RefusalCount> refusals;  // address + kind
    asio::steady_timer refusalTimer{io};
    asio::steady_timer tokenTimer{io};
    std::string tokenText, tokenError;  // what the token files held, their last error
    std::unique_ptr<asio::thread_pool> hashers;
    int hashing = 0;
    bool stopping = false;
};

bool WebServer::Impl::HostServed(const std::string& host) const {
    std::string name, port;
    SplitHost(host, name, port);
    if (name.empty()) return false;
    if (LoopbackName(name)) return true;
    std::string listenHost;
    unsigned short listenPort = 0;
    if (SplitListen(settings.listen, listenHost, listenPort) && Lower(listenHost) == name)
        return true;
    const std::string defaultPort = Tls() ? "443" : "80";
    for (const std::string& entry : settings.names) {
        std::string n, p;
        SplitHost(entry, n, p);
        if (n != name) continue;
        if (p.empty() || p == (port.empty() ? defaultPort : port)) return true;
    }
    return false;
}

void WebServer::Impl::Refused(const std::string& address, const char* kind, const std::string& line) {
    constexpr size_t kMaxKinds = 1024;
    std::string key = address + '\0' + kind;
    if (!refusals.count(key) && refusals.size() >= kMaxKinds) key = std::string("\0") + kind;
    auto [it, fresh] = refusals.try_emplace(key);
    if (!fresh) {
        ++it->second.more;
        return;
    }
    it->second.kind = kind;
    it->second.address = key[0] == '\0' ? "other addresses" : address;
    if (key[0] != '\0') Log("%s", line.c_str());
    else ++it->second.more;
    if (refusals.size() == 1) {
        refusalTimer.expires_after(std::chrono::milliseconds(settings.refusalIntervalMs));
        refusalTimer.async_wait([w = std::weak_ptr(shared_from_this())](beast::error_code ec) {
            auto self = w.lock();
            if (!ec && self) self->FlushRefusals();
        });
    }
}

void WebServer::Impl::FlushRefusals() {
    for (const auto& [_, r] : refusals)
        if (r.more > 0)
            Log("web %s: %d more refused (%s) in the last %d s", r.address.c_str(), r.more,
                r.kind.c_str(), (settings.refusalIntervalMs + 999) / 1000);
    refusals.clear();
}

bool WebServer::Impl::Admit(const std::string& address, const std::string& peer) {
    const int total = settings.maxUnauthenticated >= 0 ? settings.maxUnauthenticated
                                                       : std::max(1, settings.maxConnections / 2);
    const int perAddress = std::max(1, std::min(settings.maxUnauthenticatedPerAddress, total));
    auto dropOldest = [&](const std::string* of) {
        for (auto it = pending.begin(); it != pending.end(); ++it)
            if (!of || it->address == *of) {
                auto drop = std::move(it->drop);
                RemovePending(it);
                drop();
                return true;
            }
        return false;
    };
    bool dropped = false;
    if (pendingPer[address] >= perAddress) dropped = dropOldest(&address);
    if (static_cast<int>(pending.size()) >= total) dropped = dropOldest(nullptr) || dropped;
    if (connections >= settings.maxConnections) dropped = dropOldest(nullptr) || dropped;
    if (pendingPer[address] == 0) pendingPer.erase(address);
    if (dropped)
        Refused(address, "oldest connection without a session dropped",
                "web " + peer + ": the oldest connection without a session dropped for it");
    if (connections >= settings.maxConnections) {
        Refused(address, "every connection slot taken",
                "web " + peer + ": refused: " + std::to_string(connections) +
                    " connections with a session already");
        return false;
    }
    return true;
}

WebServer::Impl::PendingList::iterator WebServer::Impl::AddPending(const std::string& address,
                                                                   std::function<void()> drop) {
    ++pendingPer[address];
    return pending.insert(pending.end(), Pending{address, std::move(drop)});
}

void WebServer::Impl::RemovePending(PendingList::iterator it) {
    auto n = pendingPer.find(it->address);
    if (n != pendingPer.end() && --n->second <= 0) pendingPer.erase(n);
    pending.erase(it);
}

void WebServer::Impl::EndSessions(const std::string& nonce, const std::string& why) {
    std::vector<std::function<void(const std::string&)>> ends;
    for (auto& [_, sock] : sockets)
        if (nonce.empty() || sock.nonce == nonce) ends.push_back(sock.end);
    for (auto& end : ends) end(why);
}

void WebServer::Impl::KeySessions() {
    sessions.SetKey(credentials.operator_token + '\n' + credentials.viewer_token + '\n' +
                    credentials.password_hash + '\n' + credentials.viewer_password_hash);
}

bool WebServer::Impl::ReloadTokens(std::string& error) {
    web::Credentials fresh = credentials;
    if (!settings.tokenFile.empty() &&
        !web::LoadOrCreateToken(settings.tokenFile, fresh.operator_token, error))
        return false;
    if (!settings.viewerTokenFile.empty() &&
        !web::LoadOrCreateToken(settings.viewerTokenFile, fresh.viewer_token, error))
        return false;
    credentials = std::move(fresh);
    return true;
}

// A token file changed on disk (a sysop rotating it, or deleting it for a
// fresh one) ends every session and the WebSockets they hold.
void WebServer::Impl::WatchTokens() {
    tokenTimer.expires_after(std::chrono::milliseconds(settings.tokenCheckMs));
    tokenTimer.async_wait([w = std::weak_ptr(shared_from_this())](beast::error_code ec) {
        auto self = w.lock();
        if (ec || !self || self->stopping) return;
        std::string error;
        if (!self->ReloadTokens(error)) {
            if (error != self->tokenError) Log("web login token: %s; the one read before stays", error.c_str());
            self->tokenError = error;
        } else {
            self->tokenError.clear();
            const std::string text = self->credentials.operator_token + '\n' + self->credentials.viewer_token;
            if (text != self->tokenText) {
                self->tokenText = text;
                self->KeySessions();
                Log("web login token changed: every session ended");
                self->EndSessions("", "login token changed");
            }
        }
        self->WatchTokens();
    });
}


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
        auto ws = std::make_shared<WsSession<Stream>>(server_, std::move(stream_), peer_, *session);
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
    bool pending_ = false;  // holds one of the slots for connections without a session
    bool counted_ = true;   // in server_->connections (a WebSocket takes that over)
    typename WebServer::Impl::PendingList::iterator pendingIt_;
};

// --------------------------------------------------------------- listener
bool WebServer::Impl::Start(std::string& error) {
    // The address first: plain HTTP off this machine is refused before
    // anything else is read.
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
    if (!addr.is_loopback() && settings.tlsCert.empty() && !settings.plainHttp) {
        error = "listen = " + settings.listen +
                " is reachable from other machines, and without tls_cert and tls_key the login "
                "would cross the network in clear: set them, or plain_http = yes";
        return false;
    }
    // The page: the regular files of web_root, none through a link.
    const int rootFd = ::open(settings.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (DIR* d = rootFd >= 0 ? ::fdopendir(rootFd) : nullptr) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            const char* type = ContentType(name);
            if (!type || name[0] == '.') continue;
            PageFile f;
            if (!ReadRegularFile(rootFd, name, kMaxPageFile, f.body)) continue;
            f.type = type;
            files["/" + name] = std::move(f);
        }
        ::closedir(d);
    } else if (rootFd >= 0) {
        ::close(rootFd);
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
    else if (!settings.fontSearch.empty())
        fonts = settings.fontSearch;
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
    sessions.SetLifetime(settings.sessionLifetime);
    KeySessions();
    tokenText = credentials.operator_token + '\n' + credentials.viewer_token;
    if (credentials.HasPasswords())
        hashers = std::make_unique<asio::thread_pool>(static_cast<size_t>(std::max(1, settings.hashThreads)));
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
    if (!settings.tokenFile.empty() || !settings.viewerTokenFile.empty()) WatchTokens();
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
        if (!self->Admit(address, peer)) {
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
    refusalTimer.cancel();
    tokenTimer.cancel();
    FlushRefusals();
    auto all = stoppers;
    for (auto& [_, stop] : all) stop();
}

WebServer::WebServer(asio::io_context& io, WebSettings settings, Hub& hub)
    : impl_(std::make_shared<Impl>(io, std::move(settings), hub)) {}

WebServer::~WebServer() {
    impl_->Stop();
    // A hash still running posts its answer to the loop: let it finish
    // while the loop is there.
    if (impl_->hashers) impl_->hashers->join();
}

bool WebServer::Start(std::string& error) { return impl_->Start(error); }

void WebServer::Stop() { impl_->Stop(); }

unsigned short WebServer::Port() const {
    beast::error_code ec;
    auto ep = impl_->acceptor.local_endpoint(ec);
    return ec ? 0 : ep.port();
}

}  // namespace tarnix::service
