// The main flow: the order of start-up, the command line's number syntax,
// the usage screen and the exit codes.
#include "pager/startup.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "door/console.h"
#include "door/door_state.h"
#include "sound/music.h"
#include "support/fakes.h"

namespace tarnix::test {
namespace {

class StartupTest : public DoorTest {
protected:
    int Run(std::vector<const char*> args) {
        return RunToEnd([&] { RunDoor(static_cast<int>(args.size()), args.data()); });
    }
    // A fresh door whose sound card answers the presence test.
    void SetUp() override {
        DoorTest::SetUp();
        ports.chip = true;
    }
};

TEST(ConvertNumber, Syntax) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"1", true, 1},         {" 7", true, 7},          {"\t 7", true, 7},
        {"$A", true, 10},       {"$ff", true, 255},       {"+5", true, 5},
        {"-1", true, 0xFFFFFFFF}, {"-$A", true, 0xFFFFFFF6},
        {"2147483647", true, 0x7FFFFFFF}, {"-2147483648", true, 0x80000000},
        {"$FFFFFFFF", true, 0xFFFFFFFF},
        {"1 ", false, 0},       {"x", false, 0},          {"+", false, 0},
        {"", false, 0},         {"$", false, 0},          {"12a", false, 0},
        {"2147483648", false, 0}, {"$100000000", false, 0}, {"--1", false, 0},
        {"- 1", false, 0},      {"0x10", false, 0},
    };
    for (const Case& c : cases) {
        uint32_t v = 12345;
        EXPECT_EQ(ConvertNumber(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST_F(StartupTest, NoChipComesBeforeTheArguments) {
    ports.chip = false;
    EXPECT_EQ(Run({}), 1);
    EXPECT_EQ(Row(2), Cp437("■ No Adlib compatible sound card present."));
    EXPECT_TRUE(link.log.empty());
    EXPECT_EQ(Run({"1", "1", "1", "x", "YES"}), 1);
}

TEST_F(StartupTest, UsageScreenForBadArguments) {
    std::vector<std::vector<const char*>> bad = {
        {},
        {"1", "1", "1"},
        {"1 ", "1", "1", "m"},
        {"1", "x", "1", "m"},
        {"1", "1", "+", "m"},
        {"", "1", "1", "m"},
        {"$", "1", "1", "m"},
    };
    for (auto& args : bad) {
        SetUp();
        EXPECT_EQ(Run(args), 0);
        // Code page 437: 0xC4 the line glyph, 0xFE the square, 0xE1 the sharp s.
        EXPECT_EQ(Row(1),
                  "\xC4\xFE TARNIX v1.0\xE1"
                  "eta  sysop pager for Linux BBSes, by the TARNIX crew \xFE\xC4");
        EXPECT_EQ(Row(2),
                  "\xC4\xFE MoTH-LaMP 1.0\xE1"
                  "eta HSC VERSION\xFE\xC4");
        EXPECT_EQ(Attr(1, 1) & 0x08, 0x08);  // high intensity
        EXPECT_EQ(ConGetAttr() & 0x08, 0);
        EXPECT_EQ(music.starts, 0);
        EXPECT_TRUE(link.sent.empty());
    }
    EXPECT_EQ(Row(1).substr(0, 18), Cp437("─■ TARNIX v1.0ßeta"));
    EXPECT_EQ(Row(2), Cp437("─■ MoTH-LaMP 1.0ßeta HSC VERSION■─"));
}

TEST_F(StartupTest, ArgumentsIntoDoorState) {
    struct Case {
        const char* port;
        const char* remote;
        const char* ansi;
        uint8_t comPort;
        bool isRemote, isAnsi;
    } cases[] = {
        {"1", "0", "1", 0, false, true},      {"0", "5", "257", 255, true, true},
        {"257", "-1", "0", 0, true, false},   {"2", "65536", "2", 1, false, false},
        {" 3", "$1", "-1", 2, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        SetUp();
        waiter.maxWaits = -1;
        Host().passMs = 0;
        // The caller, or with no caller a key typed ahead, ends the page.
        if (c.isRemote)
            link.Send("\r");
        else
            console.Type("\r");
        int code = Run({c.port, c.remote, c.ansi, "nofile", "YES"});
        EXPECT_EQ(code, 0);
        EXPECT_EQ(Door.ComPort, c.comPort);
        EXPECT_EQ(Door.Remote, c.isRemote);
        EXPECT_EQ(Door.AnsiEnabled, c.isAnsi);
    }
}

TEST_F(StartupTest, ModuleFileCases) {
    // A missing module and a directory: not found, and the caller sees nothing.
    for (const char* name : {"/nonexistent/module.hsc", "/tmp"}) {
        SetUp();
        EXPECT_EQ(Run({"1", "1", "1", name}), 1);
        EXPECT_EQ(Row(1), "The filename you passed is NOT found...");
        EXPECT_TRUE(link.sent.empty());
        EXPECT_EQ(music.starts, 0);
    }
    // A read-only module plays: the door never writes it.
    auto path = std::filesystem::temp_directory_path() / "tarnix_readonly.hsc";
    std::filesystem::remove(path);
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("not really a song", f);
        std::fclose(f);
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    for (const char* fifth : {"yes", "Yes", ""}) {
        SetUp();
        console.Type("\r");
        std::vector<const char*> args = {"1", "0", "1", path.c_str()};
        if (*fifth) args.push_back(fifth);
        EXPECT_EQ(Run(args), 0);
        EXPECT_EQ(music.starts, 1) << fifth;
        EXPECT_EQ(music.lastSize, 17u);
        EXPECT_EQ(music.lastPolled, 0);
        EXPECT_EQ(music.lastExclusive, 1);
        EXPECT_FALSE(music.playing);  // stopped at the end
        EXPECT_EQ(Row(1), "PaGiNG SySoP Please WaiT , PReSS ENTER To ABoRT CHAT");
    }
    std::filesystem::remove(path);
}

// A module path of exactly the longest length the name field holds plays;
// one byte longer is not found, even when it cut to the limit would name a
// real module, and never fills the name field without its terminator.
TEST_F(StartupTest, ModulePathAtTheLimitAndOnePast) {
    const auto base = std::filesystem::temp_directory_path() / "tarnix_long_path";
    std::filesystem::remove_all(base);
    // Directories of 200-character names down to a file whose path is
    // kMaxModulePath - 1 characters long.
    std::string path = base.string();
    const size_t want = static_cast<size_t>(kMaxModulePath) - 1;
    while (want - path.size() > 250) path += "/" + std::string(200, 'd');
    ASSERT_TRUE(std::filesystem::create_directories(path));
    path += "/" + std::string(want - path.size() - 1, 'm');
    ASSERT_EQ(path.size(), want);
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("a song of 19 bytes.", f);
        std::fclose(f);
    }
    struct Case {
        std::string name;
        int code;
        int starts;
    } cases[] = {
        {path, 0, 1},
        {path + "x", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        SetUp();
        std::memset(Module.FileName, 0, sizeof Module.FileName);
        console.Type("\r");
        EXPECT_EQ(Run({"1", "0", "1", c.name.c_str()}), c.code);
        EXPECT_EQ(music.starts, c.starts);
        EXPECT_EQ(Row(1), c.code == 0 ? "PaGiNG SySoP Please WaiT , PReSS ENTER To ABoRT CHAT"
                                      : "The filename you passed is NOT found...");
        if (c.starts) {
            EXPECT_EQ(music.lastSize, 19u);
        }
        EXPECT_LT(strnlen(Module.FileName, sizeof Module.FileName), sizeof Module.FileName);
    }
    std::filesystem::remove_all(base);
}

TEST_F(StartupTest, PagingLineReachesAnAnsiCallerInGreen) {
    link.Send("\r");
    EXPECT_EQ(Run({"2", "1", "1", "x", "YES"}), 0);
    EXPECT_EQ(link.sent.find("\x1B[1;1H\x1B[0m\x1B[0;32;40mPaGiNG SySoP Please WaiT , PReSS ENTER "
                             "To ABoRT CHAT\r\n"),
              0u);
    EXPECT_EQ(Attr(1, 1), 0x02);
    EXPECT_EQ(Row(22).substr(14), "SySoP PreSS EnTeR To CHaT");
    EXPECT_NE(Row(2).find("Exit Code Is:0"), std::string::npos);
}

}  // namespace
}  // namespace tarnix::test
