#include "service/web_auth.h"

#include "service/safe_path.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tarnix::web {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

std::string ToHex(const unsigned char* data, std::size_t n) {
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(kHexDigits[data[i] >> 4]);
        out.push_back(kHexDigits[data[i] & 15]);
    }
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool FromHex(std::string_view hex, std::vector<unsigned char>& out) {
    if (hex.size() % 2 != 0 || hex.empty()) return false;
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return true;
}

bool FillRandom(unsigned char* data, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = getrandom(data + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<std::size_t>(r);
    }
    return true;
}

struct ParsedHash {
    unsigned iterations = 0;
    std::vector<unsigned char> salt, hash;
};

std::optional<ParsedHash> ParseHash(std::string_view encoded) {
    constexpr std::string_view kScheme = "pbkdf2-sha256$";
    if (encoded.substr(0, kScheme.size()) != kScheme) return std::nullopt;
    encoded.remove_prefix(kScheme.size());
    std::size_t a = encoded.find('$');
    if (a == std::string_view::npos) return std::nullopt;
    std::size_t b = encoded.find('$', a + 1);
    if (b == std::string_view::npos) return std::nullopt;
    std::string_view iter = encoded.substr(0, a);
    if (iter.empty() || iter.size() > 8) return std::nullopt;
    ParsedHash p;
    for (char c : iter) {
        if (c < '0' || c > '9') return std::nullopt;
        p.iterations = p.iterations * 10 + static_cast<unsigned>(c - '0');
    }
    if (p.iterations < 1000) return std::nullopt;
    if (!FromHex(encoded.substr(a + 1, b - a - 1), p.salt)) return std::nullopt;
    if (!FromHex(encoded.substr(b + 1), p.hash)) return std::nullopt;
    if (p.salt.size() < 8 || p.hash.size() < 16 || p.hash.size() > 64) return std::nullopt;
    return p;
}

std::vector<unsigned char> Derive(std::string_view password, const std::vector<unsigned char>& salt,
                                  unsigned iterations, std::size_t length) {
    std::vector<unsigned char> out(length);
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                      static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                      static_cast<int>(length), out.data());
    return out;
}

}  // namespace

std::optional<std::string> RandomHex(std::size_t bytes) {
    std::vector<unsigned char> buf(bytes);
    if (!FillRandom(buf.data(), buf.size())) return std::nullopt;
    return ToHex(buf.data(), buf.size());
}

bool SecretEquals(std::string_view a, std::string_view b) {
    // Length is not secret (tokens have a fixed length); the contents are.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool LoadOrCreateToken(const std::string& path, std::string& token, std::string& error) {
    std::string folder, name;
    if (!service::SplitPath(path, folder, name)) {
        error = path + ": not a file's absolute path";
        return false;
    }
    const service::UniqueFd dir = service::OpenFolderNoFollow(folder, error);
    if (!dir.ok()) return false;
    int fd = openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        auto fresh = RandomHex(32);
        if (!fresh) {
            error = path + ": no random bytes from the kernel";
            return false;
        }
        fd = openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = path + ": cannot create: " + std::strerror(errno);
            return false;
        }
        fchmod(fd, 0600);  // whatever the umask said
        std::string line = *fresh + "\n";
        bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        ok = fsync(fd) == 0 && ok;
        close(fd);
        if (!ok) {
            unlinkat(dir.get(), name.c_str(), 0);
            error = path + ": cannot write the new token";
            return false;
        }
        token = *fresh;
        return true;
    }
    if (fd < 0) {
        error = errno == ELOOP ? path + ": is a symbolic link (give the real file)"
                               : path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        error = path + ": not a regular file";
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        close(fd);
        error = path + ": readable by others (make it 0600)";
        return false;
    }
    if (!service::OwnedSafely(st, path, error)) {
        close(fd);
        return false;
    }
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    if (n < 0) {
        error = path + ": cannot read";
        return false;
    }
    std::string_view text(buf, static_cast<std::size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    if (text.size() < 16 || text.size() >= sizeof buf - 1 ||
        std::any_of(text.begin(), text.end(), [](char c) { return c <= ' ' || c > '~'; })) {
        error = path + ": holds no usable token (16 to 250 printable characters, no blanks)";
        return false;
    }
    token.assign(text);
    return true;
}

std::string HashPassword(std::string_view password, unsigned iterations) {
    std::vector<unsigned char> salt(16);
    if (!FillRandom(salt.data(), salt.size())) return {};
    auto hash = Derive(password, salt, iterations, 32);
    return "pbkdf2-sha256$" + std::to_string(iterations) + "$" + ToHex(salt.data(), salt.size()) +
           "$" + ToHex(hash.data(), hash.size());
}

bool ValidPasswordHash(std::string_view encoded) {
    return ParseHash(encoded).has_value();
}

bool CheckPassword(std::string_view password, std::string_view encoded) {
    auto p = ParseHash(encoded);
    if (!p) return false;
    auto got = Derive(password, p->salt, p->iterations, p->hash.size());
    std::string_view a(reinterpret_cast<const char*>(got.data()), got.size());
    std::string_view b(reinterpret_cast<const char*>(p->hash.data()), p->hash.size());
    return SecretEquals(a, b);
}

std::optional<Role> Credentials::Check(std::string_view secret) const {
    if (auto r = CheckToken(secret)) {
        CheckPasswords(secret);  // the same time either way
        return r;
    }
    return CheckPasswords(secret);
}

std::optional<Role> Credentials::CheckToken(std::string_view secret) const {
    if (secret.empty() || secret.size() > 250) return std::nullopt;
    // Both tokens are compared, so the answer's time does not tell which one
    // came close.
    const bool op = !operator_token.empty() && SecretEquals(secret, operator_token);
    const bool view = !viewer_token.empty() && SecretEquals(secret, viewer_token);
    if (op) return Role::Operator;
    if (view) return Role::Viewer;
    return std::nullopt;
}

std::optional<Role> Credentials::CheckPasswords(std::string_view secret) const {
    if (secret.empty() || secret.size() > 250) return std::nullopt;
    const bool op = !password_hash.empty() && CheckPassword(secret, password_hash);
    const bool view = !viewer_password_hash.empty() && CheckPassword(secret, viewer_password_hash);
    if (op) return Role::Operator;
    if (view) return Role::Viewer;
    return std::nullopt;
}

void SessionSigner::SetKey(std::string_view secrets) {
    secrets_.assign(secrets);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    std::string material = std::string("tarnix web sessions") + '\0' + std::string(secrets);
    if (epoch_ != 0) material += '\0' + std::to_string(epoch_);
    EVP_Digest(material.data(), material.size(), digest, &n, EVP_sha256(), nullptr);
    key_.assign(reinterpret_cast<const char*>(digest), n);
    revoked_.clear();
}

void SessionSigner::Revoke(const Session& session, uint64_t nowUnix) {
    for (auto it = revoked_.begin(); it != revoked_.end();)
        it = it->second <= nowUnix ? revoked_.erase(it) : std::next(it);
    if (revoked_.size() >= kMaxRevoked) {
        // Too many to remember: a new key ends every session at once.
        ++epoch_;
        SetKey(std::string(secrets_));
        return;
    }
    revoked_[session.nonce] = session.expires;
}

std::string SessionSigner::Mac(std::string_view text) const {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &n);
    return ToHex(mac, n);
}

std::optional<std::string> SessionSigner::Create(Role role, uint64_t nowUnix) const {
    if (key_.empty()) return std::nullopt;
    auto nonce = RandomHex(16);
    if (!nonce) return std::nullopt;
    const std::string body = std::string(role == Role::Operator ? "o" : "v") + "." +
                             std::to_string(nowUnix + lifetime_) + "." + *nonce;
    return body + "." + Mac(body);
}

std::optional<Session> SessionSigner::Open(std::string_view cookie, uint64_t nowUnix) const {
    if (key_.empty() || cookie.size() > 200) return std::nullopt;
    const size_t dot = cookie.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view body = cookie.substr(0, dot);
    if (!SecretEquals(Mac(body), cookie.substr(dot + 1))) return std::nullopt;
    // Signed by us: the fields are ours.
    if (body.size() < 4 || body[1] != '.') return std::nullopt;
    const size_t dot2 = body.find('.', 2);
    if (dot2 == std::string_view::npos) return std::nullopt;
    Session s;
    for (char c : body.substr(2, dot2 - 2)) {
        if (c < '0' || c > '9') return std::nullopt;
        s.expires = s.expires * 10 + static_cast<uint64_t>(c - '0');
    }
    if (s.expires <= nowUnix) return std::nullopt;
    if (body[0] == 'o')
        s.role = Role::Operator;
    else if (body[0] == 'v')
        s.role = Role::Viewer;
    else
        return std::nullopt;
    s.nonce.assign(body.substr(dot2 + 1));
    if (revoked_.count(s.nonce)) return std::nullopt;
    return s;
}

std::optional<Role> SessionSigner::Verify(std::string_view cookie, uint64_t nowUnix) const {
    auto s = Open(cookie, nowUnix);
    if (!s) return std::nullopt;
    return s->role;
}

void LoginBrake::Refill(Bucket& b, Clock::time_point now) {
    if (b.last != Clock::time_point{}) {
        double gained =
            std::chrono::duration<double>(now - b.last) / std::chrono::duration<double>(kRefill);
        b.tokens = std::min<double>(kBurst, b.tokens + gained);
    }
    b.last = now;
}

void LoginBrake::Erase(std::map<std::string, Bucket>::iterator it) {
    order_.erase(it->second.order);
    buckets_.erase(it);
}

bool LoginBrake::Allowed(const std::string& address, Clock::time_point now) {
    auto it = buckets_.find(address);
    if (it == buckets_.end()) return true;
    Refill(it->second, now);
    if (it->second.tokens >= kBurst) {
        Erase(it);
        return true;
    }
    return it->second.tokens >= 1.0;
}

void LoginBrake::Failed(const std::string& address, Clock::time_point now) {
    auto it = buckets_.find(address);
    if (it == buckets_.end()) {
        // Bounded memory under a flood of addresses: the longest quiet goes.
        while (buckets_.size() >= kMaxBuckets) Erase(buckets_.find(order_.begin()->second));
        it = buckets_.emplace(address, Bucket{}).first;
    } else {
        order_.erase(it->second.order);
    }
    Bucket& b = it->second;
    b.order = next_++;
    order_[b.order] = address;
    Refill(b, now);
    b.tokens = std::max(0.0, b.tokens - 1.0);
}

bool IsFormContentType(std::string_view header) {
    constexpr std::string_view kForm = "application/x-www-form-urlencoded";
    while (!header.empty() && (header.front() == ' ' || header.front() == '\t')) header.remove_prefix(1);
    if (header.size() < kForm.size()) return false;
    for (size_t i = 0; i < kForm.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(header[i])) != kForm[i]) return false;
    header.remove_prefix(kForm.size());
    while (!header.empty() && (header.front() == ' ' || header.front() == '\t')) header.remove_prefix(1);
    return header.empty() || header.front() == ';';
}

std::string CookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        std::size_t end = header.find(';');
        std::string_view part = header.substr(0, end);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        if (part.size() > name.size() && part.substr(0, name.size()) == name &&
            part[name.size()] == '=')
            return std::string(part.substr(name.size() + 1));
        if (end == std::string_view::npos) break;
        header.remove_prefix(end + 1);
    }
    return {};
}

std::optional<std::string> FormField(std::string_view body, std::string_view name) {
    while (!body.empty()) {
        std::size_t end = body.find('&');
        std::string_view part = body.substr(0, end);
        std::size_t eq = part.find('=');
        if (eq != std::string_view::npos && part.substr(0, eq) == name) {
            std::string out;
            std::string_view v = part.substr(eq + 1);
            for (std::size_t i = 0; i < v.size(); ++i) {
                if (v[i] == '+') {
                    out.push_back(' ');
                } else if (v[i] == '%') {
                    if (i + 2 >= v.size()) return std::nullopt;
                    int hi = HexValue(v[i + 1]), lo = HexValue(v[i + 2]);
                    if (hi < 0 || lo < 0) return std::nullopt;
                    out.push_back(static_cast<char>(hi * 16 + lo));
                    i += 2;
                } else {
                    out.push_back(v[i]);
                }
            }
            return out;
        }
        if (end == std::string_view::npos) break;
        body.remove_prefix(end + 1);
    }
    return std::nullopt;
}

}  // namespace tarnix::web
