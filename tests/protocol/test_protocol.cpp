// The console protocol's framing and every message's encoding, decoding
// and bounds.
#include <gtest/gtest.h>

#include <random>

#include "protocol/protocol.h"

namespace tarnix::proto {
namespace {

Bytes Frame(uint8_t type, const Bytes& payload, uint8_t version = kVersion) {
    Bytes b;
    uint32_t len = static_cast<uint32_t>(payload.size() + 2);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(len >> (8 * i)));
    b.push_back(version);
    b.push_back(type);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Screen TestScreen(uint8_t seed) {
    Screen s;
    for (size_t i = 0; i < s.cells.size(); ++i)
        s.cells[i] = Cell{static_cast<uint8_t>(i * 7 + seed), static_cast<uint8_t>(i + seed)};
    s.cursorCol = 79;
    s.cursorRow = 24;
    return s;
}

struct RoundTrip {
    const char* name;
    Message message;
    Direction dir;
};

std::vector<RoundTrip> AllMessages() {
    Cells cells;
    cells.cursorCol = 3;
    cells.cursorRow = 4;
    cells.runs.push_back(CellRun{0, 0, {Cell{'A', 0x1F}}});
    cells.runs.push_back(CellRun{24, 70, std::vector<Cell>(10, Cell{0xDB, 0x4E})});
    Audio audio;
    audio.rate = 48000;
    audio.seq = 0xDEADBEEF;
    audio.samples = {0, 1, -1, 32767, -32768};
    return {
        {"DoorHello", DoorHello{65535, 4000000000u, 1, 1, LinkKind::Listen, 1, "Bob \xC9\xCD"},
         Direction::DoorToService},
        {"Screen", TestScreen(3), Direction::DoorToService},
        {"Cells", cells, Direction::DoorToService},
        {"Cursor", Cursor{79, 24}, Direction::DoorToService},
        {"Beep", Beep{}, Direction::DoorToService},
        {"State", State{Activity::Ended, 1766380000u, 55, EndReason::Answered},
         Direction::DoorToService},
        {"Audio", audio, Direction::DoorToService},
        {"Key", Key{KeyKind::Extended, 0x2E, "alice (uid 1000, unix)"}, Direction::ServiceToDoor},
        {"RequestFrame", RequestFrame{}, Direction::ServiceToDoor},
        {"AudioWanted on", AudioWanted{1}, Direction::ServiceToDoor},
        {"AudioWanted off", AudioWanted{0}, Direction::ServiceToDoor},
        {"DoorNotice refused", DoorNotice{1, std::string(255, 'r')}, Direction::ServiceToDoor},
        {"DoorNotice taken", DoorNotice{0, "listed beside it"}, Direction::ServiceToDoor},
        {"ClientHello", ClientHello{Role::Operator, "alice", std::string(255, 't')},
         Direction::ClientToService},
        {"ListNodes", ListNodes{}, Direction::ClientToService},
        {"Attach", Attach{513}, Direction::ClientToService},
        {"Attach a second door", Attach{513, 3}, Direction::ClientToService},
        {"Detach", Detach{}, Direction::ClientToService},
        {"SendKey", SendKey{KeyKind::Break, 0}, Direction::ClientToService},
        {"WantAudio", WantAudio{1}, Direction::ClientToService},
        {"CallerMessage", CallerMessage{std::string(80, '\xFE')}, Direction::ServiceToDoor},
        {"SendCallerMessage", SendCallerMessage{"be right there \xE2\x96\xA0"},
         Direction::ClientToService},
        {"ListHistory", ListHistory{1766380000, kMaxHistory}, Direction::ClientToService},
        {"HistoryEntry", HistoryEntry{3, 10, 99, EndReason::Answered, "Jane", "alice (uid 0)"},
         Direction::ServiceToClient},
        {"HistoryEnd", HistoryEnd{2, 0}, Direction::ServiceToClient},
        {"Welcome", Welcome{Role::Viewer, 1, "tarnixd 1"}, Direction::ServiceToClient},
        {"Node", Node{7, 42, 1, 0, LinkKind::Fd, Activity::Chat, 99, -1, EndReason::None, ""},
         Direction::ServiceToClient},
        {"Node, another door on it",
         Node{7, 43, 1, 1, LinkKind::Listen, Activity::Paging, 99, -1, EndReason::None, "Twin", 3},
         Direction::ServiceToClient},
        {"NodeGone", NodeGone{7}, Direction::ServiceToClient},
        {"NodeGone of a second door", NodeGone{7, 1}, Direction::ServiceToClient},
        {"ListEnd", ListEnd{3}, Direction::ServiceToClient},
        {"Attached", Attached{7}, Direction::ServiceToClient},
        {"Attached to a second door", Attached{7, 2}, Direction::ServiceToClient},
        {"Detached", Detached{7, DetachReason::NodeGone}, Direction::ServiceToClient},
        {"Error", Error{ErrorCode::KeyRefused, "no"}, Direction::ServiceToClient},
        // What the service forwards from a door reaches the client as is.
        {"Screen to client", TestScreen(9), Direction::ServiceToClient},
        {"Audio to client", audio, Direction::ServiceToClient},
    };
}

TEST(ProtocolRoundTrip, EveryMessageDecodesToWhatWasEncoded) {
    for (const RoundTrip& t : AllMessages()) {
        SCOPED_TRACE(t.name);
        Bytes b;
        ASSERT_TRUE(Encode(t.message, b));
        ASSERT_LE(b.size(), kMaxFrame);
        EXPECT_EQ(b[4], kVersion);
        EXPECT_EQ(b[5], static_cast<uint8_t>(TypeOf(t.message)));
        const uint32_t len = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
        EXPECT_EQ(len + 4, b.size());
        Message back;
        ASSERT_EQ(Decode(b, t.dir, back), DecodeError::None);
        EXPECT_TRUE(back == t.message);
    }
}

TEST(ProtocolRoundTrip, EachSideRefusesTheOtherSidesMessages) {
    const Direction all[] = {Direction::DoorToService, Direction::ServiceToDoor,
                             Direction::ClientToService, Direction::ServiceToClient};
    for (const RoundTrip& t : AllMessages()) {
        Bytes b = EncodeOrEmpty(t.message);
        for (Direction d : all) {
            Message m;
            DecodeError e = Decode(b, d, m);
            // A door's screen, state and audio go on to clients as they are.
            const uint8_t type = static_cast<uint8_t>(TypeOf(t.message));
            const bool forwarded = type >= 0x02 && type <= 0x07 &&
                                   (d == Direction::DoorToService ||
                                    d == Direction::ServiceToClient);
            if (d == t.dir || forwarded)
                EXPECT_EQ(e, DecodeError::None) << t.name;
            else
                EXPECT_EQ(e, DecodeError::WrongDirection) << t.name << " dir " << int(d);
        }
    }
}

TEST(ProtocolEncode, FieldsOutOfBoundsAreRefusedAndNothingIsWritten) {
    Audio tooLong;
    tooLong.rate = 8000;
    tooLong.samples.assign(kMaxAudioSamples + 1, 0);
    Audio empty;
    empty.rate = 8000;
    Cells pastRow;
    pastRow.runs.push_back(CellRun{0, 75, std::vector<Cell>(6)});
    Cells emptyRun;
    emptyRun.runs.push_back(CellRun{0, 0, {}});
    Screen badCursor;
    badCursor.cursorCol = 80;
    const std::pair<const char*, Message> cases[] = {
        {"caller name of 256", DoorHello{1, 1, 1, 1, LinkKind::Fd, 0, std::string(256, 'x')}},
        {"token of 256", ClientHello{Role::Viewer, "a", std::string(256, 'x')}},
        {"audio over the frame limit", tooLong},
        {"audio with no samples", empty},
        {"run past the end of the row", pastRow},
        {"empty run", emptyRun},
        {"cursor off screen", badCursor},
        {"cursor message off screen", Cursor{0, 25}},
        {"audio wanted 2", AudioWanted{2}},
        {"want audio 2", WantAudio{2}},
        {"door notice refused 2", DoorNotice{2, ""}},
        {"notice of 256", DoorNotice{0, std::string(256, 'x')}},
        {"attach door 4", Attach{1, kMaxDoorsPerNode}},
        {"node door 4", Node{1, 1, 0, 0, LinkKind::None, Activity::Paging, 0, -1,
                             EndReason::None, "", kMaxDoorsPerNode}},
        {"node gone door 4", NodeGone{1, kMaxDoorsPerNode}},
        {"attached door 4", Attached{1, kMaxDoorsPerNode}},
        {"caller message of 81", CallerMessage{std::string(81, 'a')}},
        {"empty caller message", CallerMessage{""}},
        {"caller message with ESC", CallerMessage{"a\x1B[2J"}},
        {"caller message with DEL", CallerMessage{"a\x7F"}},
        {"empty message to send", SendCallerMessage{""}},
        {"history of 0", ListHistory{0, 0}},
        {"history over the limit", ListHistory{0, kMaxHistory + 1}},
        {"history end kept 2", HistoryEnd{0, 2}},
    };
    for (const auto& [name, m] : cases) {
        Bytes b = {1, 2, 3};
        EXPECT_FALSE(Encode(m, b)) << name;
        EXPECT_EQ(b, (Bytes{1, 2, 3})) << name;
    }
}

// The bytes doc/PROTOCOL.md shows, so the document and the code agree.
TEST(ProtocolEncode, TheDocumentsExamplesAreTheBytesSent) {
    const std::pair<Message, Bytes> cases[] = {
        {State{Activity::Paging, 1766380000u, -1, EndReason::None},
         {0x0a, 0, 0, 0, 1, 0x06, 1, 0xe0, 0xd1, 0x48, 0x69, 0xff, 0xff, 0}},
        {SendKey{KeyKind::Char, 13}, {4, 0, 0, 0, 1, 0x44, 0, 0x0d}},
        {AudioWanted{1}, {3, 0, 0, 0, 1, 0x22, 1}},
        {WantAudio{0}, {3, 0, 0, 0, 1, 0x45, 0}},
        {DoorNotice{1, "not allowed"},
         {0x0f, 0, 0, 0, 1, 0x27, 1, 0x0b, 'n', 'o', 't', ' ', 'a', 'l', 'l', 'o', 'w', 'e', 'd'}},
    };
    for (const auto& [m, want] : cases) EXPECT_EQ(EncodeOrEmpty(m), want) << int(TypeOf(m));
}

struct BadFrame {
    const char* name;
    Bytes bytes;
    Direction dir;
    DecodeError want;
};

TEST(ProtocolDecode, MalformedFramesAreErrorsNeverCrashes) {
    Bytes hello = EncodeOrEmpty(DoorHello{1, 2, 1, 1, LinkKind::Fd, 0, "abc"});
    Bytes trailing = hello;
    trailing.push_back(0);
    trailing[0] += 1;  // the length says the extra byte belongs
    Bytes cut(hello.begin(), hello.end() - 1);
    Bytes strPastEnd = hello;
    strPastEnd[hello.size() - 4] = 4;  // caller name says 4, 3 follow
    Bytes screenPayload(4 + 2 * kCols * kRows, 0);
    screenPayload[0] = 81;
    screenPayload[1] = 25;
    Bytes cursorOff = screenPayload;
    cursorOff[0] = 80;
    cursorOff[2] = 80;
    const std::vector<BadFrame> cases = {
        {"empty", {}, Direction::DoorToService, DecodeError::Short},
        {"header cut", {3, 0, 0, 0, 1}, Direction::DoorToService, DecodeError::Short},
        {"length below the header", {1, 0, 0, 0, 1, 5}, Direction::DoorToService,
         DecodeError::BadLength},
        {"length over the limit", {0xFF, 0xFF, 0, 0, 1, 5}, Direction::DoorToService,
         DecodeError::TooLong},
        {"length of 4 GiB", {0xFF, 0xFF, 0xFF, 0xFF, 1, 5}, Direction::DoorToService,
         DecodeError::TooLong},
        {"frame shorter than its length", cut, Direction::DoorToService, DecodeError::Short},
        {"bytes past its fields", trailing, Direction::DoorToService, DecodeError::BadLength},
        {"string past the end", strPastEnd, Direction::DoorToService, DecodeError::BadLength},
        {"version 2", Frame(0x05, {}, 2), Direction::DoorToService, DecodeError::BadVersion},
        {"version 0", Frame(0x05, {}, 0), Direction::DoorToService, DecodeError::BadVersion},
        {"unknown type", Frame(0x1F, {}), Direction::DoorToService, DecodeError::UnknownType},
        {"beep with a payload", Frame(0x05, {0}), Direction::DoorToService,
         DecodeError::BadLength},
        {"caller message with a CR", Frame(0x23, {2, 'a', 13}), Direction::ServiceToDoor,
         DecodeError::BadField},
        {"empty caller message", Frame(0x23, {0}), Direction::ServiceToDoor, DecodeError::BadField},
        {"history outcome 11", Frame(0x67, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 11, 0, 0}),
         Direction::ServiceToClient, DecodeError::BadField},
        {"screen of 81 columns", Frame(0x02, screenPayload), Direction::DoorToService,
         DecodeError::BadField},
        {"screen cursor off screen", Frame(0x02, cursorOff), Direction::DoorToService,
         DecodeError::BadField},
        {"cells run past the row", Frame(0x03, {0, 0, 1, 0, 79, 2, 'a', 7, 'b', 7}),
         Direction::DoorToService, DecodeError::BadField},
        {"cells run of 0", Frame(0x03, {0, 0, 1, 0, 0, 0}), Direction::DoorToService,
         DecodeError::BadField},
        {"cells run on row 25", Frame(0x03, {0, 0, 1, 25, 0, 1, 'a', 7}),
         Direction::DoorToService, DecodeError::BadField},
        {"cells count more than sent", Frame(0x03, {0, 0, 2, 0, 0, 1, 'a', 7}),
         Direction::DoorToService, DecodeError::BadLength},
        {"cells short of their length", Frame(0x03, {0, 0, 1, 0, 0, 3, 'a', 7}),
         Direction::DoorToService, DecodeError::BadField},
        {"cursor column 80", Frame(0x04, {80, 0}), Direction::DoorToService,
         DecodeError::BadField},
        {"state activity 7", Frame(0x06, {7, 0, 0, 0, 0, 0xFF, 0xFF, 0}),
         Direction::DoorToService, DecodeError::BadField},
        {"state exit code 256", Frame(0x06, {6, 0, 0, 0, 0, 0, 1, 1}), Direction::DoorToService,
         DecodeError::BadField},
        {"state reason 11", Frame(0x06, {6, 0, 0, 0, 0, 55, 0, 11}), Direction::DoorToService,
         DecodeError::BadField},
        {"audio rate 0", Frame(0x07, {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}),
         Direction::DoorToService, DecodeError::BadField},
        {"audio count 0", Frame(0x07, {0x80, 0xBB, 0, 0, 0, 0, 0, 0, 0, 0}),
         Direction::DoorToService, DecodeError::BadField},
        {"audio count more than sent", Frame(0x07, {0x80, 0xBB, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}),
         Direction::DoorToService, DecodeError::BadField},
        {"hello link kind 6", Frame(0x01, {1, 0, 1, 0, 0, 0, 1, 1, 6, 0, 0}),
         Direction::DoorToService, DecodeError::BadField},
        {"key kind 3", Frame(0x20, {3, 0}), Direction::ServiceToDoor, DecodeError::BadField},
        {"key cut", Frame(0x20, {0}), Direction::ServiceToDoor, DecodeError::BadLength},
        {"audio wanted 2", Frame(0x22, {2}), Direction::ServiceToDoor, DecodeError::BadField},
        {"audio wanted empty", Frame(0x22, {}), Direction::ServiceToDoor, DecodeError::BadLength},
        {"audio wanted with 2 bytes", Frame(0x22, {1, 0}), Direction::ServiceToDoor,
         DecodeError::BadLength},
        {"audio wanted from a door", Frame(0x22, {1}), Direction::DoorToService,
         DecodeError::WrongDirection},
        {"audio wanted to a client", Frame(0x22, {1}), Direction::ServiceToClient,
         DecodeError::WrongDirection},
        {"want audio 255", Frame(0x45, {255}), Direction::ClientToService,
         DecodeError::BadField},
        {"want audio to a door", Frame(0x45, {1}), Direction::ServiceToDoor,
         DecodeError::WrongDirection},
        {"hello role 2", Frame(0x40, {2, 0, 0}), Direction::ClientToService,
         DecodeError::BadField},
        {"error code 0", Frame(0x66, {0, 0}), Direction::ServiceToClient, DecodeError::BadField},
        {"detach reason 3", Frame(0x65, {1, 0, 3}), Direction::ServiceToClient,
         DecodeError::BadField},
        {"door notice refused 2", Frame(0x27, {2, 0}), Direction::ServiceToDoor,
         DecodeError::BadField},
        {"door notice to a client", Frame(0x27, {0, 0}), Direction::ServiceToClient,
         DecodeError::WrongDirection},
        {"attach door 4", Frame(0x42, {1, 0, 4}), Direction::ClientToService,
         DecodeError::BadField},
        {"attach without its door", Frame(0x42, {1, 0}), Direction::ClientToService,
         DecodeError::BadLength},
        {"node gone door 4", Frame(0x62, {1, 0, 4}), Direction::ServiceToClient,
         DecodeError::BadField},
        {"attached door 9", Frame(0x64, {1, 0, 9}), Direction::ServiceToClient,
         DecodeError::BadField},
    };
    for (const BadFrame& c : cases) {
        Message m;
        EXPECT_EQ(Decode(c.bytes, c.dir, m), c.want) << c.name;
    }
}

TEST(ProtocolFrameReader, FramesSplitAnywhereComeOutWhole) {
    Bytes stream;
    for (const RoundTrip& t : AllMessages())
        if (t.dir == Direction::DoorToService) Encode(t.message, stream);
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{4096}}) {
        FrameReader reader;
        int frames = 0;
        for (size_t at = 0; at < stream.size(); at += chunk) {
            const size_t n = std::min(chunk, stream.size() - at);
            reader.Feed(std::span<const uint8_t>(stream.data() + at, n));
            std::span<const uint8_t> f;
            while (reader.Next(f)) {
                Message m;
                EXPECT_EQ(Decode(f, Direction::DoorToService, m), DecodeError::None);
                ++frames;
            }
            ASSERT_EQ(reader.error(), DecodeError::None);
        }
        EXPECT_EQ(frames, 7) << "chunk " << chunk;
        EXPECT_EQ(reader.Buffered(), 0u);
    }
}

TEST(ProtocolFrameReader, OversizedLengthIsReportedBeforeItsPayload) {
    FrameReader reader;
    const Bytes head = {0x00, 0x00, 0x01, 0x00};  // 65536 bytes to follow
    reader.Feed(head);
    std::span<const uint8_t> f;
    EXPECT_FALSE(reader.Next(f));
    EXPECT_EQ(reader.error(), DecodeError::TooLong);
    // Once broken, the stream stays broken.
    Bytes good = EncodeOrEmpty(Beep{});
    reader.Feed(good);
    EXPECT_FALSE(reader.Next(f));
}

// Changed cells that fill a frame of exactly kMaxFrame bytes: 50 whole rows
// and 15 cells, 51 runs.
Cells CellsOfAFullFrame(size_t lastRun = 15) {
    Cells m;
    for (int i = 0; i <= 50; ++i) {
        CellRun run;
        run.row = static_cast<uint8_t>(i % kRows);
        run.col = 0;
        run.cells.assign(i < 50 ? static_cast<size_t>(kCols) : lastRun, Cell{'x', 7});
        m.runs.push_back(run);
    }
    return m;
}

// The frame length limit, at the limit and one byte past it, in the
// decoder and in the stream's frame reader.
TEST(ProtocolFrameLimit, AFrameOfTheLimitPassesAndOneByteMoreIsTooLong) {
    Bytes full;
    ASSERT_TRUE(Encode(CellsOfAFullFrame(), full));
    ASSERT_EQ(full.size(), kMaxFrame);
    Bytes over;
    EXPECT_FALSE(Encode(CellsOfAFullFrame(16), over));  // 2 bytes more
    // One byte past: the same frame with a byte more, its length saying so.
    Bytes past = full;
    past.push_back(0);
    past[0] = static_cast<uint8_t>(past[0] + 1);

    Message m;
    EXPECT_EQ(Decode(full, Direction::DoorToService, m), DecodeError::None);
    EXPECT_EQ(m, Message(CellsOfAFullFrame()));
    EXPECT_EQ(Decode(past, Direction::DoorToService, m), DecodeError::TooLong);

    {
        FrameReader reader;
        reader.Feed(std::span<const uint8_t>(full.data(), kLengthSize));
        std::span<const uint8_t> f;
        EXPECT_FALSE(reader.Next(f));
        EXPECT_EQ(reader.error(), DecodeError::None);  // waits for the rest
        reader.Feed(std::span<const uint8_t>(full.data() + kLengthSize, full.size() - kLengthSize));
        ASSERT_TRUE(reader.Next(f));
        EXPECT_EQ(f.size(), kMaxFrame);
        EXPECT_EQ(reader.error(), DecodeError::None);
    }
    {
        FrameReader reader;
        reader.Feed(std::span<const uint8_t>(past.data(), kLengthSize));
        std::span<const uint8_t> f;
        EXPECT_FALSE(reader.Next(f));
        EXPECT_EQ(reader.error(), DecodeError::TooLong);  // at once, before the payload
    }
}

TEST(ProtocolScreenDiff, ApplyingTheDiffGivesTheNewScreen) {
    std::mt19937 rng(15);
    for (int changes : {0, 1, 5, 40, 300}) {
        Screen old = TestScreen(0), now = old;
        for (int i = 0; i < changes; ++i) {
            size_t at = rng() % now.cells.size();
            now.cells[at].ch = static_cast<uint8_t>(rng());
        }
        now.cursorCol = 12;
        now.cursorRow = 3;
        Cells cells;
        ASSERT_TRUE(Diff(old, now, cells)) << changes;
        Bytes b;
        ASSERT_TRUE(Encode(cells, b)) << changes;
        EXPECT_LT(b.size(), EncodeOrEmpty(now).size());
        Message m;
        ASSERT_EQ(Decode(b, Direction::DoorToService, m), DecodeError::None);
        Apply(old, std::get<Cells>(m));
        EXPECT_TRUE(old == now) << changes;
        if (changes == 0) {
            EXPECT_TRUE(cells.runs.empty());
        }
    }
}

TEST(ProtocolScreenDiff, AWholeNewScreenIsSentInFull) {
    Screen old = TestScreen(0), now = TestScreen(1);
    Cells cells;
    EXPECT_FALSE(Diff(old, now, cells));
}

}  // namespace
}  // namespace tarnix::proto
