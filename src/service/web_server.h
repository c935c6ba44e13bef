// The web console's front end: one HTTP listener (plain or TLS) that serves
// the page, takes the login, and upgrades /ws to a WebSocket that carries
// the console protocol to the browser, one frame per binary message.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "service/hub.h"

namespace tarnix::service {

struct WebSettings {
    std::string listen = "127.0.0.1:8037";
    std::string root;               // the page's files
    std::string tokenFile;          // operator token; created 0600 when missing
    std::string viewerTokenFile;    // optional viewer token, created likewise
    std::string passwordHash;       // optional operator password
    std::string viewerPasswordHash; // optional viewer password
    std::string font;               // PSF console font (gzip'd or not)
    std::vector<std::string> fontSearch;  // tried in order without font (else Debian's)
    std::string tlsCert, tlsKey;    // both set: HTTPS and WSS only
    // Host names the page is served under besides the loopback names (on
    // any port) and the listen address: "name" (any port) or "name:port".
    std::vector<std::string> names;
    bool plainHttp = false;  // a listen address off loopback without TLS
    int maxConnections = 32;
    size_t maxQueueBytes = 256 * 1024;  // per WebSocket
    std::chrono::milliseconds stallTimeout{10000};  // a browser that reads nothing is closed
    // Not in the file: how connections without a session are held, how
    // long a session lasts, how often repeated refusals are summed up and
    // the token files looked at again.
    int maxUnauthenticated = -1;            // in all; -1: half of maxConnections
    int maxUnauthenticatedPerAddress = 8;
    int headerTimeoutMs = 5000;             // for a request without a session
    uint64_t sessionLifetime = 12 * 3600;   // seconds
    int refusalIntervalMs = 10000;
    int tokenCheckMs = 2000;
    int hashThreads = 2;                    // password hashes at a time
    int maxHashes = 8;                      // running and waiting
};

class WebServer {
public:
    WebServer(boost::asio::io_context& io, WebSettings settings, Hub& hub);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Reads the page, the font and the secrets, binds and starts accepting;
    // false with a reason.
    bool Start(std::string& error);
    // Closes the listener and every connection.
    void Stop();
    // The port bound (for listen = ...:0 in tests).
    unsigned short Port() const;

    struct Impl;  // shared with the connections, which outlive a call

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace tarnix::service
