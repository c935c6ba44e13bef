// The hub on fakes of a door connection and of client sessions: what fans
// out to whom, the key checks, resyncs, and the send queue's drop policy.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "service/hub.h"
#include "service/session.h"

namespace tarnix::service {
namespace {

using namespace tarnix::proto;

proto::Message DecodeAny(const Bytes& b) {
    Message m;
    EXPECT_EQ(Decode(b, Direction::ServiceToClient, m), DecodeError::None);
    return m;
}

struct FakeDoor : DoorPeer {
    std::vector<Message> got;
    std::string closed;
    void SendToDoor(const SharedFrame& f) override {
        Message m;
        EXPECT_EQ(Decode(*f, Direction::ServiceToDoor, m), DecodeError::None);
        got.push_back(m);
    }
    void Close(const std::string& reason) override { closed = reason; }
    std::string Who() const override { return "fake door"; }
};

struct FakeSession : ClientSession {
    std::vector<std::pair<Message, Delivery>> got;
    void Deliver(const SharedFrame& f, Delivery kind) override { got.push_back({DecodeAny(*f), kind}); }
    void Close(const std::string&) override {}
    std::string Who() const override { return "tester"; }
    template <class T>
    std::vector<T> All() const {
        std::vector<T> out;
        for (const auto& [m, k] : got)
            if (auto* v = std::get_if<T>(&m)) out.push_back(*v);
        return out;
    }
    template <class T>
    int Count() const {
        return static_cast<int>(All<T>().size());
    }
};

class HubTest : public ::testing::Test {
protected:
    HubTest() : hub_(HubSettings{}, [] { return 1000u; }) {}

    void JoinDoor(FakeDoor& d, uint16_t node) {
        DoorHello h;
        h.node = node;
        h.pid = 99;
        h.online = 1;
        h.caller = "Bob";
        ASSERT_TRUE(hub_.DoorJoined(d, h));
        // A door that joins is told nobody listens yet.
        ASSERT_EQ(d.got.size(), 1u);
        ASSERT_TRUE(d.got[0] == Message(AudioWanted{0}));
        d.got.clear();
    }
    // What the door was told about its sound, in order.
    static std::vector<int> SoundCalls(const FakeDoor& d) {
        std::vector<int> out;
        for (const Message& m : d.got)
            if (auto* w = std::get_if<AudioWanted>(&m)) out.push_back(w->on);
        return out;
    }
    void FromDoor(FakeDoor& d, const Message& m) { hub_.DoorMessage(d, m, MakeFrame(m)); }
    static Screen Filled(uint8_t ch) {
        Screen s;
        for (Cell& c : s.cells) c = Cell{ch, 0x1F};
        return s;
    }

    Hub hub_;
};

TEST_F(HubTest, NodesAreListedAndChangesGoToEveryClient) {
    FakeSession a, b;
    hub_.ClientJoined(a, Role::Operator);
    hub_.ClientJoined(b, Role::Viewer);
    ASSERT_EQ(a.Count<Welcome>(), 1);
    EXPECT_EQ(b.All<Welcome>()[0].role, Role::Viewer);
    FakeDoor d1, d2;
    JoinDoor(d1, 1);
    JoinDoor(d2, 2);
    EXPECT_EQ(b.Count<Node>(), 2);

    FromDoor(d1, State{Activity::Paging, 1234, -1, EndReason::None});
    auto nodes = b.All<Node>();
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes.back().node, 1);
    EXPECT_EQ(nodes.back().activity, Activity::Paging);
    EXPECT_EQ(nodes.back().since, 1234u);
    EXPECT_EQ(nodes.back().caller, "Bob");

    a.got.clear();
    hub_.ClientMessage(a, ListNodes{});
    EXPECT_EQ(a.Count<Node>(), 2);
    ASSERT_EQ(a.Count<ListEnd>(), 1);
    EXPECT_EQ(a.All<ListEnd>()[0].count, 2);

    hub_.DoorLeft(d2);
    ASSERT_EQ(b.Count<NodeGone>(), 1);
    EXPECT_EQ(b.All<NodeGone>()[0].node, 2);
    EXPECT_EQ(hub_.DoorCount(), 1u);
}

// Doors that report a node number already taken are listed beside its door
// with a mark, up to kMaxDoorsPerNode; each can be attached to and answered,
// and one more is refused with a reason for its log.
TEST_F(HubTest, DoorsOnATakenNodeAreListedBesideItAndCanBeAnswered) {
    FakeSession op;
    hub_.ClientJoined(op, Role::Operator);
    FakeDoor first;
    JoinDoor(first, 2);
    FakeDoor more[kMaxDoorsPerNode - 1];
    for (int i = 0; i < kMaxDoorsPerNode - 1; ++i) {
        DoorHello h;
        h.node = 2;
        h.pid = 200u + static_cast<uint32_t>(i);
        h.caller = "Twin " + std::to_string(i);
        ASSERT_TRUE(hub_.DoorJoined(more[i], h)) << i;
        // Told where it is listed, and (as every door) that nobody listens.
        ASSERT_EQ(more[i].got.size(), 2u);
        auto* told = std::get_if<DoorNotice>(&more[i].got[0]);
        ASSERT_NE(told, nullptr);
        EXPECT_EQ(told->refused, 0);
        EXPECT_EQ(told->text, "node 2 is taken by another door (pid 99); this one is listed "
                              "beside it as door " + std::to_string(i + 2));
        EXPECT_TRUE(more[i].got[1] == Message(AudioWanted{0}));
        more[i].got.clear();
    }
    FakeDoor extra;
    DoorHello h;
    h.node = 2;
    h.pid = 300;
    EXPECT_FALSE(hub_.DoorJoined(extra, h));
    ASSERT_EQ(extra.got.size(), 1u);
    EXPECT_TRUE(extra.got[0] == Message(DoorNotice{1, "node 2 already has 4 doors"}));

    // Listed: the node's door, then the others with their mark.
    op.got.clear();
    hub_.ClientMessage(op, ListNodes{});
    auto nodes = op.All<Node>();
    ASSERT_EQ(nodes.size(), static_cast<size_t>(kMaxDoorsPerNode));
    for (int i = 0; i < kMaxDoorsPerNode; ++i) {
        EXPECT_EQ(nodes[static_cast<size_t>(i)].node, 2);
        EXPECT_EQ(nodes[static_cast<size_t>(i)].door, i);
    }
    EXPECT_EQ(nodes[1].pid, 200u);
    EXPECT_EQ(nodes[1].caller, "Twin 0");

    // Attached to the second door: its screen, its keys; the first's
    // frames do not come.
    hub_.ClientMessage(op, Attach{2, 1});
    ASSERT_EQ(op.Count<Attached>(), 1);
    EXPECT_EQ(op.All<Attached>()[0].door, 1);
    ASSERT_EQ(more[0].got.size(), 1u);
    EXPECT_TRUE(more[0].got[0] == Message(RequestFrame{}));
    FromDoor(more[0], Filled('T'));
    FromDoor(first, Filled('F'));
    auto screens = op.All<Screen>();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].cells[0].ch, 'T');
    hub_.ClientMessage(op, SendKey{KeyKind::Char, 13});
    const auto* key = std::get_if<Key>(&more[0].got.back());
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->kind, KeyKind::Char);
    EXPECT_EQ(key->code, 13);
    EXPECT_TRUE(first.got.empty());
    hub_.ClientMessage(op, Attach{2, 3});
    EXPECT_EQ(op.Count<Error>(), 0);
    hub_.ClientMessage(op, Attach{7, 1});
    ASSERT_EQ(op.Count<Error>(), 1);
    EXPECT_EQ(op.All<Error>()[0].text, "no door on node 7 (door 2)");

    // A door that leaves takes its own entry only; its place is free again.
    hub_.DoorLeft(more[1]);
    ASSERT_EQ(op.Count<NodeGone>(), 1);
    EXPECT_EQ(op.All<NodeGone>()[0].node, 2);
    EXPECT_EQ(op.All<NodeGone>()[0].door, 2);
    EXPECT_TRUE(hub_.DoorJoined(extra, h));
    EXPECT_EQ(op.All<Node>().back().door, 2);
}

TEST_F(HubTest, AnAttachedClientGetsStateAndScreenThenEveryUpdate) {
    FakeDoor d;
    JoinDoor(d, 3);
    FakeSession s, other;
    hub_.ClientJoined(s, Role::Operator);
    hub_.ClientJoined(other, Role::Operator);
    // No screen yet: the hub asks the door for one.
    hub_.ClientMessage(s, Attach{3});
    ASSERT_EQ(s.Count<Attached>(), 1);
    EXPECT_EQ(s.Count<State>(), 1);
    ASSERT_EQ(d.got.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<RequestFrame>(d.got[0]));

    FromDoor(d, Filled('x'));
    Cells cells;
    cells.cursorCol = 5;
    cells.cursorRow = 6;
    cells.runs.push_back(CellRun{0, 0, {Cell{'A', 7}}});
    FromDoor(d, cells);
    FromDoor(d, Beep{});
    Audio audio;
    audio.rate = 8000;
    audio.samples = {1, 2};
    FromDoor(d, audio);
    EXPECT_EQ(s.Count<Screen>(), 1);
    EXPECT_EQ(s.Count<Cells>(), 1);
    EXPECT_EQ(s.Count<Beep>(), 1);
    EXPECT_EQ(s.Count<Audio>(), 1);
    EXPECT_EQ(other.Count<Screen>() + other.Count<Cells>() + other.Count<Audio>(), 0)
        << "only attached sessions get a node's screen";

    // A second viewer gets the screen the hub built, cells applied, at once.
    hub_.ClientMessage(other, Attach{3});
    ASSERT_EQ(other.Count<Screen>(), 1);
    Screen copy = other.All<Screen>()[0];
    EXPECT_EQ(copy.cells[0].ch, 'A');
    EXPECT_EQ(copy.cells[1].ch, 'x');
    EXPECT_EQ(copy.cursorCol, 5);
    EXPECT_EQ(d.got.size(), 1u) << "the door is not asked again";

    hub_.ClientMessage(s, Detach{});
    EXPECT_EQ(s.Count<Detached>(), 1);
    FromDoor(d, Beep{});
    EXPECT_EQ(s.Count<Beep>(), 1);

    hub_.DoorLeft(d);
    ASSERT_EQ(other.Count<Detached>(), 1);
    EXPECT_EQ(other.All<Detached>()[0].reason, DetachReason::NodeGone);
    EXPECT_EQ(other.attachedNode, -1);
}

// The door hears "on" when the first attached session that wants sound is
// there and "off" when the last one goes, however it goes; sessions that do
// not want sound, or are attached elsewhere, change nothing.
TEST_F(HubTest, TheDoorRendersSoundOnlyWhileAnAttachedSessionWantsIt) {
    FakeDoor d3, d4;
    JoinDoor(d3, 3);
    JoinDoor(d4, 4);
    FakeSession quiet, a, b, viewer;
    for (FakeSession* s : {&quiet, &a, &b}) hub_.ClientJoined(*s, Role::Operator);
    hub_.ClientJoined(viewer, Role::Viewer);
    auto want = [&](FakeSession& s, uint8_t on) { hub_.ClientMessage(s, WantAudio{on}); };

    hub_.ClientMessage(quiet, Attach{3});
    EXPECT_EQ(SoundCalls(d3), (std::vector<int>{})) << "attached, but plays no sound";
    want(a, 1);
    EXPECT_EQ(SoundCalls(d3), (std::vector<int>{})) << "wants sound, attached nowhere";
    hub_.ClientMessage(a, Attach{3});
    EXPECT_EQ(SoundCalls(d3), (std::vector<int>{1}));
    want(b, 1);
    hub_.ClientMessage(b, Attach{3});
    want(viewer, 1);
    hub_.ClientMessage(viewer, Attach{3});
    EXPECT_EQ(SoundCalls(d3), (std::vector<int>{1})) << "told once, not per listener";
    hub_.ClientMessage(a, Detach{});
    hub_.ClientMessage(b, Attach{4});  // attaching elsewhere leaves node 3
    EXPECT_EQ(SoundCalls(d4), (std::vector<int>{1}));
    EXPECT_EQ(SoundCalls(d3), (std::vector<int>{1})) << "a viewer listening is still one";
    hub_.ClientLeft(viewer);
    EXPECT_EQ(SoundCalls(d3), (std::vector<int>{1, 0})) << "the last listener went away";
    want(quiet, 1);
    EXPECT_EQ(SoundCalls(d3), (std::vector<int>{1, 0, 1})) << "an attached session turns it on";
    want(quiet, 0);
    EXPECT_EQ(SoundCalls(d3), (std::vector<int>{1, 0, 1, 0}));
    want(b, 0);
    EXPECT_EQ(SoundCalls(d4), (std::vector<int>{1, 0}));
    want(b, 0);
    EXPECT_EQ(SoundCalls(d4), (std::vector<int>{1, 0})) << "no change, nothing said";

    // A door that leaves and comes back on the same node starts silent,
    // its listeners having been detached with it.
    want(a, 1);
    hub_.ClientMessage(a, Attach{4});
    EXPECT_EQ(SoundCalls(d4), (std::vector<int>{1, 0, 1}));
    hub_.DoorLeft(d4);
    FakeDoor again;
    JoinDoor(again, 4);
    hub_.ClientMessage(a, Attach{4});
    EXPECT_EQ(SoundCalls(again), (std::vector<int>{1}));
}

TEST_F(HubTest, KeysAreCheckedBeforeTheyReachTheDoor) {
    FakeDoor d;
    JoinDoor(d, 1);
    FakeSession op, viewer, loose;
    hub_.ClientJoined(op, Role::Operator);
    hub_.ClientJoined(viewer, Role::Viewer);
    hub_.ClientJoined(loose, Role::Operator);
    hub_.ClientMessage(op, Attach{1});
    hub_.ClientMessage(viewer, Attach{1});
    d.got.clear();

    struct Case {
        const char* name;
        FakeSession* from;
        SendKey key;
        bool reaches;
        ErrorCode error;
    };
    const Case cases[] = {
        {"Enter from an operator", &op, {KeyKind::Char, 13}, true, {}},
        {"Alt-C", &op, {KeyKind::Extended, 0x2E}, true, {}},
        {"break", &op, {KeyKind::Break, 0}, true, {}},
        {"Alt-J with the remote shell off", &op, {KeyKind::Extended, 0x24}, false,
         ErrorCode::KeyRefused},
        // A 0 would make the door read the next character as a scan code.
        {"Char 0", &op, {KeyKind::Char, 0}, false, ErrorCode::KeyRefused},
        {"'$' (Alt-J's scan code as a character)", &op, {KeyKind::Char, '$'}, true, {}},
        {"any key from a viewer", &viewer, {KeyKind::Char, 'a'}, false, ErrorCode::NotPermitted},
        {"a key while not attached", &loose, {KeyKind::Char, 'a'}, false, ErrorCode::NotAttached},
    };
    for (const Case& c : cases) {
        d.got.clear();
        c.from->got.clear();
        hub_.ClientMessage(*c.from, c.key);
        if (c.reaches) {
            ASSERT_EQ(d.got.size(), 1u) << c.name;
            const Key& k = std::get<Key>(d.got[0]);
            EXPECT_EQ(k.kind, c.key.kind) << c.name;
            EXPECT_EQ(k.code, c.key.code) << c.name;
            EXPECT_EQ(k.from, "tester") << c.name << ": the door logs who sent it";
        } else {
            EXPECT_TRUE(d.got.empty()) << c.name;
            ASSERT_EQ(c.from->Count<Error>(), 1) << c.name;
            EXPECT_EQ(c.from->All<Error>()[0].code, c.error) << c.name;
        }
    }
}

TEST(HubRemoteShell, AltJReachesTheDoorWhenAllowed) {
    Hub hub(HubSettings{true, "t"});
    FakeDoor d;
    DoorHello h;
    h.node = 1;
    ASSERT_TRUE(hub.DoorJoined(d, h));
    FakeSession op;
    hub.ClientJoined(op, Role::Operator);
    EXPECT_EQ(op.All<Welcome>()[0].remoteShell, 1);
    hub.ClientMessage(op, Attach{1});
    d.got.clear();
    hub.ClientMessage(op, SendKey{KeyKind::Extended, 0x24});
    ASSERT_EQ(d.got.size(), 1u);
    // Even then no extended key is made out of characters.
    hub.ClientMessage(op, SendKey{KeyKind::Char, 0});
    EXPECT_EQ(d.got.size(), 1u);
    ASSERT_EQ(op.Count<Error>(), 1);
    EXPECT_EQ(op.All<Error>()[0].code, ErrorCode::KeyRefused);
}

// The log names who sent every refused key and every hot key.
TEST_F(HubTest, RefusedKeysAndHotKeysFromAfarAreLoggedWithWhoSentThem) {
    FakeDoor d;
    JoinDoor(d, 4);
    FakeSession op;
    hub_.ClientJoined(op, Role::Operator);
    hub_.ClientMessage(op, Attach{4});
    const std::pair<SendKey, const char*> cases[] = {
        {{KeyKind::Char, 0}, "refused key Char 0 to node 4 from tester"},
        {{KeyKind::Extended, 0x24}, "refused Alt-J (shell) to node 4 from tester"},
        {{KeyKind::Extended, 0x2E}, "key Alt-C to node 4 from tester"},
        {{KeyKind::Extended, 0x23}, "key Alt-H to node 4 from tester"},
        {{KeyKind::Char, 3}, "key Ctrl-C to node 4 from tester"},
        {{KeyKind::Break, 0}, "key Break to node 4 from tester"},
    };
    for (const auto& [key, want] : cases) {
        ::testing::internal::CaptureStderr();
        hub_.ClientMessage(op, key);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(want), std::string::npos) << log;
    }
    FakeSession viewer;
    hub_.ClientJoined(viewer, Role::Viewer);
    hub_.ClientMessage(viewer, Attach{4});
    ::testing::internal::CaptureStderr();
    hub_.ClientMessage(viewer, SendKey{KeyKind::Extended, 0x23});
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("refused a key from tester: a viewer cannot send keys"), std::string::npos)
        << log;
}

// A door's caller name is code page 437: the hub decodes it once, so the
// lists, the web page and the log all get UTF-8; the log escapes what
// would drive a terminal.
TEST(HubCallerName, DecodedFromCodePage437OnceForListsAndLog) {
    Hub hub(HubSettings{}, [] { return 1u; });
    FakeSession s;
    hub.ClientJoined(s, Role::Viewer);
    struct Case {
        const char* name;
        std::string cp437, utf8, logged;
    } cases[] = {
        {"letters", "M\x81ller \x80\x82", "M\xC3\xBCller \xC3\x87\xC3\xA9", "M\xC3\xBCller \xC3\x87\xC3\xA9"},
        {"box and Greek", "\xC9\xE0\xBB", "\xE2\x95\x94\xCE\xB1\xE2\x95\x97", "\xE2\x95\x94\xCE\xB1\xE2\x95\x97"},
        {"ESC", "a\x1B[2J", "a\x1B[2J", "a\\x1B[2J"},
        // 255 bytes that each take two in UTF-8: cut at a whole character.
        {"long", std::string(255, '\x81'), [] {
             std::string u;
             while (u.size() + 2 <= 255) u += "\xC3\xBC";
             return u;
         }(), ""},
    };
    uint16_t node = 1;
    for (const Case& c : cases) {
        FakeDoor d;
        DoorHello h;
        h.node = node++;
        h.caller = c.cp437;
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(hub.DoorJoined(d, h)) << c.name;
        const std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(s.All<Node>().empty()) << c.name << ": the node could not be sent";
        EXPECT_EQ(s.All<Node>().back().caller, c.utf8) << c.name;
        if (!c.logged.empty()) {
            EXPECT_NE(log.find("caller \"" + c.logged + "\""), std::string::npos) << c.name << log;
        }
        s.got.clear();
    }
}

TEST_F(HubTest, ErrorsForMissingNodesAndSessionsNotLoggedIn) {
    FakeSession s;
    hub_.ClientMessage(s, ListNodes{});
    ASSERT_EQ(s.Count<Error>(), 1);
    EXPECT_EQ(s.All<Error>()[0].code, ErrorCode::LoginRequired);
    hub_.ClientJoined(s, Role::Operator);
    hub_.ClientMessage(s, Attach{9});
    EXPECT_EQ(s.All<Error>().back().code, ErrorCode::NoSuchNode);
    hub_.ClientMessage(s, Detach{});
    EXPECT_EQ(s.All<Error>().back().code, ErrorCode::NotAttached);
    hub_.ClientLeft(s);
    EXPECT_EQ(hub_.SessionCount(), 0u);
}

TEST_F(HubTest, CellsBeforeAnyFullScreenAreIgnored) {
    FakeDoor d;
    JoinDoor(d, 1);
    FakeSession s;
    hub_.ClientJoined(s, Role::Viewer);
    hub_.ClientMessage(s, Attach{1});
    Cells c;
    c.runs.push_back(CellRun{0, 0, {Cell{'A', 7}}});
    FromDoor(d, c);
    EXPECT_EQ(s.Count<Cells>(), 0);
}

TEST(SendQueue, ScreenAndAudioAreDroppedWhenBehindThenResynced) {
    SendQueue q(9000);  // two full screens fit, not three
    Screen full;
    Cells cells;
    cells.runs.push_back(CellRun{0, 0, std::vector<Cell>(80)});
    Audio audio;
    audio.rate = 48000;
    audio.samples.assign(960, 0);
    const SharedFrame fullF = MakeFrame(full), cellsF = MakeFrame(cells), audioF = MakeFrame(audio),
                      ctl = MakeFrame(NodeGone{1});
    EXPECT_EQ(q.Push(fullF, Delivery::Screen), SendQueue::Result::Queued);
    EXPECT_EQ(q.Push(fullF, Delivery::Screen), SendQueue::Result::Queued);
    EXPECT_EQ(q.Push(audioF, Delivery::Audio), SendQueue::Result::Dropped);
    EXPECT_FALSE(q.NeedsResync()) << "a dropped audio frame needs no resync";
    EXPECT_EQ(q.Push(fullF, Delivery::Screen), SendQueue::Result::Dropped);
    EXPECT_TRUE(q.NeedsResync());
    // Control frames still go in, over the limit.
    EXPECT_EQ(q.Push(ctl, Delivery::Control), SendQueue::Result::Queued);
    q.Pop();
    q.Pop();
    // Room again, but changed cells would land on a stale screen.
    EXPECT_EQ(q.Push(cellsF, Delivery::Screen), SendQueue::Result::Dropped);
    EXPECT_EQ(q.Push(audioF, Delivery::Audio), SendQueue::Result::Queued);
    EXPECT_EQ(q.Push(fullF, Delivery::Screen), SendQueue::Result::Queued);
    EXPECT_FALSE(q.NeedsResync());
    EXPECT_EQ(q.Push(cellsF, Delivery::Screen), SendQueue::Result::Queued);
}

TEST(SendQueue, ControlFramesOverflowAtFourTimesTheLimit) {
    SendQueue q(1000);
    const SharedFrame f = MakeFrame(Error{ErrorCode::Busy, std::string(200, 'x')});
    int queued = 0;
    while (q.Push(f, Delivery::Control) == SendQueue::Result::Queued) ++queued;
    EXPECT_GE(q.Bytes(), 3000u);
    EXPECT_LE(q.Bytes(), 4000u);
    EXPECT_GT(queued, 10);
}

TEST(HubLog, KeysThatChangeADoorAreNamed) {
    EXPECT_EQ(KeyNameForLog(KeyKind::Char, 13, Activity::Paging), "Enter");
    EXPECT_EQ(KeyNameForLog(KeyKind::Char, 13, Activity::Chat), "");
    EXPECT_EQ(KeyNameForLog(KeyKind::Char, 3, Activity::Chat), "Ctrl-C");
    EXPECT_EQ(KeyNameForLog(KeyKind::Extended, 0x23, Activity::Chat), "Alt-H");
    EXPECT_EQ(KeyNameForLog(KeyKind::Char, 'a', Activity::Paging), "");
}

}  // namespace
}  // namespace tarnix::service
