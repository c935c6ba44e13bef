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
// fresh random token first. Refuses a token file others may read.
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
};

using Clock = std::chrono::steady_clock;

// Sessions are signed, not stored: a cookie names its role and expiry and
// carries an HMAC under a key derived from the login secrets, so it stays
// good across a restart of the service and dies when the secret changes.
class SessionSigner {
public:
    static constexpr uint64_t kLifetime = 12 * 3600;  // seconds
    void SetKey(std::string_view secrets);
    std::optional<std::string> Create(Role role, uint64_t nowUnix) const;
    std::optional<Role> Verify(std::string_view cookie, uint64_t nowUnix) const;

private:
    std::string Mac(std::string_view text) const;
    std::string key_;
};

// Failed logins per remote address: a few at once, then one per interval.
class LoginBrake {
public:
    static constexpr int kBurst = 5;
    static constexpr std::chrono::seconds kRefill{10};
    bool Allowed(const std::string& address, Clock::time_point now);
    void Failed(const std::string& address, Clock::time_point now);

private:
    struct Bucket {
        double tokens = kBurst;
        Clock::time_point last{};
    };
    void Refill(Bucket& b, Clock::time_point now);
    std::map<std::string, Bucket> buckets_;
};

// Value of one cookie in a Cookie header, or empty.
std::string CookieValue(std::string_view header, std::string_view name);
// Value of one field of an application/x-www-form-urlencoded body.
std::optional<std::string> FormField(std::string_view body, std::string_view name);

}  // namespace tarnix::web
