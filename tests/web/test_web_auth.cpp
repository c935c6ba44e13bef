// The web console's login pieces: the token file, password hashes, signed
// session cookies, the login brake, and the header and form parsing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "service/web_auth.h"

using namespace tarnix::web;

namespace {

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tarnix-web-auth-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
    void Write(const std::string& name, const std::string& text, mode_t mode) {
        std::ofstream(dir + "/" + name) << text;
        chmod((dir + "/" + name).c_str(), mode);
    }
    std::string dir;
};

using TokenFile = TempDir;

TEST_F(TokenFile, MissingFileIsCreated0600WithARandomTokenThatLaterStartsRead) {
    const std::string path = dir + "/token";
    umask(022);
    std::string first, again, error;
    ASSERT_TRUE(LoadOrCreateToken(path, first, error)) << error;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(first.size(), 64u);
    ASSERT_TRUE(LoadOrCreateToken(path, again, error)) << error;
    EXPECT_EQ(first, again);

    std::string other;
    ASSERT_TRUE(LoadOrCreateToken(dir + "/token2", other, error));
    EXPECT_NE(first, other);
}

TEST_F(TokenFile, UnsafeOrUnusableFilesAreRefusedWithTheirPath) {
    struct Case {
        const char* name;
        const char* text;
        mode_t mode;
    } cases[] = {
        {"readable", "0123456789abcdef0123456789abcdef\n", 0644},
        {"short", "abc\n", 0600},
        {"blank", "0123456789abcdef 0123456789abcdef\n", 0600},
        {"empty", "", 0600},
    };
    for (const Case& c : cases) {
        Write(c.name, c.text, c.mode);
        std::string token, error;
        EXPECT_FALSE(LoadOrCreateToken(dir + "/" + c.name, token, error)) << c.name;
        EXPECT_NE(error.find(c.name), std::string::npos) << error;
    }
    Write("target", "0123456789abcdef0123456789abcdef\n", 0600);
    ASSERT_EQ(symlink((dir + "/target").c_str(), (dir + "/link").c_str()), 0);
    std::string token, error;
    EXPECT_FALSE(LoadOrCreateToken(dir + "/link", token, error)) << "a symlink is not followed";
}

TEST_F(TokenFile, OnlyTheServicesOwnFileIsTrustedAndNoLinkOnTheWay) {
    Write("target", "0123456789abcdef0123456789abcdef\n", 0600);
    ASSERT_EQ(mkdir((dir + "/real").c_str(), 0700), 0);
    Write("real/token", "0123456789abcdef0123456789abcdef\n", 0600);
    ASSERT_EQ(symlink((dir + "/real").c_str(), (dir + "/via").c_str()), 0);
    std::string token, error;
    EXPECT_FALSE(LoadOrCreateToken(dir + "/via/token", token, error)) << "a linked folder";
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    EXPECT_FALSE(LoadOrCreateToken(dir + "/via/new", token, error)) << "nor made through one";
    EXPECT_FALSE(std::filesystem::exists(dir + "/real/new"));
    EXPECT_TRUE(LoadOrCreateToken(dir + "/real/token", token, error)) << error;
    if (geteuid() == 0) {
        ASSERT_EQ(chown((dir + "/target").c_str(), 54321, 54321), 0);
        EXPECT_FALSE(LoadOrCreateToken(dir + "/target", token, error)) << "someone else's file";
        EXPECT_NE(error.find("owned by uid 54321"), std::string::npos) << error;
    }
}

TEST(PasswordHash, ChecksThePasswordAndOnlyIt) {
    const std::string hash = HashPassword("correct horse", 1000);
    ASSERT_TRUE(ValidPasswordHash(hash)) << hash;
    EXPECT_EQ(hash.find("correct"), std::string::npos);
    EXPECT_TRUE(CheckPassword("correct horse", hash));
    EXPECT_FALSE(CheckPassword("correct horsE", hash));
    EXPECT_FALSE(CheckPassword("", hash));
    EXPECT_NE(HashPassword("correct horse", 1000), hash) << "salted";
}

TEST(PasswordHash, MalformedHashesAreNotHashes) {
    for (const char* bad : {"", "pbkdf2-sha256$", "pbkdf2-sha256$1000$00$00",
                            "pbkdf2-sha256$10$0011223344556677$00112233445566778899aabbccddeeff",
                            "pbkdf2-sha256$x$0011223344556677$00112233445566778899aabbccddeeff",
                            "pbkdf2-sha256$1000$zz11223344556677$00112233445566778899aabbccddeeff",
                            "sha1$1000$0011223344556677$00112233445566778899aabbccddeeff"}) {
        EXPECT_FALSE(ValidPasswordHash(bad)) << bad;
        EXPECT_FALSE(CheckPassword("x", bad)) << bad;
    }
}

TEST(Credentials, EachSecretGivesItsRole) {
    Credentials c;
    c.operator_token = "operator-token-0123456789";
    c.viewer_token = "viewer-token-0123456789ab";
    c.password_hash = HashPassword("op pass", 1000);
    c.viewer_password_hash = HashPassword("view pass", 1000);
    EXPECT_EQ(c.Check("operator-token-0123456789"), Role::Operator);
    EXPECT_EQ(c.Check("viewer-token-0123456789ab"), Role::Viewer);
    EXPECT_EQ(c.Check("op pass"), Role::Operator);
    EXPECT_EQ(c.Check("view pass"), Role::Viewer);
    EXPECT_EQ(c.Check("operator-token-012345678"), std::nullopt);
    EXPECT_EQ(c.Check(""), std::nullopt);
    EXPECT_EQ(c.Check(std::string(300, 'a')), std::nullopt);
    Credentials none;
    EXPECT_EQ(none.Check(""), std::nullopt) << "no secret configured matches nothing";
}

TEST(SessionSigner, CookiesCarryTheirRoleUntilTheyExpire) {
    SessionSigner s;
    s.SetKey("secret one");
    const auto op = s.Create(Role::Operator, 1000);
    const auto view = s.Create(Role::Viewer, 1000);
    ASSERT_TRUE(op && view);
    EXPECT_EQ(s.Verify(*op, 1001), Role::Operator);
    EXPECT_EQ(s.Verify(*view, 1001), Role::Viewer);
    EXPECT_EQ(s.Verify(*op, 1000 + SessionSigner::kLifetime), std::nullopt);
    EXPECT_NE(*s.Create(Role::Operator, 1000), *op) << "each cookie is new";

    SessionSigner restarted;
    restarted.SetKey("secret one");
    EXPECT_EQ(restarted.Verify(*op, 1001), Role::Operator) << "a restart keeps sessions";
    SessionSigner changed;
    changed.SetKey("secret two");
    EXPECT_EQ(changed.Verify(*op, 1001), std::nullopt) << "a new secret ends them";
}

TEST(SessionSigner, ForgedAndMalformedCookiesAreRefused) {
    SessionSigner s;
    s.SetKey("k");
    const std::string op = *s.Create(Role::Operator, 1000);
    std::string promoted = *s.Create(Role::Viewer, 1000);
    promoted[0] = 'o';
    std::string longer = op;
    longer.replace(2, 1, "9");
    std::string flipped = op;
    flipped.back() = flipped.back() == '0' ? '1' : '0';
    for (const std::string& bad : {promoted, longer, flipped, std::string(), std::string("."),
                                   std::string("o.99999999999.x."), op.substr(0, op.size() - 1),
                                   op + "0", std::string(500, 'a')})
        EXPECT_EQ(s.Verify(bad, 1001), std::nullopt) << bad;
    SessionSigner unkeyed;
    EXPECT_EQ(unkeyed.Create(Role::Operator, 1), std::nullopt);
}

TEST(LoginBrake, ABurstOfFailuresThenOneEveryRefill) {
    LoginBrake b;
    const auto t0 = Clock::now();
    for (int i = 0; i < LoginBrake::kBurst; ++i) {
        EXPECT_TRUE(b.Allowed("10.0.0.1", t0)) << i;
        b.Failed("10.0.0.1", t0);
    }
    EXPECT_FALSE(b.Allowed("10.0.0.1", t0));
    EXPECT_TRUE(b.Allowed("10.0.0.2", t0)) << "per address";
    EXPECT_FALSE(b.Allowed("10.0.0.1", t0 + LoginBrake::kRefill / 2));
    EXPECT_TRUE(b.Allowed("10.0.0.1", t0 + LoginBrake::kRefill));
    b.Failed("10.0.0.1", t0 + LoginBrake::kRefill);
    EXPECT_FALSE(b.Allowed("10.0.0.1", t0 + LoginBrake::kRefill));
}

TEST(LoginBrake, AFloodOfAddressesForgetsTheOldestNotEveryone) {
    LoginBrake b;
    const auto t0 = Clock::now();
    const int count = static_cast<int>(LoginBrake::kMaxBuckets) + 200;
    auto address = [](int i) { return "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256); };
    for (int i = 0; i < count; ++i)
        for (int k = 0; k < LoginBrake::kBurst; ++k) b.Failed(address(i), t0);
    EXPECT_LE(b.Size(), LoginBrake::kMaxBuckets);
    EXPECT_TRUE(b.Allowed(address(0), t0)) << "the oldest is forgotten";
    for (int i : {300, 2000, 4000, count - 1})
        EXPECT_FALSE(b.Allowed(address(i), t0)) << "still braked: " << address(i);
}

TEST(SessionSigner, ALogoutEndsThatSessionOnly) {
    SessionSigner s;
    s.SetKey("k");
    const std::string a = *s.Create(Role::Operator, 1000), b = *s.Create(Role::Operator, 1000);
    s.Revoke(*s.Open(a, 1001), 1001);
    EXPECT_EQ(s.Verify(a, 1002), std::nullopt);
    EXPECT_EQ(s.Verify(b, 1002), Role::Operator);
    // Past the bound of what is remembered, every session ends.
    for (size_t i = 0; i < SessionSigner::kMaxRevoked; ++i)
        s.Revoke(*s.Open(*s.Create(Role::Viewer, 1000), 1001), 1001);
    EXPECT_EQ(s.Verify(b, 1002), std::nullopt);
    EXPECT_EQ(s.Verify(*s.Create(Role::Viewer, 1002), 1003), Role::Viewer);
}

TEST(Parsing, CookieHeaderAndFormFields) {
    EXPECT_EQ(CookieValue("a=1; tarnix_session=abc; b=2", "tarnix_session"), "abc");
    EXPECT_EQ(CookieValue("tarnix_session=abc", "tarnix_session"), "abc");
    EXPECT_EQ(CookieValue("xtarnix_session=abc", "tarnix_session"), "");
    EXPECT_EQ(CookieValue("tarnix_sessionx=abc", "tarnix_session"), "");
    EXPECT_EQ(CookieValue("", "tarnix_session"), "");

    struct Case {
        const char* body;
        std::optional<std::string> token;
    } cases[] = {
        {"token=abc", "abc"},
        {"x=1&token=a%2Bb+c", "a+b c"},
        {"token=", ""},
        {"tokens=abc", std::nullopt},
        {"token=%4", std::nullopt},
        {"token=%zz", std::nullopt},
        {"token=ab%", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(FormField(c.body, "token"), c.token) << c.body;
}

}  // namespace
