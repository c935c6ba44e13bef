// The golden frames: the bytes of messages the web page decodes and sends,
// written out once in tests/protocol/golden.txt and checked here against
// the service's encoder and decoder, and by tests/web/protocol.test.mjs
// against the page's web/protocol.js, so the two cannot drift apart unseen.
// The names of activities and end reasons are checked the same way.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "protocol/protocol.h"

namespace tarnix::proto {
namespace {

struct Golden {
    Message message;
    Direction dir;
};

// The message behind each name in the file.
std::map<std::string, Golden> Messages() {
    Cells cells;
    cells.cursorCol = 3;
    cells.cursorRow = 4;
    cells.runs.push_back(CellRun{0, 0, {Cell{'A', 0x1F}}});
    cells.runs.push_back(CellRun{24, 78, {Cell{0xFE, 0x8E}, Cell{' ', 0x07}}});
    const auto toPage = Direction::ServiceToClient;
    const auto fromPage = Direction::ClientToService;
    return {
        {"state-paging", {State{Activity::Paging, 1766380000u, -1, EndReason::None}, toPage}},
        {"state-answered", {State{Activity::Ended, 1766380100u, 55, EndReason::Answered}, toPage}},
        {"state-more-prompt", {State{Activity::MorePrompt, 1766380200u, -1, EndReason::None}, toPage}},
        {"cells", {cells, toPage}},
        {"cursor", {Cursor{79, 24}, toPage}},
        {"beep", {Beep{}, toPage}},
        {"welcome", {Welcome{Role::Operator, 0, "tarnixd 1.0"}, toPage}},
        {"node", {Node{7, 4242, 1, 1, LinkKind::Fd, Activity::Paging, 1766380000u, -1,
                       EndReason::None, "Bob Smith"},
                  toPage}},
        {"node-ended", {Node{513, 1, 0, 0, LinkKind::None, Activity::Ended, 5, 0,
                             EndReason::CallerGaveUp, ""},
                        toPage}},
        {"node-second-door", {Node{3, 99, 1, 0, LinkKind::Stdio, Activity::Paging, 1766380000u, -1,
                                   EndReason::None, "Al", 1},
                              toPage}},
        {"node-gone", {NodeGone{7}, toPage}},
        {"list-end", {ListEnd{2}, toPage}},
        {"attached", {Attached{7}, toPage}},
        {"detached", {Detached{7, DetachReason::NodeGone}, toPage}},
        {"error", {Error{ErrorCode::KeyRefused, "Alt-J is not allowed"}, toPage}},
        {"list-nodes", {ListNodes{}, fromPage}},
        {"attach", {Attach{513}, fromPage}},
        {"attach-second-door", {Attach{3, 1}, fromPage}},
        {"detach", {Detach{}, fromPage}},
        {"key-enter", {SendKey{KeyKind::Char, 13}, fromPage}},
        {"key-alt-c", {SendKey{KeyKind::Extended, 0x2E}, fromPage}},
        {"key-break", {SendKey{KeyKind::Break, 0}, fromPage}},
        {"caller-message", {SendCallerMessage{"be right there \xC3\xA9"}, fromPage}},
        {"list-history", {ListHistory{1766380000u, 50}, fromPage}},
        {"history-entry", {HistoryEntry{4, 1766380000u, 1766380108u, EndReason::NoAnswer, "Bob", ""},
                           toPage}},
        {"history-answered", {HistoryEntry{2, 100, 160, EndReason::Answered, "", "web operator 127.0.0.1"},
                              toPage}},
        {"history-end", {HistoryEnd{2, 1}, toPage}},
        {"audio-mode-opus", {AudioMode{AudioCodec::Opus}, Direction::BrowserToService}},
        {"audio-mode-off", {AudioMode{AudioCodec::Off}, Direction::BrowserToService}},
        {"opus", {Opus{48000, 7, {{0xF8, 0xFF, 0xFE}, {0xF8, 0x01}}}, Direction::ServiceToBrowser}},
        {"pcm", {Pcm{16000, 8, {1, -1, 32767}}, Direction::ServiceToBrowser}},
    };
}

std::string Hex(const Bytes& b) {
    std::string s;
    char two[3];
    for (uint8_t x : b) std::snprintf(two, sizeof two, "%02x", x), s += two;
    return s;
}

Bytes FromHex(const std::string& s) {
    Bytes b;
    for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return b;
}

std::vector<std::string> Lines() {
    std::ifstream in(std::string(TARNIX_GOLDEN_FILE));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    return lines;
}

TEST(ProtocolGolden, EveryFrameIsWhatTheEncoderMakesAndDecodesBack) {
    const auto messages = Messages();
    std::map<std::string, bool> seen;
    for (const std::string& line : Lines()) {
        std::istringstream words(line);
        std::string side, name, hex;
        words >> side >> name >> hex;
        if (side != "to-page" && side != "from-page") continue;
        auto it = messages.find(name);
        ASSERT_NE(it, messages.end()) << "no message named " << name;
        const Golden& g = it->second;
        EXPECT_EQ(hex, Hex(EncodeOrEmpty(g.message))) << name;
        Message back;
        const Bytes bytes = FromHex(hex);
        ASSERT_EQ(Decode(bytes, g.dir, back), DecodeError::None) << name;
        EXPECT_EQ(back, g.message) << name;
        seen[name] = true;
    }
    for (const auto& [name, g] : messages) {
        EXPECT_TRUE(seen[name]) << name << " is missing from the golden file; its frame is\n"
                                << (g.dir == Direction::ClientToService || g.dir == Direction::BrowserToService
                                        ? "from-page "
                                        : "to-page ")
                                << name << " " << Hex(EncodeOrEmpty(g.message));
    }
}

TEST(ProtocolGolden, RefusedFramesAreRefused) {
    int refused = 0;
    for (const std::string& line : Lines()) {
        std::istringstream words(line);
        std::string side, name, hex;
        words >> side >> name >> hex;
        if (side != "refused-to-page") continue;
        Message m;
        EXPECT_NE(Decode(FromHex(hex), Direction::ServiceToBrowser, m), DecodeError::None) << name;
        ++refused;
    }
    EXPECT_GT(refused, 0);
}

TEST(ProtocolGolden, NamesAreTheProtocolsTable) {
    int activities = 0, reasons = 0;
    for (const std::string& line : Lines()) {
        std::istringstream words(line);
        std::string kind;
        int value = -1;
        words >> kind >> value;
        std::string name;
        std::getline(words >> std::ws, name);
        if (kind == "activity") {
            EXPECT_STREQ(ActivityName(static_cast<Activity>(value)), name.c_str()) << value;
            ++activities;
        } else if (kind == "end-reason") {
            EXPECT_STREQ(EndReasonName(static_cast<EndReason>(value)), name.c_str()) << value;
            ++reasons;
        }
    }
    EXPECT_EQ(activities, kActivityCount);
    EXPECT_EQ(reasons, kEndReasonCount);
}

}  // namespace
}  // namespace tarnix::proto
