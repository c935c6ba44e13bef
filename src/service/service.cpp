#include "service/service.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <set>

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "service/frame_writer.h"
#include "service/history.h"
#include "service/log.h"
#include "service/safe_path.h"
#include "service/session.h"

namespace tarnix::service {

namespace asio = boost::asio;
using Local = asio::local::stream_protocol;
using namespace std::chrono_literals;

namespace {

class Connection;

// What the connections need of the service.
struct Owner {
    virtual ~Owner() = default;
    virtual Hub& GetHub() = 0;
    virtual void Forget(Connection* c) = 0;
    virtual const Config& GetConfig() const = 0;
};

// A framed stream connection; it sends through the service's one writer.
class Connection : public std::enable_shared_from_this<Connection>, private FrameWriter::Peer {
public:
    Connection(Local::socket sock, Owner& owner, PeerCred peer)
        : sock_(std::move(sock)),
          owner_(owner),
          peer_(peer),
          writer_(sock_.get_executor(), *this, owner.GetConfig().maxQueueBytes,
                  std::chrono::milliseconds(owner.GetConfig().stallTimeoutMs), "peer is not reading"),
          helloTimer_(sock_.get_executor()) {}
    virtual ~Connection() = default;

    void Begin() {
        helloTimer_.expires_after(std::chrono::milliseconds(owner_.GetConfig().helloTimeoutMs));
        helloTimer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
            if (!ec && !self->greeted_) self->Shut("no hello in time");
        });
        Read();
    }
    void Shut(const std::string& reason, bool logged = true) {
        if (closed_) return;
        closed_ = true;
        if (logged) Log("%s closed: %s", Describe().c_str(), reason.c_str());
        OnClosed();
        boost::system::error_code ec;
        writer_.Stop();
        helloTimer_.cancel();
        sock_.shutdown(Local::socket::shutdown_both, ec);
        sock_.close(ec);
        owner_.Forget(this);
    }
    bool closed() const { return closed_; }
    virtual std::string Describe() const = 0;

protected:
    virtual void OnFrame(std::span<const uint8_t> frame) = 0;
    virtual void OnClosed() = 0;
    // The queue drained after screen frames were dropped.
    virtual void OnDrained() {}

    void Queue(const SharedFrame& f, Delivery kind) {
        if (!closed_) writer_.Send(f, kind);
    }
    void Greeted() {
        greeted_ = true;
        helloTimer_.cancel();
    }
    // Closes once what is queued has gone out (a refusal the peer should
    // read first); nothing more is read meanwhile. Not logged: whoever
    // refused has said so.
    void ShutWhenSent() {
        shutWhenSent_ = true;
        if (writer_.Idle()) Shut("refused", false);
    }
    bool ShuttingDown() const { return shutWhenSent_ || closed_; }

    Local::socket sock_;
    Owner& owner_;
    PeerCred peer_;

private:
    void WriteFrame(const proto::Bytes& frame, FrameWriter::Done done) override {
        asio::async_write(sock_, asio::buffer(frame),
                          [self = shared_from_this(), done = std::move(done)](
                              const boost::system::error_code& ec, size_t) { done(ec); });
    }
    void WriterFailed(const std::string& why) override { Shut(why); }
    void WriterDrained() override { OnDrained(); }
    void WriterIdle() override {
        if (shutWhenSent_) Shut("refused", false);
    }

    void Read() {
        sock_.async_read_some(asio::buffer(buf_),
                              [self = shared_from_this()](const boost::system::error_code& ec,
                                                          size_t n) { self->OnRead(ec, n); });
    }
    void OnRead(const boost::system::error_code& ec, size_t n) {
        if (closed_) return;
        if (ec) {
            Shut(ec == asio::error::eof ? "peer closed" : ec.message());
            return;
        }
        reader_.Feed(std::span<const uint8_t>(buf_.data(), n));
        std::span<const uint8_t> frame;
        while (!closed_ && reader_.Next(frame)) OnFrame(frame);
        if (closed_) return;
        if (reader_.error() != proto::DecodeError::None) {
            Shut(std::string("malformed input: ") + proto::DescribeError(reader_.error()));
            return;
        }
        Read();
    }
    FrameWriter writer_;
    asio::steady_timer helloTimer_;
    proto::FrameReader reader_;
    std::array<uint8_t, 4096> buf_{};
    bool closed_ = false;
    bool greeted_ = false;
    bool shutWhenSent_ = false;
};

class DoorConnection final : public Connection, public DoorPeer {
public:
    using Connection::Connection;

    std::string Describe() const override {
        std::string s = "door";
        if (joined_) s += " node " + std::to_string(node_);
        return s + " (pid " + std::to_string(peer_.pid) + ", uid " + std::to_string(peer_.uid) +
               ")";
    }
    void SendToDoor(const SharedFrame& f) override { Queue(f, Delivery::Control); }
    void Close(const std::string& reason) override { Shut(reason); }
    std::string Who() const override { return Describe(); }

private:
    void OnFrame(std::span<const uint8_t> frame) override {
        if (ShuttingDown()) return;
        proto::Message m;
        proto::DecodeError e = proto::Decode(frame, proto::Direction::DoorToService, m);
        if (e != proto::DecodeError::None) {
            Shut(std::string("malformed message: ") + proto::DescribeError(e));
            return;
        }
        Hub& hub = owner_.GetHub();
        if (!joined_) {
            auto* hello = std::get_if<proto::DoorHello>(&m);
            if (!hello) {
                Shut("first message was not a hello");
                return;
            }
            Greeted();
            if (!hub.DoorJoined(*this, *hello)) {
                ShutWhenSent();
                return;
            }
            joined_ = true;
            node_ = hello->node;
            return;
        }
        if (std::holds_alternative<proto::DoorHello>(m)) {
            Shut("second hello");
            return;
        }
        hub.DoorMessage(*this, m, std::make_shared<const proto::Bytes>(frame.begin(), frame.end()));
    }
    void OnClosed() override {
        if (joined_) owner_.GetHub().DoorLeft(*this);
        joined_ = false;
    }

    bool joined_ = false;
    unsigned node_ = 0;
};

class UnixClientSession final : public Connection, public ClientSession {
public:
    using Connection::Connection;

    std::string Describe() const override {
        std::string s = "client " + DescribeUser(peer_.uid);
        if (!name_.empty()) s += " \"" + Printable(name_) + "\"";
        return s;
    }
    std::string Who() const override { return Describe(); }
    void Deliver(const SharedFrame& f, Delivery kind) override { Queue(f, kind); }
    void Close(const std::string& reason) override { Shut(reason); }

private:
    void OnFrame(std::span<const uint8_t> frame) override {
        proto::Message m;
        proto::DecodeError e = proto::Decode(frame, proto::Direction::ClientToService, m);
        if (e != proto::DecodeError::None) {
            Shut(std::string("malformed message: ") + proto::DescribeError(e));
            return;
        }
        Hub& hub = owner_.GetHub();
        if (!loggedIn) {
            auto* hello = std::get_if<proto::ClientHello>(&m);
            if (!hello) {
                Shut("first message was not a hello");
                return;
            }
            Greeted();
            name_ = hello->name;
            hub.ClientJoined(*this, hello->role);
            return;
        }
        hub.ClientMessage(*this, m);
    }
    void OnClosed() override { owner_.GetHub().ClientLeft(*this); }
    void OnDrained() override {
        owner_.GetHub().Resync(*this);
    }

    std::string name_;
};

// The folder of a socket, opened without following links: made when missing;
// an existing one must be the service's (or root's) and writable by nobody
// else. A folder the service made, or owns as its own (non-root) user, gets
// GROUP (unless none) and MODE.
bool OpenSocketFolder(const std::string& dir, gid_t group, mode_t mode, UniqueFd& out,
                      std::string& error) {
    int err = 0;
    std::string why;
    UniqueFd fd = OpenFolderNoFollow(dir, why, &err);
    bool created = false;
    if (!fd.ok() && err == ENOENT) {
        std::string parent, name;
        if (!SplitPath(dir, parent, name)) {
            error = why;
            return false;
        }
        UniqueFd up = OpenFolderNoFollow(parent, error);
        if (!up.ok()) return false;
        if (::mkdirat(up.get(), name.c_str(), 0700) != 0) {
            error = "cannot create " + dir + ": " + std::strerror(errno);
            return false;
        }
        created = true;
        fd = OpenFolderNoFollow(dir, error);
        if (!fd.ok()) return false;
    } else if (!fd.ok()) {
        error = why;
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = dir + ": not a folder";
        return false;
    }
    if (!OwnedSafely(st, "socket folder " + dir, error)) return false;
    if (created || (st.st_uid == ::geteuid() && ::geteuid() != 0)) {
        if (group != static_cast<gid_t>(-1) && st.st_gid != group &&
            ::fchown(fd.get(), static_cast<uid_t>(-1), group) != 0)
            Log("cannot give %s to group %u: %s", dir.c_str(), group, std::strerror(errno));
        if ((st.st_mode & 07777) != mode && ::fchmod(fd.get(), mode) != 0)
            Log("cannot make %s mode %04o: %s", dir.c_str(), static_cast<unsigned>(mode),
                std::strerror(errno));
        if (created) Log("created %s (mode %04o)", dir.c_str(), static_cast<unsigned>(mode));
    }
    out = std::move(fd);
    return true;
}

// Clears a socket NAME in the folder DIRFD left behind by a service that
// is no longer running.
bool ClearStaleSocket(int dirfd, const std::string& name, const std::string& path,
                      std::string& error) {
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
    if (!S_ISSOCK(st.st_mode)) {
        error = path + " exists and is not a socket";
        return false;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, PathIn(dirfd, name).c_str(), sizeof addr.sun_path - 1);
    bool live = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0) ::close(fd);
    if (live) {
        error = path + " is in use by another service";
        return false;
    }
    ::unlinkat(dirfd, name.c_str(), 0);
    return true;
}

}  // namespace

struct Service::Impl final : Owner {
    Impl(asio::io_context& io, Config c, std::optional<WebSettings> w)
        : io(io),
          config(std::move(c)),
          webSettings(std::move(w)),
          hub(HubSettings{config.remoteShell, "tarnixd 1"}),
          doorAcceptor(io),
          clientAcceptor(io),
          signals(io) {}

    Hub& GetHub() override { return hub; }
    const Config& GetConfig() const override { return config; }
    void Forget(Connection* c) override {
        // The handlers still hold the connection; it goes when they finish.
        for (auto it = conns.begin(); it != conns.end(); ++it)
            if (it->get() == c) {
                conns.erase(it);
                break;
            }
    }

    // Each socket gets its own list's group; a folder both sockets share
    // gets the group when they name the same one, else mode 0711, which lets
    // both reach their socket (the sockets' modes and the peer checks keep
    // each to its own).
    static gid_t GroupOf(const AccessList& list) {
        return list.groups.empty() ? static_cast<gid_t>(-1) : list.groups.front();
    }
    static std::string FolderOf(const std::string& path) {
        const size_t slash = path.rfind('/');
        return slash == 0 ? "/" : path.substr(0, slash);
    }

    bool Bind(Local::acceptor& acc, const std::string& path, bool doors, mode_t mode,
              std::string& error) {
        const gid_t group = GroupOf(doors ? config.doors : config.sysops);
        const gid_t other = GroupOf(doors ? config.sysops : config.doors);
        const bool shared = FolderOf(config.doorSocket) == FolderOf(config.clientSocket);
        gid_t folderGroup = group;
        mode_t folderMode = 0750;
        if (shared && other != static_cast<gid_t>(-1) && other != group) {
            if (group == static_cast<gid_t>(-1))
                folderGroup = other;
            else
                folderMode = 0711;
        }
        std::string dir, name;
        if (!SplitPath(path, dir, name)) {
            error = path + ": not a socket path";
            return false;
        }
        UniqueFd folder;
        if (!OpenSocketFolder(dir, folderGroup, folderMode, folder, error)) return false;
        if (!ClearStaleSocket(folder.get(), name, path, error)) return false;
        // Bound through the folder already checked, whatever its path does.
        boost::system::error_code ec;
        acc.open(Local(), ec);
        if (!ec) acc.bind(Local::endpoint(PathIn(folder.get(), name)), ec);
        if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            error = "cannot listen on " + path + ": " + ec.message();
            return false;
        }
        ::fchmodat(folder.get(), name.c_str(), mode, 0);
        if (group != static_cast<gid_t>(-1)) {
            if (::fchownat(folder.get(), name.c_str(), static_cast<uid_t>(-1), group,
                           AT_SYMLINK_NOFOLLOW) != 0)
                Log("cannot give %s to group %u: %s", path.c_str(), group, std::strerror(errno));
        }
        bound.push_back(path);
        return true;
    }

    template <class Conn>
    void Accept(Local::acceptor& acc, bool doors) {
        acc.async_accept([this, &acc, doors](const boost::system::error_code& ec, Local::socket s) {
            if (stopping) return;
            if (!ec) Admit<Conn>(std::move(s), doors);
            else if (ec == asio::error::operation_aborted) return;
            else Log("accept failed: %s", ec.message().c_str());
            Accept<Conn>(acc, doors);
        });
    }

    template <class Conn>
    void Admit(Local::socket s, bool doors) {
        PeerCred peer;
        if (!GetPeerCred(s.native_handle(), peer)) {
            Log("connection refused: no peer credentials");
            return;
        }
        const AccessList& list = doors ? config.doors : config.sysops;
        const char* what = doors ? "door" : "login";
        if (!PeerAllowed(list, peer, ::getuid())) {
            // A door retries every 2 s: its refusal is logged once, and the
            // door is told why, for its own log.
            if (!doors || refusedDoors.First(static_cast<uint32_t>(peer.pid)))
                Log("%s refused: %s (pid %d) is not allowed", what, DescribeUser(peer.uid).c_str(),
                    peer.pid);
            if (doors) {
                TellRefusedDoor(s, DescribeUser(peer.uid) +
                                       " is not allowed by door_group or door_users");
            } else {
                auto f = MakeFrame(proto::Error{proto::ErrorCode::NotPermitted,
                                                "not a sysop of this BBS"});
                boost::system::error_code wec;
                asio::write(s, asio::buffer(*f), wec);
            }
            return;
        }
        int count = 0;
        for (auto& c : conns) count += (dynamic_cast<DoorConnection*>(c.get()) != nullptr) == doors;
        const int limit = doors ? config.maxDoors : config.maxClients;
        if (count >= limit) {
            if (!doors || refusedDoors.First(static_cast<uint32_t>(peer.pid)))
                Log("%s refused: %s, already %d connections", what, DescribeUser(peer.uid).c_str(),
                    count);
            if (doors) {
                TellRefusedDoor(s, "the service has " + std::to_string(count) +
                                       " doors already (max_doors)");
            } else {
                auto f = MakeFrame(proto::Error{proto::ErrorCode::Busy, "too many clients"});
                boost::system::error_code wec;
                asio::write(s, asio::buffer(*f), wec);
            }
            return;
        }
        auto c = std::make_shared<Conn>(std::move(s), *this, peer);
        conns.insert(c);
        c->Begin();
    }

    static void TellRefusedDoor(Local::socket& s, const std::string& why) {
        auto f = MakeFrame(proto::DoorNotice{1, why.substr(0, proto::kMaxText)});
        boost::system::error_code ec;
        s.non_blocking(true, ec);
        asio::write(s, asio::buffer(*f), ec);
    }

    void WaitSignals() {
        signals.async_wait([this](const boost::system::error_code& ec, int sig) {
            if (ec) return;
            if (sig == SIGHUP) {
                Log("SIGHUP: the configuration is read at start only; nothing changed");
                WaitSignals();
                return;
            }
            Log("stopping on signal %d", sig);
            Shutdown();
        });
    }

    void Shutdown() {
        if (stopping) return;
        stopping = true;
        hub.Stopping();
        boost::system::error_code ec;
        doorAcceptor.close(ec);
        clientAcceptor.close(ec);
        if (web) web->Stop();
        signals.cancel(ec);
        std::vector<std::shared_ptr<Connection>> all(conns.begin(), conns.end());
        for (auto& c : all) c->Shut("service stopping");
        for (const std::string& p : bound) ::unlink(p.c_str());
        bound.clear();
    }

    // The page history is kept when its file works; a file that does not
    // is one line in the log and the service goes on without it.
    void OpenHistory() {
        std::string error;
        if (history.Open(config.historyFile, config.historyDays, error)) {
            hub.SetHistory(&history);
            Log("page history: %s (%d days)", config.historyFile.c_str(), config.historyDays);
        } else {
            Log("page history off: %s", error.c_str());
        }
    }

    // A configuration that names the web console must get it working; with
    // none of its keys, a web console that cannot start (no page installed,
    // no state folder for the token, the port taken) is logged and left off
    // while the doors and clients are served as before.
    bool StartWeb(std::string& error) {
        web = std::make_unique<WebServer>(io, *webSettings, hub);
        std::string why;
        if (web->Start(why)) {
            Log("web console page: %s", webSettings->root.c_str());
            return true;
        }
        web.reset();
        if (WebConsoleNamed(config)) {
            error = why;
            return false;
        }
        Log("web console off: %s", why.c_str());
        return true;
    }

    asio::io_context& io;
    Config config;
    std::optional<WebSettings> webSettings;  // none: the Unix sockets alone
    // Before the hub: doors that leave as it goes still end their pages.
    PageHistory history;
    Hub hub;
    Local::acceptor doorAcceptor;
    Local::acceptor clientAcceptor;
    std::unique_ptr<WebServer> web;
    asio::signal_set signals;
    std::set<std::shared_ptr<Connection>> conns;
    std::vector<std::string> bound;
    OncePerPid refusedDoors;
    bool stopping = false;
};

WebSettings WebSettingsFrom(const Config& config, const InstallPaths& paths) {
    WebSettings web;
    web.listen = config.listen;
    web.root = config.webRoot;
    if (web.root.empty()) {
        // Beside this executable, the source's web/ from a build tree, else
        // the prefix it was built for; none there: named in the error.
        const std::vector<std::string> roots = paths.WebRoots();
        web.root = FindWebRoot(roots);
        if (web.root.empty() && !roots.empty()) web.root = roots.front();
    }
    web.tokenFile = WebTokenFile(config);
    web.viewerTokenFile = config.viewerTokenFile;
    web.passwordHash = config.passwordHash;
    web.viewerPasswordHash = config.viewerPasswordHash;
    web.font = config.font;
    web.fontSearch = paths.Fonts();
    web.tlsCert = config.tlsCert;
    web.tlsKey = config.tlsKey;
    web.names = config.webNames;
    web.plainHttp = config.plainHttp;
    web.maxConnections = config.maxClients;
    web.maxQueueBytes = config.maxQueueBytes;
    web.stallTimeout = std::chrono::milliseconds(config.stallTimeoutMs);
    return web;
}

Service::Service(asio::io_context& io, Config config, WebSettings web)
    : impl_(std::make_unique<Impl>(io, std::move(config), std::move(web))) {}

Service::Service(asio::io_context& io, Config config)
    : impl_(std::make_unique<Impl>(io, std::move(config), std::nullopt)) {}

Service::~Service() { Stop(); }

bool Service::Start(std::string& error) {
    ::signal(SIGPIPE, SIG_IGN);
    if (!impl_->Bind(impl_->doorAcceptor, impl_->config.doorSocket, true, 0660, error)) return false;
    if (!impl_->Bind(impl_->clientAcceptor, impl_->config.clientSocket, false, 0660, error)) {
        Stop();
        return false;
    }
    Log("listening: doors on %s, clients on %s, remote shell %s",
        impl_->config.doorSocket.c_str(), impl_->config.clientSocket.c_str(),
        impl_->config.remoteShell ? "allowed" : "refused");
    if (impl_->webSettings) {
        impl_->OpenHistory();
        if (!impl_->StartWeb(error)) {
            Stop();
            return false;
        }
    }
    impl_->signals.add(SIGINT);
    impl_->signals.add(SIGTERM);
    impl_->signals.add(SIGHUP);
    impl_->WaitSignals();
    impl_->Accept<DoorConnection>(impl_->doorAcceptor, true);
    impl_->Accept<UnixClientSession>(impl_->clientAcceptor, false);
    return true;
}

void Service::Stop() { impl_->Shutdown(); }

Hub& Service::hub() { return impl_->hub; }

}  // namespace tarnix::service
