// The door's log lines: names decoded from code page 437, and no control
// character from a name, a path or a peer ever written as itself.
#include <gtest/gtest.h>

#include <string>

#include "platform/process/door_log.h"

namespace tarnix {
namespace {

TEST(DoorLog, NamesAreDecodedAndControlCharactersEscaped) {
    DoorLog& log = DoorLog::Instance();
    log.Configure(HostOptions::Log::Stderr, nullptr);
    log.SetStderrIsScreen(false);
    log.SetNode(6);
    // A drop file's name in code page 437: ü, Ç and é.
    log.SetCaller("M\x81ller \x80\x82");
    ::testing::internal::CaptureStderr();
    log.Started("fd:5");
    // A path as a message names it: ESC, BEL, a raw C1 byte and a C1
    // control in UTF-8.
    log.Line(DoorLog::Level::Error, "cannot read drop file /bbs/\x1b]2;x\x07\x9b\xC2\x85.SYS");
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out,
              "tarnix: node 6: start, caller \"M\xC3\xBCller \xC3\x87\xC3\xA9\", link fd:5\n"
              "tarnix: cannot read drop file /bbs/\\x1B]2;x\\x07\\x9B\\xC2\\x85.SYS\n");
    log.SetCaller("");
    log.Configure(HostOptions::Log::None, nullptr);
}

}  // namespace
}  // namespace tarnix
