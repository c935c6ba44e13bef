// The web front end on real TCP sockets, run in this process on its own
// thread: what anyone who reaches the port can do without logging in, who
// gets in, which names and files are served, and when a session ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "service/hub.h"
#include "service/web_auth.h"
#include "service/web_server.h"

namespace tarnix::service {
namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One TCP connection to the service, from a chosen loopback address.
class Conn {
public:
    Conn(unsigned short port, const std::string& from = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &a.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~Conn() {
        if (fd_ >= 0) ::close(fd_);
    }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    bool connected() const { return connected_; }
    bool Send(const std::string& s) {
        return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
    }
    // One whole HTTP response (headers and a Content-Length body), or ""
    // when the connection closed or the time ran out first.
    std::string Response(int timeoutMs = 5000) {
        const auto end = Steady::now() + milliseconds(timeoutMs);
        for (;;) {
            const size_t head = in_.find("\r\n\r\n");
            if (head != std::string::npos) {
                size_t length = 0;
                const std::string lower = Lower(in_.substr(0, head));
                const size_t cl = lower.find("content-length:");
                if (cl != std::string::npos) length = std::stoul(lower.substr(cl + 15));
                if (in_.size() >= head + 4 + length) {
                    std::string r = in_.substr(0, head + 4 + length);
                    in_.erase(0, head + 4 + length);
                    return r;
                }
            }
            if (!ReadSome(end)) return "";
        }
    }
    // Whether the service closed this connection within the time.
    bool WaitClosed(int timeoutMs = 5000) {
        const auto end = Steady::now() + milliseconds(timeoutMs);
        while (ReadSome(end)) {
        }
        return closed_;
    }
    // Whether something has come (nothing waited for).
    bool Readable() {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    // Whether it is closed already (nothing waited for).
    bool ClosedNow() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return false;
        char c;
        return ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0 || (p.revents & (POLLHUP | POLLERR));
    }
    // After a 101: the close frame's code, or -1 when none came in time.
    int WebSocketCloseCode(int timeoutMs = 5000) {
        const auto end = Steady::now() + milliseconds(timeoutMs);
        for (;;) {
            while (in_.size() >= 2) {
                const auto* b = reinterpret_cast<const unsigned char*>(in_.data());
                size_t len = b[1] & 0x7F, at = 2;
                if (len == 126) {
                    if (in_.size() < 4) break;
                    len = b[2] << 8 | b[3];
                    at = 4;
                } else if (len == 127) {
                    if (in_.size() < 10) break;
                    len = 0;
                    for (int i = 0; i < 8; ++i) len = len << 8 | b[2 + i];
                    at = 10;
                }
                if (in_.size() < at + len) break;
                const int opcode = b[0] & 0x0F;
                if (opcode == 8) return len >= 2 ? (b[at] << 8 | b[at + 1]) : 1005;
                in_.erase(0, at + len);
            }
            if (!ReadSome(end)) return -1;
        }
    }

    static std::string Lower(std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }

private:
    bool ReadSome(Steady::time_point end) {
        if (closed_) return false;
        const int left = static_cast<int>(
            std::chrono::duration_cast<milliseconds>(end - Steady::now()).count());
        if (left <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, std::min(left, 50)) <= 0) return true;
        char buf[16384];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        in_.append(buf, static_cast<size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string in_;
};

int Status(const std::string& response) {
    if (response.rfind("HTTP/1.1 ", 0) != 0) return 0;
    return std::atoi(response.c_str() + 9);
}

std::string Header(const std::string& response, const std::string& name) {
    const std::string lower = Conn::Lower(response);
    const size_t at = lower.find("\r\n" + Conn::Lower(name) + ":");
    if (at == std::string::npos) return "";
    size_t from = at + 3 + name.size();
    while (from < response.size() && response[from] == ' ') ++from;
    return response.substr(from, response.find("\r\n", from) - from);
}

class WebServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tarnix-web-server-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::filesystem::create_directory(dir_ + "/web");
        Write("web/app.html", "<script src=\"app.js\"></script>\n");
        Write("web/login.html", "<form><input name=\"token\"></form>\n");
        Write("web/style.css", "body{}\n");
        settings_.listen = "127.0.0.1:0";
        settings_.root = dir_ + "/web";
        settings_.tokenFile = dir_ + "/token";
        // The service's log, read back by the tests.
        std::fflush(stderr);
        savedStderr_ = ::dup(2);
        const int log = ::open((dir_ + "/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(log, 2);
        ::close(log);
    }
    void TearDown() override {
        StopServer();
        std::fflush(stderr);
        ::dup2(savedStderr_, 2);
        ::close(savedStderr_);
        if (HasFailure()) std::fprintf(stderr, "service log:\n%s\n", Log().c_str());
        std::filesystem::remove_all(dir_);
    }
    void Write(const std::string& name, const std::string& text, mode_t mode = 0644) {
        std::ofstream(dir_ + "/" + name) << text;
        ::chmod((dir_ + "/" + name).c_str(), mode);
    }
    std::string Log() const {
        std::ifstream f(dir_ + "/log");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    size_t LogLines(const std::string& containing) const {
        std::stringstream s(Log());
        std::string line;
        size_t n = 0;
        while (std::getline(s, line)) n += line.find(containing) != std::string::npos;
        return n;
    }
    bool WaitLog(const std::string& text, int timeoutMs = 5000) const {
        const auto end = Steady::now() + milliseconds(timeoutMs);
        while (Steady::now() < end) {
            if (Log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(milliseconds(20));
        }
        return false;
    }

    bool StartServer(std::string* errorOut = nullptr) {
        io_.restart();
        hub_ = std::make_unique<Hub>(HubSettings{});
        server_ = std::make_unique<WebServer>(io_, settings_, *hub_);
        std::string error;
        if (!server_->Start(error)) {
            if (errorOut) *errorOut = error;
            server_.reset();
            return false;
        }
        port_ = server_->Port();
        thread_ = std::thread([this] { io_.run(); });
        return true;
    }
    void StopServer() {
        if (!server_) return;
        // The server stops on its loop; whatever is still under way after
        // that is not waited for.
        std::promise<void> stopped;
        boost::asio::post(io_, [this, &stopped] {
            server_->Stop();
            stopped.set_value();
        });
        stopped.get_future().wait_for(std::chrono::seconds(5));
        io_.stop();
        if (thread_.joinable()) thread_.join();
        server_.reset();
        hub_.reset();
    }
    std::string Token() const {
        std::ifstream f(dir_ + "/token");
        std::string t;
        f >> t;
        return t;
    }
    std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

    // A request on a fresh connection, with Connection: close.
    std::string Request(const std::string& method, const std::string& path,
                        const std::vector<std::string>& headers = {}, const std::string& body = "",
                        const std::string& from = "127.0.0.1", bool withHost = true) {
        Conn c(port_, from);
        std::string r = method + " " + path + " HTTP/1.1\r\n";
        if (withHost) r += "Host: " + Host() + "\r\n";
        for (const auto& h : headers) r += h + "\r\n";
        if (!body.empty() || method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        r += "Connection: close\r\n\r\n" + body;
        c.Send(r);
        return c.Response();
    }
    std::string Login(const std::string& secret, const std::string& from = "127.0.0.1",
                      const std::string& type = "application/x-www-form-urlencoded") {
        std::vector<std::string> h;
        if (!type.empty()) h.push_back("Content-Type: " + type);
        return Request("POST", "/login", h, "token=" + secret, from);
    }
    // The session cookie ("tarnix_session=...") a right login hands out.
    std::string Cookie(const std::string& secret) {
        const std::string r = Login(secret);
        const std::string set = Header(r, "Set-Cookie");
        return set.substr(0, set.find(';'));
    }
    static std::string Upgrade(const std::string& host, const std::string& origin, const std::string& cookie) {
        return "GET /ws HTTP/1.1\r\nHost: " + host + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
               "Origin: " + origin + "\r\nCookie: " + cookie + "\r\n\r\n";
    }

    std::string dir_;
    WebSettings settings_;
    boost::asio::io_context io_;
    std::unique_ptr<Hub> hub_;
    std::unique_ptr<WebServer> server_;
    std::thread thread_;
    unsigned short port_ = 0;
    int savedStderr_ = -1;
};

TEST_F(WebServerTest, PipelinedRequestsEachGetTheirAnswer) {
    ASSERT_TRUE(StartServer());
    Conn c(port_);
    const std::string get = "GET /style.css HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n";
    ASSERT_TRUE(c.Send(get + get));  // two requests in one write
    EXPECT_EQ(Status(c.Response()), 200);
    EXPECT_EQ(Status(c.Response()), 200) << "the second request of the write";
    ASSERT_TRUE(c.Send(get));
    EXPECT_EQ(Status(c.Response()), 200) << "and the connection goes on";
}

TEST_F(WebServerTest, OnlyRegularFilesOfTheRootAreServed) {
    Write("secret.txt", "root:secret\n");
    ASSERT_EQ(::symlink((dir_ + "/secret.txt").c_str(), (dir_ + "/web/link.js").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir_ + "/web/fifo.js").c_str(), 0644), 0);
    std::filesystem::create_directory(dir_ + "/web/folder.css");
    ASSERT_TRUE(StartServer());
    EXPECT_EQ(Status(Request("GET", "/style.css")), 200);
    for (const char* path : {"/link.js", "/fifo.js", "/folder.css", "/../secret.txt"}) {
        const std::string r = Request("GET", path);
        EXPECT_EQ(Status(r), 404) << path;
        EXPECT_EQ(r.find("root:secret"), std::string::npos) << path;
    }
}

TEST_F(WebServerTest, OnlyThisServicesNamesAreServedAndTheOriginMustBeOne) {
    settings_.names = {"bbs.example.org", "door.example.org:8443"};
    ASSERT_TRUE(StartServer());
    struct Case {
        std::string host;
        int status;
    } cases[] = {
        {Host(), 200},
        {"localhost:9000", 200},  // ssh -L 9000:...
        {"LOCALHOST", 200},
        {"127.0.0.2:80", 200},
        {"[::1]:9000", 200},
        {"bbs.example.org", 200},
        {"bbs.example.org:1234", 200},
        {"door.example.org:8443", 200},
        {"door.example.org", 421},
        {"door.example.org:9443", 421},
        {"evil.example", 421},  // a DNS name someone pointed at us
        {"evil.example:" + std::to_string(port_), 421},
        {"localhost.evil.example", 421},
        {"", 421},
    };
    for (const Case& c : cases) {
        const std::string r = Request("GET", "/", {"Host: " + c.host}, "", "127.0.0.1", false);
        EXPECT_EQ(Status(r), c.status) << "Host: " << c.host;
    }
    EXPECT_EQ(Status(Request("GET", "/", {}, "", "127.0.0.1", false)), 421) << "no Host at all";
    EXPECT_TRUE(WaitLog("Host \"door.example.org\" is not a name of this service"));

    const std::string cookie = Cookie(Token());
    ASSERT_FALSE(cookie.empty());
    struct WsCase {
        std::string host, origin;
        int status;
    } ws[] = {
        {"localhost:9000", "http://localhost:9000", 101},
        {"bbs.example.org", "http://bbs.example.org", 101},
        {"localhost:9000", "http://localhost:9001", 403},
        {"localhost:9000", "http://evil.example", 403},
        {"evil.example", "http://evil.example", 421},
    };
    for (const WsCase& w : ws) {
        Conn c(port_);
        c.Send(Upgrade(w.host, w.origin, cookie));
        EXPECT_EQ(Status(c.Response()), w.status) << w.host << " " << w.origin;
    }
}

TEST_F(WebServerTest, ALoginIsOnlyAFormBody) {
    ASSERT_TRUE(StartServer());
    struct Case {
        const char* type;
        int status;
    } cases[] = {
        {"application/x-www-form-urlencoded", 303},
        {"Application/X-WWW-Form-Urlencoded; charset=UTF-8", 303},
        {"text/plain", 415},  // what a cross-site form may send unasked
        {"text/plain; charset=utf-8", 415},
        {"multipart/form-data; boundary=x", 415},
        {"application/x-www-form-urlencodedx", 415},
        {"", 415},
    };
    for (const Case& c : cases) {
        const std::string r = Login(Token(), "127.0.0.1", c.type);
        EXPECT_EQ(Status(r), c.status) << c.type;
        if (c.status != 303) {
            EXPECT_EQ(Header(r, "Set-Cookie"), "") << c.type;
        }
    }
}

TEST_F(WebServerTest, TheRightTokenGetsInWhateverTheBrakeSays) {
    settings_.passwordHash = web::HashPassword("sysop pass", 1000);
    ASSERT_TRUE(StartServer());
    std::vector<int> statuses;
    for (int i = 0; i < 7; ++i) statuses.push_back(Status(Login("wrong" + std::to_string(i))));
    EXPECT_EQ(statuses, (std::vector<int>{403, 403, 403, 403, 403, 429, 429}));
    EXPECT_EQ(Status(Login("sysop+pass")), 429) << "the brake holds passwords";
    EXPECT_EQ(Status(Login(Token())), 303) << "the token always gets in";
    EXPECT_EQ(Status(Login("sysop+pass", "127.0.0.2")), 303) << "per address";
}

TEST_F(WebServerTest, WrongTokensAloneAreNeverBraked) {
    ASSERT_TRUE(StartServer());
    for (int i = 0; i < 12; ++i) ASSERT_EQ(Status(Login("wrong" + std::to_string(i))), 403) << i;
    EXPECT_EQ(Status(Login(Token())), 303);
}

TEST_F(WebServerTest, SlowConnectionsLeaveRoomForTheSysop) {
    ASSERT_TRUE(StartServer());
    const std::string cookie = Cookie(Token());
    ASSERT_FALSE(cookie.empty());
    for (bool manyAddresses : {false, true}) {
        SCOPED_TRACE(manyAddresses ? "from 40 addresses" : "from one address");
        // 40 connections that never finish their headers, more than the
        // 32 connections the service holds.
        std::vector<std::unique_ptr<Conn>> slow;
        for (int i = 0; i < 40; ++i) {
            const std::string from = manyAddresses ? "127.0.1." + std::to_string(i + 1) : "127.0.0.3";
            slow.push_back(std::make_unique<Conn>(port_, from));
            ASSERT_TRUE(slow.back()->connected());
            slow.back()->Send("GET / HTTP/1.1\r\nHo");
        }
        const std::string app = Request("GET", "/", {"Cookie: " + cookie});
        EXPECT_EQ(Status(app), 200);
        EXPECT_NE(app.find("app.js"), std::string::npos) << "the console, not the login";
        EXPECT_EQ(Status(Login(Token())), 303) << "and a login";
        // And the service holds only so many of them.
        size_t open = 0;
        for (auto& c : slow) open += !c->ClosedNow();
        EXPECT_LE(open, manyAddresses ? 16u : 8u);
    }
}

TEST_F(WebServerTest, SessionsKeepTheirSlotsAndANewcomerStillGetsIn) {
    settings_.maxConnections = 8;  // four for connections without a session
    ASSERT_TRUE(StartServer());
    const std::string cookie = Cookie(Token());
    std::vector<std::unique_ptr<Conn>> sockets, slow;
    for (int i = 0; i < 4; ++i) {
        sockets.push_back(std::make_unique<Conn>(port_));
        sockets.back()->Send(Upgrade(Host(), "http://" + Host(), cookie));
        ASSERT_EQ(Status(sockets.back()->Response()), 101) << i;
    }
    for (int i = 0; i < 10; ++i) {
        slow.push_back(std::make_unique<Conn>(port_, "127.0.3." + std::to_string(i + 1)));
        slow.back()->Send("GET / HTTP/1.1\r\nHo");
    }
    // Every slot is held now: four WebSockets, four slow ones.
    EXPECT_EQ(Status(Request("GET", "/", {"Cookie: " + cookie})), 200);
    Conn fifth(port_);
    fifth.Send(Upgrade(Host(), "http://" + Host(), cookie));
    EXPECT_EQ(Status(fifth.Response()), 101);
    for (auto& ws : sockets) EXPECT_EQ(ws->WebSocketCloseCode(100), -1) << "the WebSockets stay";
}

TEST_F(WebServerTest, ARequestWhoseHeadersDoNotCompleteIsCut) {
    settings_.headerTimeoutMs = 300;
    ASSERT_TRUE(StartServer());
    Conn slow(port_);
    slow.Send("GET / HTTP/1.1\r\nHost: ");
    const auto t0 = Steady::now();
    EXPECT_TRUE(slow.WaitClosed(5000));
    EXPECT_LT(Steady::now() - t0, std::chrono::seconds(5));
    EXPECT_TRUE(WaitLog("request too slow"));
}

TEST_F(WebServerTest, PasswordHashesRunOffTheLoopABoundedNumberAtATime) {
    // A hash slow enough to see (about half a second).
    settings_.passwordHash = web::HashPassword("sysop pass", 800000);
    ASSERT_TRUE(StartServer());
    Conn login(port_);
    const std::string body = "token=wrong";
    login.Send("POST /login HTTP/1.1\r\nHost: " + Host() +
               "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body);
    // Give the service the request before asking something else (nothing
    // shows that it has it, so a short fixed time).
    std::this_thread::sleep_for(milliseconds(50));
    const std::string css = Request("GET", "/style.css");
    EXPECT_EQ(Status(css), 200);
    EXPECT_FALSE(login.Readable()) << "the page's file came while the password was still hashed";
    EXPECT_EQ(Status(login.Response(10000)), 403);

    // More logins at once than may wait: the rest are told to come back.
    std::vector<std::unique_ptr<Conn>> many;
    for (int i = 0; i < 12; ++i) {
        many.push_back(std::make_unique<Conn>(port_, "127.0.2." + std::to_string(i + 1)));
        many.back()->Send("POST /login HTTP/1.1\r\nHost: " + Host() +
                          "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    int busy = 0, wrong = 0;
    for (auto& c : many) {
        const int s = Status(c->Response(20000));
        busy += s == 503;
        wrong += s == 403;
    }
    EXPECT_EQ(busy, 12 - settings_.maxHashes);
    EXPECT_EQ(wrong, settings_.maxHashes);
}

TEST_F(WebServerTest, RepeatedRefusalsFromOneAddressAreOneLineWithACount) {
    settings_.refusalIntervalMs = 500;
    ASSERT_TRUE(StartServer());
    for (int i = 0; i < 300; ++i) ASSERT_EQ(Status(Login("wrong")), 403) << i;
    EXPECT_TRUE(WaitLog("web 127.0.0.1: 299 more refused (wrong token)", 3000)) << Log();
    EXPECT_LE(LogLines("wrong token"), 2u);
    // Another address has its own line.
    EXPECT_EQ(Status(Login("wrong", "127.0.0.9")), 403);
    EXPECT_TRUE(WaitLog("web login refused from 127.0.0.9: wrong token"));
}

TEST_F(WebServerTest, ASessionsWebSocketsCloseWhenItExpiresOrLogsOut) {
    settings_.sessionLifetime = 2;
    ASSERT_TRUE(StartServer());
    {
        SCOPED_TRACE("expiry");
        Conn ws(port_);
        ws.Send(Upgrade(Host(), "http://" + Host(), Cookie(Token())));
        ASSERT_EQ(Status(ws.Response()), 101);
        EXPECT_EQ(ws.WebSocketCloseCode(5000), 4001);
        EXPECT_TRUE(WaitLog("closed: session expired"));
    }
    StopServer();
    settings_.sessionLifetime = 3600;
    ASSERT_TRUE(StartServer());
    {
        SCOPED_TRACE("logout");
        const std::string cookie = Cookie(Token());
        const std::string other = Cookie(Token());
        Conn ws(port_), stays(port_);
        ws.Send(Upgrade(Host(), "http://" + Host(), cookie));
        stays.Send(Upgrade(Host(), "http://" + Host(), other));
        ASSERT_EQ(Status(ws.Response()), 101);
        ASSERT_EQ(Status(stays.Response()), 101);
        const std::string out = Request("POST", "/logout", {"Cookie: " + cookie});
        EXPECT_EQ(Status(out), 303);
        EXPECT_NE(Header(out, "Set-Cookie").find("Max-Age=0"), std::string::npos);
        EXPECT_EQ(ws.WebSocketCloseCode(), 4001);
        EXPECT_TRUE(WaitLog("closed: logged out"));
        EXPECT_EQ(Request("GET", "/", {"Cookie: " + cookie}).find("app.js"), std::string::npos)
            << "the cookie no longer opens the console";
        Conn again(port_);
        again.Send(Upgrade(Host(), "http://" + Host(), cookie));
        EXPECT_EQ(Status(again.Response()), 403);
        EXPECT_EQ(stays.WebSocketCloseCode(300), -1) << "another session is not touched";
        EXPECT_EQ(Status(Request("GET", "/logout")), 405);
    }
}

TEST_F(WebServerTest, ANewTokenEndsEverySession) {
    settings_.tokenCheckMs = 100;
    ASSERT_TRUE(StartServer());
    const std::string old = Token();
    const std::string cookie = Cookie(old);
    Conn ws(port_);
    ws.Send(Upgrade(Host(), "http://" + Host(), cookie));
    ASSERT_EQ(Status(ws.Response()), 101);
    const std::string fresh = "0123456789abcdef0123456789abcdef0123456789abcdef";
    Write("token.new", fresh + "\n", 0600);
    ASSERT_EQ(::rename((dir_ + "/token.new").c_str(), (dir_ + "/token").c_str()), 0);
    EXPECT_EQ(ws.WebSocketCloseCode(), 4001);
    EXPECT_TRUE(WaitLog("closed: login token changed"));
    EXPECT_EQ(Status(Login(old)), 403);
    EXPECT_EQ(Status(Login(fresh)), 303);
    Conn again(port_);
    again.Send(Upgrade(Host(), "http://" + Host(), cookie));
    EXPECT_EQ(Status(again.Response()), 403);
}

// The listen address is read as the configuration reads it; what it
// refuses is refused first, before any file is read, in one line.
TEST_F(WebServerTest, TheListenAddressIsReadAsTheConfigurationReadsIt) {
    settings_.root = dir_ + "/no-page-here";
    const std::pair<const char*, const char*> cases[] = {
        {"127.0.0.1:65536", "listen: needs ADDRESS:PORT, not 127.0.0.1:65536"},
        {"127.0.0.1", "listen: needs ADDRESS:PORT, not 127.0.0.1"},
        {"127.0.0.1:80x", "listen: needs ADDRESS:PORT, not 127.0.0.1:80x"},
        {"::1:0", "listen: needs ADDRESS:PORT, not ::1:0"},
        {"localhost:0", "listen: localhost is not an IP address"},
        {"127.0.0.1:0", "web_root %s/no-page-here: no app.html and login.html there"},
    };
    for (const auto& [listen, want] : cases) {
        settings_.listen = listen;
        std::string error;
        EXPECT_FALSE(StartServer(&error)) << listen;
        std::string expected = want;
        if (const size_t at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, dir_);
        EXPECT_EQ(error, expected);
    }
}

TEST_F(WebServerTest, PlainHttpOffLoopbackOnlyWhenAsked) {
    settings_.listen = "0.0.0.0:0";
    std::string error;
    EXPECT_FALSE(StartServer(&error));
    EXPECT_NE(error.find("plain_http = yes"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
    settings_.plainHttp = true;
    EXPECT_TRUE(StartServer(&error)) << error;
}

}  // namespace
}  // namespace tarnix::service
