// The web front end's state, shared by web_server.cpp and the session
// templates (web_session.h). Private to the web front end: nothing outside
// src/service/web_*.cpp includes it.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "service/hub.h"
#include "service/listen_address.h"
#include "service/web_audio.h"
#include "service/web_auth.h"
#include "service/web_server.h"

namespace tarnix::service {

namespace web_front {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct PageFile {
    std::string body;
    std::string type;
};

uint64_t UnixNow();
std::string Lower(std::string s);

}  // namespace web_front

struct WebServer::Impl : std::enable_shared_from_this<WebServer::Impl> {
    using tcp = web_front::tcp;
    using PageFile = web_front::PageFile;
    Impl(boost::asio::io_context& io, WebSettings s, Hub& hub)
        : io(io), settings(std::move(s)), hub(hub), acceptor(io), tls(boost::asio::ssl::context::tls_server) {}

    // Start's steps, in order; each false with a reason in error.
    bool Start(std::string& error);
    bool CheckAddress(std::string& error);   // plain HTTP off this machine refused first
    bool LoadPageFiles(std::string& error);  // web_root's files
    bool LoadFont(std::string& error);       // the console font, if any
    bool LoadSecrets(std::string& error);    // tokens, password hashes, the session key
    bool SetUpTls(std::string& error);       // certificate and key, when given
    bool OpenListener(std::string& error);   // bind, listen, start accepting
    void Accept();
    void Stop();

    bool Tls() const { return !settings.tlsCert.empty(); }
    std::string Origin(const std::string& host) const {
        return (Tls() ? "https://" : "http://") + web_front::Lower(host);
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

    boost::asio::io_context& io;
    WebSettings settings;
    Hub& hub;
    tcp::acceptor acceptor;
    boost::asio::ssl::context tls;
    ListenAddress listenAddress;  // settings.listen, as CheckAddress parsed it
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
    boost::asio::steady_timer refusalTimer{io};
    boost::asio::steady_timer tokenTimer{io};
    std::string tokenText, tokenError;  // what the token files held, their last error
    std::unique_ptr<boost::asio::thread_pool> hashers;
    int hashing = 0;
    bool stopping = false;
};

namespace web_front {

// A connection just accepted, handed to the HTTP session of its stream; each
// is instantiated in a file of its own (web_session_plain.cpp, _tls.cpp).
void StartPlainSession(std::shared_ptr<WebServer::Impl> server, tcp::socket socket, std::string peer,
                       std::string address);
void StartTlsSession(std::shared_ptr<WebServer::Impl> server, tcp::socket socket, std::string peer,
                     std::string address);

}  // namespace web_front

}  // namespace tarnix::service
