// The hub's quick messages to a paging caller and its page history, on
// fakes of a door and of sessions and on a real SQLite file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "service/caller_message.h"
#include "service/history.h"
#include "service/hub.h"
#include "service/session.h"

namespace tarnix::service {
namespace {

using namespace tarnix::proto;

struct Door : DoorPeer {
    std::vector<Message> got;
    void SendToDoor(const SharedFrame& f) override {
        Message m;
        EXPECT_EQ(Decode(*f, Direction::ServiceToDoor, m), DecodeError::None);
        got.push_back(m);
    }
    void Close(const std::string&) override {}
    std::string Who() const override { return "door"; }
    std::vector<std::string> Messages() const {
        std::vector<std::string> out;
        for (const Message& m : got)
            if (auto* c = std::get_if<CallerMessage>(&m)) out.push_back(c->text);
        return out;
    }
};

struct Session : ClientSession {
    explicit Session(std::string who) : who_(std::move(who)) {}
    std::vector<Message> got;
    void Deliver(const SharedFrame& f, Delivery) override {
        Message m;
        EXPECT_EQ(Decode(*f, Direction::ServiceToClient, m), DecodeError::None);
        got.push_back(m);
    }
    void Close(const std::string&) override {}
    std::string Who() const override { return who_; }
    template <class T>
    std::vector<T> All() const {
        std::vector<T> out;
        for (const Message& m : got)
            if (auto* v = std::get_if<T>(&m)) out.push_back(*v);
        return out;
    }
    std::string who_;
};

uint32_t gNow = 1766400000;
uint32_t Now() { return gNow; }

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/tarnix-history-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf " + path_).c_str()); }
    std::string File(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

class HubPages : public ::testing::Test {
protected:
    HubPages() : hub_(HubSettings{}, Now) {}
    void SetUp() override { gNow = 1766400000; }
    void Join(Door& d, uint16_t node, const std::string& caller = "Jane") {
        DoorHello h;
        h.node = node;
        h.online = 1;
        h.caller = caller;
        ASSERT_TRUE(hub_.DoorJoined(d, h));
        d.got.clear();
    }
    void State(Door& d, Activity a, int16_t code = -1, EndReason r = EndReason::None) {
        const Message m = proto::State{a, gNow, code, r};
        hub_.DoorMessage(d, m, MakeFrame(m));
    }
    Hub hub_;
};

TEST(CallerText, Utf8BecomesPrintableCodePage437CutAtOneRow) {
    struct Case {
        std::string in;
        CallerTextError error;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"be right there", CallerTextError::None, "be right there"},
        {"caf\xC3\xA9 \xE2\x96\xA0", CallerTextError::None, "caf\x82 \xFE"},  // é, ■
        {"\xF0\x9F\x98\x80!", CallerTextError::None, "?!"},  // no glyph in code page 437
        {"\xE2\x98\xBA", CallerTextError::None, "?"},        // ☺ is byte 1, a control byte
        {std::string(100, 'a'), CallerTextError::None, std::string(80, 'a')},
        {"", CallerTextError::Empty, ""},
        {"   ", CallerTextError::Empty, ""},
        {"a\x1B[2J", CallerTextError::Control, ""},
        {"a\rb", CallerTextError::Control, ""},
        {"a\xC2\x9B" "b", CallerTextError::Control, ""},  // C1 CSI
        {"a\x7F", CallerTextError::Control, ""},
        {std::string(90, 'a') + "\x07", CallerTextError::Control, ""},  // past the cut too
        {"\xC3", CallerTextError::BadUtf8, ""},
        {"\xC0\xA0", CallerTextError::BadUtf8, ""},          // overlong
        {"\xED\xA0\x80", CallerTextError::BadUtf8, ""},      // a surrogate
        {"\xFF", CallerTextError::BadUtf8, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        std::string out = "unchanged";
        EXPECT_EQ(ToCallerMessage(c.in, out), c.error);
        EXPECT_EQ(out, c.error == CallerTextError::None ? c.out : "unchanged");
    }
}

TEST_F(HubPages, QuickMessagesGoOnlyFromOperatorsToAPagingCaller) {
    Door d;
    Join(d, 3);
    Session op("alice"), viewer("bob"), loose("carol");
    hub_.ClientJoined(op, Role::Operator);
    hub_.ClientJoined(viewer, Role::Viewer);
    hub_.ClientJoined(loose, Role::Operator);
    hub_.ClientMessage(op, Attach{3});
    hub_.ClientMessage(viewer, Attach{3});
    auto errors = [](const Session& s) { return s.All<Error>().size(); };

    hub_.ClientMessage(op, SendCallerMessage{"too early"});  // the door has not paged yet
    EXPECT_EQ(errors(op), 1u);
    State(d, Activity::Paging);
    hub_.ClientMessage(viewer, SendCallerMessage{"hello"});
    EXPECT_EQ(viewer.All<Error>().at(0).code, ErrorCode::NotPermitted);
    hub_.ClientMessage(loose, SendCallerMessage{"hello"});
    EXPECT_EQ(loose.All<Error>().at(0).code, ErrorCode::NotAttached);
    hub_.ClientMessage(op, SendCallerMessage{"evil\x1B[2J"});
    EXPECT_EQ(op.All<Error>().at(1).code, ErrorCode::BadMessage);
    EXPECT_TRUE(d.Messages().empty());

    hub_.ClientMessage(op, SendCallerMessage{"be right there \xE2\x96\xA0"});
    EXPECT_EQ(errors(op), 2u);
    ASSERT_EQ(d.Messages().size(), 1u);
    EXPECT_EQ(d.Messages()[0], "be right there \xFE");
    // No key reached the door: the page is not answered by it.
    for (const Message& m : d.got) EXPECT_FALSE(std::holds_alternative<Key>(m));

    State(d, Activity::Chat);
    hub_.ClientMessage(op, SendCallerMessage{"in the chat"});
    EXPECT_EQ(errors(op), 3u);
    EXPECT_EQ(d.Messages().size(), 1u);
}

TEST_F(HubPages, EveryPageEndIsKeptWithItsOutcomeAndSurvivesARestart) {
    TempDir dir;
    const std::string file = dir.File("history.db");
    {
        PageHistory history;
        std::string error;
        ASSERT_TRUE(history.Open(file, 90, error, Now)) << error;
        hub_.SetHistory(&history);
        Session op("alice (uid 1000, unix)"), watcher("web viewer 127.0.0.1:4000");
        hub_.ClientJoined(op, Role::Operator);
        hub_.ClientJoined(watcher, Role::Viewer);

        // Node 1: answered from afar.
        Door a;
        Join(a, 1, "Jane");
        State(a, Activity::Paging);
        hub_.ClientMessage(op, Attach{1});
        gNow += 30;
        hub_.ClientMessage(op, SendKey{KeyKind::Char, 13});
        State(a, Activity::Ended, 55, EndReason::Answered);
        hub_.DoorLeft(a);
        // Node 2: the caller gave up, through a chat and back.
        Door b;
        Join(b, 2, "Joe");
        gNow += 10;
        State(b, Activity::Paging);
        State(b, Activity::Chat);
        State(b, Activity::Paging);
        gNow += 5;
        State(b, Activity::Ended, 0, EndReason::CallerGaveUp);
        // Node 3: the door went away mid-page; node 4 never paged.
        Door c, e;
        Join(c, 3, "Ann");
        gNow += 10;
        State(c, Activity::Paging);
        gNow += 2;
        hub_.DoorLeft(c);
        Join(e, 4);
        State(e, Activity::Ended, 0, EndReason::Usage);
        // Node 5: no answer, then hung up and carrier lost.
        for (auto [node, reason] : {std::pair{5, EndReason::NoAnswer}, {6, EndReason::HungUp},
                                    {7, EndReason::CarrierLost}}) {
            Door x;
            Join(x, static_cast<uint16_t>(node));
            gNow += 1;
            State(x, Activity::Paging);
            State(x, Activity::Ended, 0, reason);
            hub_.DoorLeft(x);
        }
        // Every session was told of each page as it ended.
        EXPECT_EQ(watcher.All<HistoryEntry>().size(), 6u);
        // A page still running as the service stops is not ended by it:
        // its door comes back to the next run.
        Door running;
        Join(running, 9);
        State(running, Activity::Paging);
        hub_.Stopping();
        hub_.DoorLeft(running);
        EXPECT_EQ(watcher.All<HistoryEntry>().size(), 6u);
        hub_.SetHistory(nullptr);
    }
    // Another run of the service reads them back, newest first.
    PageHistory again;
    std::string error;
    ASSERT_TRUE(again.Open(file, 90, error, Now)) << error;
    Hub hub(HubSettings{}, Now);
    hub.SetHistory(&again);
    Session s("later");
    hub.ClientJoined(s, Role::Viewer);
    hub.ClientMessage(s, ListHistory{0, 50});
    const auto pages = s.All<HistoryEntry>();
    ASSERT_EQ(pages.size(), 6u);
    ASSERT_EQ(s.All<HistoryEnd>().size(), 1u);
    EXPECT_EQ(s.All<HistoryEnd>()[0].count, 6);
    EXPECT_EQ(s.All<HistoryEnd>()[0].kept, 1);
    EXPECT_EQ(pages[0].node, 7);
    EXPECT_EQ(pages[0].outcome, EndReason::CarrierLost);
    EXPECT_EQ(pages[1].outcome, EndReason::HungUp);
    EXPECT_EQ(pages[2].outcome, EndReason::NoAnswer);
    EXPECT_EQ(pages[3].node, 3);
    EXPECT_EQ(pages[3].outcome, EndReason::None);
    EXPECT_EQ(pages[3].end - pages[3].start, 2u);
    EXPECT_EQ(pages[4].node, 2);
    EXPECT_EQ(pages[4].outcome, EndReason::CallerGaveUp);
    EXPECT_EQ(pages[4].caller, "Joe");
    EXPECT_EQ(pages[4].end - pages[4].start, 5u);
    EXPECT_TRUE(pages[4].answeredBy.empty());
    EXPECT_EQ(pages[5].node, 1);
    EXPECT_EQ(pages[5].outcome, EndReason::Answered);
    EXPECT_EQ(pages[5].answeredBy, "alice (uid 1000, unix)");
    EXPECT_EQ(pages[5].caller, "Jane");
    // Since: only the pages that began at or after it.
    EXPECT_EQ(again.Since(pages[2].start, 50).size(), 3u);
    EXPECT_EQ(again.Since(0, 2).size(), 2u);
}

TEST_F(HubPages, PagesOlderThanTheDaysKeptGo) {
    TempDir dir;
    PageHistory history;
    std::string error;
    ASSERT_TRUE(history.Open(dir.File("h.db"), 2, error, Now)) << error;
    HistoryEntry old{1, gNow - 3 * 86400, gNow - 3 * 86400 + 60, EndReason::NoAnswer, "Old", ""};
    HistoryEntry recent{1, gNow - 86400, gNow - 86400 + 60, EndReason::NoAnswer, "New", ""};
    ASSERT_TRUE(history.Add(old));
    ASSERT_TRUE(history.Add(recent));
    const auto pages = history.Since(0, 50);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].caller, "New");
}

TEST_F(HubPages, AFileThatIsNoDatabaseLeavesTheServiceWithoutHistory) {
    TempDir dir;
    const std::string garbage = dir.File("garbage.db");
    std::ofstream(garbage) << std::string(8192, 'x');
    // A real history whose pages were damaged on the disk.
    const std::string damaged = dir.File("damaged.db");
    {
        PageHistory h;
        std::string error;
        ASSERT_TRUE(h.Open(damaged, 90, error, Now)) << error;
        for (int i = 0; i < 300; ++i)
            ASSERT_TRUE(h.Add(HistoryEntry{1, gNow, gNow + 1, EndReason::NoAnswer,
                                           std::string(200, 'c'), ""}));
    }
    {
        std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(4096 * 3);
        f << std::string(4096 * 4, '\x5A');
    }
    for (const std::string& path : {garbage, damaged, dir.File("no/such/folder/h.db")}) {
        SCOPED_TRACE(path);
        PageHistory history;
        std::string error;
        EXPECT_FALSE(history.Open(path, 90, error, Now));
        EXPECT_FALSE(history.Ok());
        EXPECT_NE(error.find("history_file " + path), std::string::npos) << error;
        EXPECT_FALSE(history.Add(HistoryEntry{}));
    }
    // The hub runs on and says there is no history.
    Session s("x");
    hub_.ClientJoined(s, Role::Operator);
    hub_.ClientMessage(s, ListHistory{0, 10});
    ASSERT_EQ(s.All<HistoryEnd>().size(), 1u);
    EXPECT_EQ(s.All<HistoryEnd>()[0].kept, 0);
    Door d;
    Join(d, 1);
    State(d, Activity::Paging);
    State(d, Activity::Ended, 0, EndReason::NoAnswer);
    EXPECT_EQ(s.All<HistoryEntry>().size(), 1u);  // still told live
}

}  // namespace
}  // namespace tarnix::service
