// The web console's checks on the real tarnixd, through plain HTTP on a
// socket: the session cookie's attributes as the login sets them, and the
// WebSocket's Origin, which must be the service's own exactly (not merely
// start with it).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "client/console_fixture.h"

namespace tarnix::test::console {
namespace {

struct HttpReply {
    int status = 0;
    std::string head;  // status line and headers
    std::string Header(const std::string& name) const {
        // Header names compared without case, as HTTP has them.
        std::string lower = head, want = "\r\n" + name + ":";
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (char& c : want) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t at = lower.find(want);
        if (at == std::string::npos) return "";
        at += want.size();
        size_t end = head.find("\r\n", at);
        std::string v = head.substr(at, end - at);
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        return v;
    }
};

// One request on a fresh connection; the reply's head (up to the blank
// line, or what came before the close) within 5 s.
HttpReply Request(int port, const std::string& text) {
    HttpReply reply;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return reply;
    }
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        ::close(fd);
        return reply;
    }
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.find("\r\n\r\n") == std::string::npos) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        end - std::chrono::steady_clock::now())
                                        .count());
        if (left <= 0) break;
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, left) <= 0) break;
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    reply.head = got.substr(0, got.find("\r\n\r\n"));
    if (reply.head.rfind("HTTP/1.1 ", 0) == 0) reply.status = std::atoi(reply.head.c_str() + 9);
    return reply;
}

class ServiceWebE2E : public ConsoleScene {
protected:
    void SetUp() override {
        port = FreeTcpPort();
        ASSERT_GT(port, 0);
        ASSERT_TRUE(StartService("listen = 127.0.0.1:" + std::to_string(port) + "\n" +
                                 "token_file = " + dir.Path() + "/token\n" +
                                 "web_root = " + SourceDir() + "/web\n"));
        ASSERT_TRUE(service.LogHas("web console on")) << service.Log();
    }
    std::string HostHeader() const { return "127.0.0.1:" + std::to_string(port); }
    std::string Token() const {
        std::string t = ReadAll(dir.Path() + "/token");
        while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
        return t;
    }
    HttpReply Login() {
        const std::string body = "token=" + Token();
        return Request(port, "POST /login HTTP/1.1\r\nHost: " + HostHeader() +
                                 "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                 "Content-Length: " +
                                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                 body);
    }

    int port = 0;
};

// The session cookie goes only with requests from the service's own pages
// (SameSite=Strict), never to scripts, on every path; over plain HTTP it
// cannot be Secure (it would never come back).
TEST_F(ServiceWebE2E, SessionCookieIsStrictAndHttpOnly) {
    HttpReply r = Login();
    ASSERT_EQ(r.status, 303) << r.head << service.Log();
    const std::string cookie = r.Header("Set-Cookie");
    ASSERT_FALSE(cookie.empty()) << r.head;
    EXPECT_NE(cookie.find("; SameSite=Strict"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("; Path=/"), std::string::npos) << cookie;
    EXPECT_EQ(cookie.find("Secure"), std::string::npos) << cookie;
    EXPECT_EQ(cookie.find(Token()), std::string::npos) << "the cookie is not the token";
}

// The WebSocket opens for the service's own origin only: one that merely
// begins with it (a longer host name, one more port digit) is another site.
TEST_F(ServiceWebE2E, WebSocketOpensOnlyForTheServicesOwnOrigin) {
    HttpReply login = Login();
    ASSERT_EQ(login.status, 303) << login.head << service.Log();
    std::string cookie = login.Header("Set-Cookie");
    cookie = cookie.substr(0, cookie.find(';'));
    const std::string own = "http://" + HostHeader();
    struct Case {
        std::string origin;  // empty: no Origin header
        int status;
    } cases[] = {
        {own, 101},
        {own + ".evil.example", 403},
        {own + "0", 403},
        {"http://evil.example", 403},
        {"https://" + HostHeader(), 403},
        {"", 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("Origin: " + c.origin);
        std::string req = "GET /ws HTTP/1.1\r\nHost: " + HostHeader() +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\nCookie: " +
                          cookie + "\r\n";
        if (!c.origin.empty()) req += "Origin: " + c.origin + "\r\n";
        req += "\r\n";
        HttpReply r = Request(port, req);
        EXPECT_EQ(r.status, c.status) << r.head << service.Log();
    }
}

}  // namespace
}  // namespace tarnix::test::console
