// Who may use the web console: the login secret (a token file or a password
// hash), the sessions handed out at login, and the brake on guessing.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/protocol.h"

namespace tarnix::web {

using Role = proto::Role;

// Random bytes from the kernel (getrandom), as lower-case hex.
std::optional<std::string> RandomHex(std::size_t bytes);

// Compares two secrets in time that does not depend on where they differ.
bool SecretEquals(std::string_view a, std::string_view b);

// Reads the token in PATH; when the file is missing, creates it 0600 with a
// fresh random token first. Refuses a token file others may read, one not
// owned by the service's user (or root), and a symbolic link anywhere in
// PATH.
bool LoadOrCreateToken(const std::string& path, std::string& token, std::string& error);

// "pbkdf2-sha256$ITERATIONS$SALT_HEX$HASH_HEX", as `tarnixd --hash-password`
// prints it.
std::string HashPassword(std::string_view password, unsigned iterations = 200000);
bool ValidPasswordHash(std::string_view encoded);
bool CheckPassword(std::string_view password, std::string_view encoded);

// The secrets a login can match, each with the role it gives.
struct Credentials {
    std::string operator_token;  // from token_file
    std::string viewer_token;    // from viewer_token_file (optional)
    std::string password_hash;   // operator password (optional)
    std::string viewer_password_hash;
    std::optional<Role> Check(std::string_view secret) const;
    // The tokens alone (a comparison, no cost) and the passwords alone (a
    // PBKDF2 hash each: run off the event loop).
    std::optional<Role> CheckToken(std::string_view secret) const;
    std::optional<Role> CheckPasswords(std::string_view secret) const;
    bool HasPasswords() const { return !password_hash.empty() || !viewer_password_hash.empty(); }
};

using Clock = std::chrono::steady_clock;

// What a valid session cookie says.
struct Session {
    Role role = Role::Viewer;
    uint64_t expires = 0;  // Unix seconds
    std::string nonce;     // names this one session
};

// Sessions are signed, not stored: a cookie names its role and expiry and
// carries an HMAC under a key derived from the login secrets, so it stays
// good across a restart of the service and dies when the secret changes.
// A logout is remembered until the cookie would have expired.
class SessionSigner {
public:
    static constexpr uint64_t kLifetime = 12 * 3600;  // seconds
    static constexpr size_t kMaxRevoked = 4096;
    void SetKey(std::string_view secrets);
    void SetLifetime(uint64_t seconds) { lifetime_ = seconds; }
    uint64_t Lifetime() const { return lifetime_; }
    std::optional<std::string> Create(Role role, uint64_t nowUnix) const;
    std::optional<Session> Open(std::string_view cookie, uint64_t nowUnix) const;
    std::optional<Role> Verify(std::string_view cookie, uint64_t nowUnix) const;
    // Ends one session before its time. When more are remembered than the
    // bound, the key changes and every session ends.
    void Revoke(const Session& session, uint64_t nowUnix);

private:
    std::string Mac(std::string_view text) const;
    std::string secrets_, key_;
    uint64_t lifetime_ = kLifetime;
    uint64_t epoch_ = 0;
    std::map<std::string, uint64_t> revoked_;  // nonce -> expiry
};

// Failed password logins per remote address: a few at once, then one per
// interval. At most kMaxBuckets addresses are remembered; past that, the one
// that failed longest ago is forgotten first.
class LoginBrake {
public:
    static constexpr int kBurst = 5;
    static constexpr std::chrono::seconds kRefill{10};
    static constexpr size_t kMaxBuckets = 4096;
    bool Allowed(const std::string& address, Clock::time_point now);
    void Failed(const std::string& address, Clock::time_point now);
    size_t Size() const { return buckets_.size(); }

private:
    struct Bucket {
        double tokens = kBurst;
        Clock::time_point last{};
        uint64_t order = 0;  // key in order_
    };
    void Refill(Bucket& b, Clock::time_point now);
    void Erase(std::map<std::string, Bucket>::iterator it);
    std::map<std::string, Bucket> buckets_;
    std::map<uint64_t, std::string> order_;  // oldest failure first
    uint64_t next_ = 0;
};

// Value of one cookie in a Cookie header, or empty.
std::string CookieValue(std::string_view header, std::string_view name);
// Whether a Content-Type header names application/x-www-form-urlencoded
// (any parameters after it).
bool IsFormContentType(std::string_view header);
// Value of one field of an application/x-www-form-urlencoded body.
std::optional<std::string> FormField(std::string_view body, std::string_view name);

}  // namespace tarnix::web
