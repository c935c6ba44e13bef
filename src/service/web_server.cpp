#include "service/web_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>

#include "service/log.h"
#include "service/private/web_server_impl.h"
#include "service/safe_path.h"

namespace tarnix::service {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using web_front::Lower;
using web_front::UnixNow;

namespace web_front {

uint64_t UnixNow() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace web_front

namespace {

constexpr size_t kMaxFontBytes = 256 * 1024;
constexpr size_t kMaxPageFile = 1024 * 1024;
// Debian's VGA-like 8x16 fonts with a Unicode table, in order of preference.
const char* const kDefaultFonts[] = {
    "/usr/share/consolefonts/default8x16.psf.gz",
    "/usr/share/kbd/consolefonts/default8x16.psf.gz",
    "/usr/share/consolefonts/Lat15-VGA16.psf.gz",
    "/usr/share/consolefonts/Uni2-VGA16.psf.gz",
};

const char* ContentType(const std::string& name) {
    static const std::map<std::string, const char*> kTypes = {
        {".html", "text/html; charset=utf-8"},  {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},    {".png", "image/png"},
        {".svg", "image/svg+xml"},              {".ico", "image/x-icon"},
        {".webmanifest", "application/manifest+json"},
    };
    const auto it = kTypes.find(std::filesystem::path(name).extension().string());
    return it == kTypes.end() ? nullptr : it->second;
}

// At most limit bytes of the file at path (and false for a longer one).
bool ReadWhole(const std::string& path, size_t limit, std::string& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out.assign(limit + 1, '\0');
    f.read(out.data(), static_cast<std::streamsize>(out.size()));
    out.resize(static_cast<size_t>(f.gcount()));
    return !f.bad() && out.size() <= limit;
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
    boost::system::error_code ec;
    const auto a = asio::ip::make_address(name, ec);
    return !ec && a.is_loopback();
}

}  // namespace
bool WebServer::Impl::HostServed(const std::string& host) const {
    std::string name, port;
    SplitHost(host, name, port);
    if (name.empty()) return false;
    if (LoopbackName(name)) return true;
    if (Lower(listenAddress.host) == name) return true;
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
        refusalTimer.async_wait([w = std::weak_ptr(shared_from_this())](boost::system::error_code ec) {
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
    tokenTimer.async_wait([w = std::weak_ptr(shared_from_this())](boost::system::error_code ec) {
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

// ------------------------------------------------------------------ start
bool WebServer::Impl::Start(std::string& error) {
    return CheckAddress(error) && LoadPageFiles(error) && LoadFont(error) && LoadSecrets(error) &&
           SetUpTls(error) && OpenListener(error);
}

// The address first: plain HTTP off this machine is refused before
// anything else is read.
bool WebServer::Impl::CheckAddress(std::string& error) {
    std::string why;
    if (!ParseListenAddress(settings.listen, listenAddress, why)) {
        error = why == "needs ADDRESS:PORT" ? "listen: needs ADDRESS:PORT, not " + settings.listen
                                            : "listen: " + why;
        return false;
    }
    if (!listenAddress.loopback && settings.tlsCert.empty() && !settings.plainHttp) {
        error = "listen = " + settings.listen +
                " is reachable from other machines, and without tls_cert and tls_key the login "
                "would cross the network in clear: set them, or plain_http = yes";
        return false;
    }
    return true;
}

// The page: the regular files of web_root, none through a link.
bool WebServer::Impl::LoadPageFiles(std::string& error) {
    const int rootFd = ::open(settings.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd >= 0) {
        const UniqueFd root(rootFd);
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(settings.root, ec)) {
            const std::string name = entry.path().filename().string();
            const char* type = ContentType(name);
            if (!type || name[0] == '.') continue;
            PageFile f;
            if (!ReadRegularFile(rootFd, name, kMaxPageFile, f.body)) continue;
            f.type = type;
            files["/" + name] = std::move(f);
        }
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
    return true;
}

// The console font: the configured one must be there; else the first
// Debian font found, else none (the page draws with its own).
bool WebServer::Impl::LoadFont(std::string& error) {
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
            return true;
        }
        font.clear();
    }
    if (!settings.font.empty()) {
        error = "font " + settings.font + ": cannot be read";
        return false;
    }
    Log("web console font: none found; the page uses the browser's monospace font");
    return true;
}

// The secrets. A token file is always there unless only passwords are
// configured.
bool WebServer::Impl::LoadSecrets(std::string& error) {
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
        std::error_code ec;
        const bool existed = std::filesystem::exists(path, ec);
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
    return true;
}

bool WebServer::Impl::SetUpTls(std::string& error) {
    if (settings.tlsCert.empty() != settings.tlsKey.empty()) {
        error = "tls_cert and tls_key: give both or neither";
        return false;
    }
    if (!Tls()) return true;
    boost::system::error_code ec;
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
    return true;
}

bool WebServer::Impl::OpenListener(std::string& error) {
    boost::system::error_code ec;
    const tcp::endpoint ep(asio::ip::make_address(listenAddress.host, ec), listenAddress.port);
    if (!ec) acceptor.open(ep.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(ep, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "cannot listen on " + settings.listen + ": " + ec.message();
        return false;
    }
    Log("web console on %s://%s:%u", Tls() ? "https" : "http", listenAddress.host.c_str(),
        acceptor.local_endpoint().port());
    if (!settings.tokenFile.empty() || !settings.viewerTokenFile.empty()) WatchTokens();
    Accept();
    return true;
}

// --------------------------------------------------------------- listener
void WebServer::Impl::Accept() {
    acceptor.async_accept([self = shared_from_this()](boost::system::error_code ec, tcp::socket sock) {
        if (self->stopping) return;
        if (ec) {
            if (ec != asio::error::operation_aborted) self->Accept();
            return;
        }
        boost::system::error_code e2;
        const auto remote = sock.remote_endpoint(e2);
        const std::string address = e2 ? "?" : remote.address().to_string();
        const std::string peer = e2 ? "?" : address + ":" + std::to_string(remote.port());
        if (!self->Admit(address, peer)) {
            sock.close(e2);
            self->Accept();
            return;
        }
        ++self->connections;
        if (self->Tls())
            web_front::StartTlsSession(self, std::move(sock), peer, address);
        else
            web_front::StartPlainSession(self, std::move(sock), peer, address);
        self->Accept();
    });
}

void WebServer::Impl::Stop() {
    if (stopping) return;
    stopping = true;
    boost::system::error_code ec;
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
    boost::system::error_code ec;
    auto ep = impl_->acceptor.local_endpoint(ec);
    return ec ? 0 : ep.port();
}

}  // namespace tarnix::service
