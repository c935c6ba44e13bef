// Drop files as BBSes write them: each format, told apart by name and by
// content, fields that are missing, malformed or too long, CRLF and LF.
#include <gtest/gtest.h>

#include <string>

#include "platform/link/links.h"
#include "platform/process/drop_file.h"
#include "platform/process/options.h"
#include "support/bbs_drop_files.h"

namespace tarnix {
namespace {

using test::EnigmaDoor32;
using test::EnigmaDorInfo;
using test::Lines;
using test::MagickaDorInfo;

std::string Door32(const char* name = "Dark Knight", const char* minutes = "45",
                   const char* eol = "\r\n") {
    return Lines({"2", "7", "115200", "Mystic BBS 1.12", "12", "Bruce Wayne", name, "20", minutes,
                  "1", "3"},
                 eol);
}

std::string DoorSys(const char* speed = "38400") {
    std::string s = Lines({"COM1:", speed, "8", "4", "38400", "Y", "Y", "Y", "Y", "Rick Greer",
                           "Lewisville, Tx.", "214 221-7814", "214 221-7814", "PASSWORD", "110",
                           "1456", "03/14/88", "7560", "126", "GR", "23", "Y", "1,2,3", "7",
                           "01/01/99", "1", "Y", "0", "0", "0", "999999", "10/22/88", "C:\\MAIN",
                           "C:\\GEN", "Michael Sysop", "Stud"});
    for (int i = 37; i <= 52; ++i) s += "0\r\n";
    return s;
}

std::string DorInfo() {
    return Lines({"Night Owl BBS", "Michael", "Sysop", "COM1", "2400 BAUD,N,8,1", "0", "Rick",
                  "Greer", "Lewisville, Tx.", "1", "110", "33", "-1"});
}

struct Case {
    const char* what;
    const char* fileName;
    std::string text;
    bool ok;
    DropFile::Format format;
    const char* user;
    const char* location;
    const char* sysop;
    uint32_t speed;
    int minutes;
    int node;
    int warnings;
};

// Parses the case's file: refused with an error, or read into its fields.
void Check(const Case& c) {
    SCOPED_TRACE(c.what);
    DropFile d;
    char error[160] = {};
    ASSERT_EQ(ParseDropFile(c.fileName, c.text.data(), c.text.size(), d, error, sizeof error), c.ok)
        << error;
    if (!c.ok) {
        EXPECT_NE(error[0], '\0');
        return;
    }
    EXPECT_EQ(d.format, c.format);
    EXPECT_STREQ(d.userName, c.user);
    EXPECT_STREQ(d.userLocation, c.location);
    EXPECT_STREQ(d.sysopName, c.sysop);
    EXPECT_EQ(d.speed, c.speed);
    EXPECT_EQ(d.minutesLeft, c.minutes);
    EXPECT_EQ(d.node, c.node);
    EXPECT_EQ(d.warningCount, c.warnings) << d.warnings[0];
}

TEST(DropFile, EachFormatByNameAndContent) {
    const Case cases[] = {
        {"DOOR32.SYS", "/bbs/node3/DOOR32.SYS", Door32(), true, DropFile::Format::Door32,
         "Dark Knight", "", "", 115200, 45, 3, 0},
        {"DOOR32.SYS with LF line ends, lower-case name", "door32.sys", Door32("Dark Knight", "45", "\n"),
         true, DropFile::Format::Door32, "Dark Knight", "", "", 115200, 45, 3, 0},
        {"DOOR32.SYS without a handle: the real name", "DOOR32.SYS", Door32(""), true,
         DropFile::Format::Door32, "Bruce Wayne", "", "", 115200, 45, 3, 0},
        {"DOOR32.SYS by content", "dropfile.txt", Door32(), true, DropFile::Format::Door32,
         "Dark Knight", "", "", 115200, 45, 3, 0},
        {"DOOR.SYS", "DOOR.SYS", DoorSys(), true, DropFile::Format::DoorSys, "Rick Greer",
         "Lewisville, Tx.", "Michael Sysop", 38400, 126, 4, 0},
        {"DOOR.SYS by content", "caller.dat", DoorSys(), true, DropFile::Format::DoorSys,
         "Rick Greer", "Lewisville, Tx.", "Michael Sysop", 38400, 126, 4, 0},
        {"DORINFO1.DEF", "DORINFO1.DEF", DorInfo(), true, DropFile::Format::DorInfo,
         "Rick Greer", "Lewisville, Tx.", "Michael Sysop", 2400, 33, 1, 0},
        {"DORINFOB.DEF: no node from a letter", "dorinfob.def", DorInfo(), true,
         DropFile::Format::DorInfo, "Rick Greer", "Lewisville, Tx.", "Michael Sysop", 2400, 33, 0, 0},
        {"DORINFO by content: no node", "info", DorInfo(), true, DropFile::Format::DorInfo,
         "Rick Greer", "Lewisville, Tx.", "Michael Sysop", 2400, 33, 0, 0},
        {"a speed above 65535 as it is", "DOOR.SYS", DoorSys("4294967295"), true,
         DropFile::Format::DoorSys, "Rick Greer", "Lewisville, Tx.", "Michael Sysop",
         4294967295u, 126, 4, 0},
        {"minutes above 65535 are 65535", "DOOR32.SYS", Door32("X", "99999"), true,
         DropFile::Format::Door32, "X", "", "", 115200, 65535, 3, 0},
        {"malformed minutes: empty, one warning", "DOOR32.SYS", Door32("X", "lots"), true,
         DropFile::Format::Door32, "X", "", "", 115200, -1, 3, 1},
        {"a speed too large to hold: malformed", "DOOR.SYS", DoorSys("99999999999"), true,
         DropFile::Format::DoorSys, "Rick Greer", "Lewisville, Tx.", "Michael Sysop", 0, 126, 4, 1},
        {"a name with an escape: empty, one warning", "DOOR32.SYS", Door32("\x1b[2J"), true,
         DropFile::Format::Door32, "Bruce Wayne", "", "", 115200, 45, 3, 1},
        {"an overlong name is cut at 35", "DOOR32.SYS",
         Door32("An Extremely Long Handle Of Fifty Characters Here"), true,
         DropFile::Format::Door32, "An Extremely Long Handle Of Fifty C", "", "", 115200, 45, 3, 0},
        {"code page 437 bytes kept", "DOOR32.SYS", Door32("J\x94rg \x9A"), true,
         DropFile::Format::Door32, "J\x94rg \x9A", "", "", 115200, 45, 3, 0},
        {"a short DOOR32.SYS: what it has", "DOOR32.SYS", Lines({"0", "0", "9600"}), true,
         DropFile::Format::Door32, "", "", "", 9600, -1, 0, 4},
        {"empty", "DOOR32.SYS", "", false, DropFile::Format::Door32, "", "", "", 0, -1, 0, 0},
        {"only blank lines", "DOOR.SYS", "\r\n\r\n\n", false, DropFile::Format::Door32, "", "", "",
         0, -1, 0, 0},
        {"nothing it knows", "notes.txt", Lines({"hello", "world"}), false,
         DropFile::Format::Door32, "", "", "", 0, -1, 0, 0},
    };
    for (const Case& c : cases) Check(c);
}

TEST(DropFile, AsEnigmaAndMagickaWriteThem) {
    const Case cases[] = {
        {"ENiGMA DOOR32.SYS, handle -1: no handle, no warning", "DOOR32.SYS", EnigmaDoor32("12"),
         true, DropFile::Format::Door32, "NuSkooler", "", "", 38400, 546, 12, 0},
        {"ENiGMA DORINFO, the name doubled: shown once", "DORINFO3.DEF", EnigmaDorInfo(), true,
         DropFile::Format::DorInfo, "NuSkooler", "Earth", "Sysop", 38400, 546, 3, 0},
        {"Magicka dorinfo1.def on node 4: node 1 from the name", "dorinfo1.def", MagickaDorInfo(),
         true, DropFile::Format::DorInfo, "Rick Greer", "Somewhere", "Andrew Pamment", 38400, 37,
         1, 0},
        {"Magicka door.sys", "door.sys", DoorSys(), true, DropFile::Format::DoorSys, "Rick Greer",
         "Lewisville, Tx.", "Michael Sysop", 38400, 126, 4, 0},
    };
    for (const Case& c : cases) Check(c);
    // -1 is no handle: quietly so, and still no link for --link=door32.
    std::string text = EnigmaDoor32("2");
    DropFile d;
    char error[160] = {};
    ASSERT_TRUE(ParseDropFile("DOOR32.SYS", text.data(), text.size(), d, error, sizeof error));
    EXPECT_EQ(d.handle, -1);
    char to[64] = {};
    EXPECT_FALSE(Door32LinkText("door32", d.commType, d.handle, to, sizeof to, error, sizeof error));
    EXPECT_NE(std::string(error).find("no comm handle"), std::string::npos) << error;
    // Any other negative or broken handle is still malformed.
    for (const char* bad : {"-2", "-1x", "--1"}) {
        SCOPED_TRACE(bad);
        std::string t = Lines({"2", bad, "38400", "BBS", "7", "A", "B", "30", "5", "1", "2"});
        ASSERT_TRUE(ParseDropFile("DOOR32.SYS", t.data(), t.size(), d, error, sizeof error));
        EXPECT_EQ(d.handle, -1);
        EXPECT_EQ(d.warningCount, 1);
    }
}

// A node comes from a DORINFO name only where it is one digit 1-9: BBSes
// number past 9 each their own way (0 for 10, letters, hex), or write
// DORINFO1.DEF on every node. Every such name is still a DORINFO file.
TEST(DropFile, DorInfoNamesGiveANodeOnlyForOneDigit) {
    const struct {
        const char* name;
        int node;
    } cases[] = {
        {"DORINFO1.DEF", 1},  {"dorinfo1.def", 1},   {"DORINFO9.DEF", 9},
        {"/bbs/node5/DORINFO5.DEF", 5}, {"DORINFO0.DEF", 0}, {"DORINFOa.DEF", 0},
        {"DORINFOA.DEF", 0},  {"dorinfob.def", 0},   {"DORINFO10.DEF", 0},
        {"DORINFO1F.DEF", 0}, {"DORINFO01.DEF", 0},  {"DORINFO.DEF", 0},
    };
    // Line 4 says nothing of a COM port here, so only the name can tell
    // the format.
    const std::string text = Lines({"Night Owl BBS", "Michael", "Sysop", "LOCAL",
                                    "2400 BAUD,N,8,1", "0", "Rick", "Greer", "Lewisville, Tx.",
                                    "1", "110", "33", "-1"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DropFile d;
        char error[160] = {};
        ASSERT_TRUE(ParseDropFile(c.name, text.data(), text.size(), d, error, sizeof error))
            << error;
        EXPECT_EQ(d.format, DropFile::Format::DorInfo);
        EXPECT_EQ(d.node, c.node);
        EXPECT_STREQ(d.userName, "Rick Greer");
    }
    for (const char* notDorInfo : {"DORINFO-.DEF", "DORINFO1.TXT", "XDORINFO1.DEF"}) {
        SCOPED_TRACE(notDorInfo);
        DropFile d;
        char error[160] = {};
        EXPECT_FALSE(ParseDropFile(notDorInfo, text.data(), text.size(), d, error, sizeof error));
    }
}

TEST(DropFile, Door32CommTypeAndHandleMakeTheLink) {
    std::string text = Door32();
    DropFile d;
    char error[160] = {};
    ASSERT_TRUE(ParseDropFile("DOOR32.SYS", text.data(), text.size(), d, error, sizeof error));
    EXPECT_EQ(d.commType, 2);
    EXPECT_EQ(d.handle, 7);
    struct {
        int type, handle;
        const char* options;
        bool ok;
        const char* link;
    } cases[] = {
        {2, 7, "door32", true, "fd:7,telnet"},
        {2, 7, "door32,utf8", true, "fd:7,telnet,utf8"},
        {2, 7, "door32,notelnet", true, "fd:7"},
        {2, 7, "door32,utf8,notelnet", true, "fd:7,utf8"},
        {1, 4, "door32,notelnet", true, "fd:4"},
        {1, 4, "door32", true, "fd:4"},
        {0, -1, "door32", true, ""},
        {2, -1, "door32", false, ""},
        {-1, 3, "door32", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " type " + std::to_string(c.type));
        char to[64] = {};
        EXPECT_EQ(Door32LinkText(c.options, c.type, c.handle, to, sizeof to, error, sizeof error),
                  c.ok);
        if (c.ok) {
            EXPECT_STREQ(to, c.link);
        }
    }
}

TEST(DropFile, MissingFileIsAClearError) {
    DropFile d;
    char error[300] = {};
    EXPECT_FALSE(ReadDropFile("/nonexistent/DOOR32.SYS", d, error, sizeof error));
    EXPECT_NE(std::string(error).find("cannot read drop file /nonexistent/DOOR32.SYS"),
              std::string::npos)
        << error;
    EXPECT_FALSE(ReadDropFile("/", d, error, sizeof error));
}

TEST(SystemConsole, ListedDevicesOnly) {
    EXPECT_TRUE(IsSystemConsole("/dev/ttyS0", "tty0 ttyS0\n"));
    EXPECT_TRUE(IsSystemConsole("/dev/ttyS1", "ttyS1\n"));
    EXPECT_FALSE(IsSystemConsole("/dev/ttyS1", "tty0 ttyS0\n"));
    EXPECT_FALSE(IsSystemConsole("/dev/ttyS1", "ttyS10\n"));
    EXPECT_FALSE(IsSystemConsole("/dev/ttyS0", ""));
}

// A bad value is one line that says what the option takes.
TEST(HostOptionsParse, ABadValueNamesWhatTheOptionTakes) {
    struct {
        const char* arg;
        const char* error;
    } cases[] = {
        {"--node=0", "tarnix: bad value in --node=0 (1-65535)"},
        {"--node=65536", "tarnix: bad value in --node=65536 (1-65535)"},
        {"--pass-ms=-1", "tarnix: bad value in --pass-ms=-1 (0-10000)"},
        {"--tx-timeout=0", "tarnix: bad value in --tx-timeout=0 (1-86400)"},
        {"--opl=sb16", "tarnix: bad value in --opl=sb16 (emu or none)"},
        {"--fm=mame", "tarnix: bad value in --fm=mame (nuked or dosbox)"},
        {"--audio=alsa", "tarnix: bad value in --audio=alsa (auto, null or wav:PATH)"},
        {"--charset=latin1", "tarnix: bad value in --charset=latin1 (auto, utf8 or ascii)"},
        {"--answer=later", "tarnix: bad value in --answer=later (exit or chat)"},
        {"--remote-shell=1", "tarnix: bad value in --remote-shell=1 (yes or no)"},
        {"--log=file", "tarnix: bad value in --log=file (syslog, syslog:/SOCKET, stderr or none)"},
        {"--console=sock", "tarnix: bad value in --console=sock (none or a socket's path under "
                           "108 bytes)"},
        {"--link=", "tarnix: bad value in --link= (serial[:DEVICE], fd:N, stdio, "
                    "connect:HOST:PORT, listen:[ADDR:]PORT or door32)"},
        {"--node", "tarnix: --node needs a value (--node=...: 1-65535)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        char* argv[] = {const_cast<char*>("tarnix"), const_cast<char*>(c.arg)};
        HostOptions o;
        int first = 0;
        char error[300] = {};
        EXPECT_FALSE(ParseHostOptions(2, argv, o, first, error, sizeof error));
        EXPECT_STREQ(error, c.error);
    }
}

TEST(HostOptionsParse, NewOptionsAndTheirErrors) {
    struct {
        std::vector<const char*> args;
        bool ok;
        const char* error;
    } cases[] = {
        {{"--node=12"}, true, ""},
        {{"--node=0"}, false, "bad value in --node=0"},
        {{"--node=x"}, false, "bad value in --node=x"},
        {{"--log=stderr"}, true, ""},
        {{"--log=syslog:/tmp/sock"}, true, ""},
        {{"--log=syslog:rel"}, false, "bad value"},
        {{"--log=file"}, false, "bad value"},
        {{"--answer=chat"}, true, ""},
        {{"--answer=later"}, false, "bad value"},
        {{"--dropfile="}, false, "bad value"},
        {{"--on-event=echo hi"}, true, ""},
        {{"--help"}, true, ""},
        {{"--link"}, false, "--link needs a value"},
        {{"--nonsense"}, false, "unknown option --nonsense"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<char*> argv = {const_cast<char*>("tarnix")};
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        HostOptions o;
        int first = 0;
        char error[200] = {};
        EXPECT_EQ(ParseHostOptions(static_cast<int>(argv.size()), argv.data(), o, first, error,
                                   sizeof error),
                  c.ok);
        EXPECT_NE(std::string(error).find(c.error), std::string::npos) << error;
    }
    std::vector<char*> argv = {const_cast<char*>("tarnix"), const_cast<char*>("--node=7"),
                               const_cast<char*>("--answer=chat"), const_cast<char*>("1")};
    HostOptions o;
    int first = 0;
    char error[200] = {};
    ASSERT_TRUE(ParseHostOptions(4, argv.data(), o, first, error, sizeof error));
    EXPECT_EQ(o.node, 7);
    EXPECT_TRUE(o.answerChat);
    EXPECT_EQ(first, 3);
}

}  // namespace
}  // namespace tarnix
