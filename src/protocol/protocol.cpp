// Encoding and decoding of the console protocol's frames. Multi-byte
// integers are little-endian; strings are one length byte and that many
// bytes. Every read is checked against what is left of the payload.
#include "protocol/protocol.h"

#include <cstring>
#include <type_traits>

namespace tarnix::proto {

namespace {

class Writer {
public:
    explicit Writer(Bytes& out) : out_(out) {}
    void U8(uint8_t v) { out_.push_back(v); }
    void U16(uint16_t v) {
        U8(static_cast<uint8_t>(v));
        U8(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v) {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }
    void I16(int16_t v) { U16(static_cast<uint16_t>(v)); }
    bool Str(const std::string& s) {
        if (s.size() > kMaxText) return false;
        U8(static_cast<uint8_t>(s.size()));
        out_.insert(out_.end(), s.begin(), s.end());
        return true;
    }
    void CellBytes(const Cell& c) {
        U8(c.ch);
        U8(c.attr);
    }

private:
    Bytes& out_;
};

class Reader {
public:
    explicit Reader(std::span<const uint8_t> b) : b_(b) {}
    bool U8(uint8_t& v) {
        if (pos_ + 1 > b_.size()) return Fail();
        v = b_[pos_++];
        return true;
    }
    bool U16(uint16_t& v) {
        if (pos_ + 2 > b_.size()) return Fail();
        v = static_cast<uint16_t>(b_[pos_] | (b_[pos_ + 1] << 8));
        pos_ += 2;
        return true;
    }
    bool U32(uint32_t& v) {
        uint16_t lo = 0, hi = 0;
        if (!U16(lo) || !U16(hi)) return false;
        v = static_cast<uint32_t>(lo) | (static_cast<uint32_t>(hi) << 16);
        return true;
    }
    bool I16(int16_t& v) {
        uint16_t u = 0;
        if (!U16(u)) return false;
        v = static_cast<int16_t>(u);
        return true;
    }
    bool Str(std::string& s) {
        uint8_t n = 0;
        if (!U8(n)) return false;
        if (pos_ + n > b_.size()) return Fail();
        s.assign(reinterpret_cast<const char*>(b_.data() + pos_), n);
        pos_ += n;
        return true;
    }
    bool CellBytes(Cell& c) { return U8(c.ch) && U8(c.attr); }
    bool AtEnd() const { return pos_ == b_.size(); }
    size_t Left() const { return b_.size() - pos_; }
    bool failed() const { return failed_; }

private:
    bool Fail() {
        failed_ = true;
        return false;
    }
    std::span<const uint8_t> b_;
    size_t pos_ = 0;
    bool failed_ = false;
};

template <class E>
bool EnumIn(uint8_t v, E last) {
    return v <= static_cast<uint8_t>(last);
}

// ------------------------------------------------------------- payloads
bool Put(Writer& w, const DoorHello& m) {
    w.U16(m.node);
    w.U32(m.pid);
    w.U8(m.online);
    w.U8(m.ansi);
    w.U8(static_cast<uint8_t>(m.link));
    w.U8(m.remoteShell);
    return w.Str(m.caller);
}
bool Put(Writer& w, const Screen& m) {
    if (m.cursorCol >= kCols || m.cursorRow >= kRows) return false;
    w.U8(kCols);
    w.U8(kRows);
    w.U8(m.cursorCol);
    w.U8(m.cursorRow);
    for (const Cell& c : m.cells) w.CellBytes(c);
    return true;
}
bool Put(Writer& w, const Cells& m) {
    if (m.cursorCol >= kCols || m.cursorRow >= kRows || m.runs.size() > kMaxRuns) return false;
    w.U8(m.cursorCol);
    w.U8(m.cursorRow);
    w.U8(static_cast<uint8_t>(m.runs.size()));
    for (const CellRun& r : m.runs) {
        if (r.row >= kRows || r.col >= kCols || r.cells.empty() ||
            r.cells.size() > static_cast<size_t>(kCols - r.col))
            return false;
        w.U8(r.row);
        w.U8(r.col);
        w.U8(static_cast<uint8_t>(r.cells.size()));
        for (const Cell& c : r.cells) w.CellBytes(c);
    }
    return true;
}
bool Put(Writer& w, const Cursor& m) {
    if (m.col >= kCols || m.row >= kRows) return false;
    w.U8(m.col);
    w.U8(m.row);
    return true;
}
bool Put(Writer&, const Beep&) { return true; }
bool Put(Writer& w, const State& m) {
    w.U8(static_cast<uint8_t>(m.activity));
    w.U32(m.since);
    w.I16(m.exitCode);
    w.U8(static_cast<uint8_t>(m.reason));
    return true;
}
bool Put(Writer& w, const Audio& m) {
    if (m.samples.empty() || m.samples.size() > kMaxAudioSamples || m.rate == 0) return false;
    w.U32(m.rate);
    w.U32(m.seq);
    w.U16(static_cast<uint16_t>(m.samples.size()));
    for (int16_t s : m.samples) w.I16(s);
    return true;
}
bool Put(Writer& w, const Key& m) {
    w.U8(static_cast<uint8_t>(m.kind));
    w.U8(m.code);
    return w.Str(m.from);
}
bool Put(Writer&, const RequestFrame&) { return true; }
bool Put(Writer& w, const AudioWanted& m) {
    if (m.on > 1) return false;
    w.U8(m.on);
    return true;
}
bool Put(Writer& w, const DoorNotice& m) {
    if (m.refused > 1) return false;
    w.U8(m.refused);
    return w.Str(m.text);
}
bool Put(Writer& w, const ClientHello& m) {
    w.U8(static_cast<uint8_t>(m.role));
    return w.Str(m.name) && w.Str(m.token);
}
bool Put(Writer&, const ListNodes&) { return true; }
bool Put(Writer& w, const Attach& m) {
    if (m.door >= kMaxDoorsPerNode) return false;
    w.U16(m.node);
    w.U8(m.door);
    return true;
}
bool Put(Writer&, const Detach&) { return true; }
bool Put(Writer& w, const SendKey& m) {
    w.U8(static_cast<uint8_t>(m.kind));
    w.U8(m.code);
    return true;
}
bool Put(Writer& w, const WantAudio& m) {
    if (m.on > 1) return false;
    w.U8(m.on);
    return true;
}
bool Put(Writer& w, const AudioMode& m) {
    w.U8(static_cast<uint8_t>(m.codec));
    return EnumIn(static_cast<uint8_t>(m.codec), AudioCodec::Pcm);
}
bool Put(Writer& w, const Opus& m) {
    if (m.packets.empty() || m.packets.size() > kMaxOpusPackets) return false;
    w.U32(m.rate);
    w.U32(m.seq);
    for (const Bytes& p : m.packets) {
        if (p.empty() || p.size() > 0xFFFF) return false;
        w.U16(static_cast<uint16_t>(p.size()));
        for (uint8_t b : p) w.U8(b);
    }
    return true;
}
bool Put(Writer& w, const Pcm& m) {
    if (m.samples.empty()) return false;
    w.U32(m.rate);
    w.U32(m.seq);
    for (int16_t x : m.samples) w.I16(x);
    return true;
}
bool ValidCallerMessage(const std::string& t) {
    if (t.empty() || t.size() > kMaxCallerMessage) return false;
    for (char c : t)
        if (!PrintableCp437(static_cast<uint8_t>(c))) return false;
    return true;
}
bool Put(Writer& w, const CallerMessage& m) { return ValidCallerMessage(m.text) && w.Str(m.text); }
bool Put(Writer& w, const SendCallerMessage& m) { return !m.text.empty() && w.Str(m.text); }
bool Put(Writer& w, const ListHistory& m) {
    if (m.limit == 0 || m.limit > kMaxHistory) return false;
    w.U32(m.since);
    w.U16(m.limit);
    return true;
}
bool Put(Writer& w, const HistoryEntry& m) {
    w.U16(m.node);
    w.U32(m.start);
    w.U32(m.end);
    w.U8(static_cast<uint8_t>(m.outcome));
    return w.Str(m.caller) && w.Str(m.answeredBy);
}
bool Put(Writer& w, const HistoryEnd& m) {
    if (m.kept > 1) return false;
    w.U16(m.count);
    w.U8(m.kept);
    return true;
}
bool Put(Writer& w, const Welcome& m) {
    w.U8(static_cast<uint8_t>(m.role));
    w.U8(m.remoteShell);
    return w.Str(m.service);
}
bool Put(Writer& w, const Node& m) {
    w.U16(m.node);
    w.U32(m.pid);
    w.U8(m.online);
    w.U8(m.ansi);
    w.U8(static_cast<uint8_t>(m.link));
    w.U8(static_cast<uint8_t>(m.activity));
    w.U32(m.since);
    w.I16(m.exitCode);
    w.U8(static_cast<uint8_t>(m.reason));
    if (m.door >= kMaxDoorsPerNode || !w.Str(m.caller)) return false;
    w.U8(m.door);
    return true;
}
bool Put(Writer& w, const NodeGone& m) {
    if (m.door >= kMaxDoorsPerNode) return false;
    w.U16(m.node);
    w.U8(m.door);
    return true;
}
bool Put(Writer& w, const ListEnd& m) {
    w.U16(m.count);
    return true;
}
bool Put(Writer& w, const Attached& m) {
    if (m.door >= kMaxDoorsPerNode) return false;
    w.U16(m.node);
    w.U8(m.door);
    return true;
}
bool Put(Writer& w, const Detached& m) {
    w.U16(m.node);
    w.U8(static_cast<uint8_t>(m.reason));
    return true;
}
bool Put(Writer& w, const Error& m) {
    w.U8(static_cast<uint8_t>(m.code));
    return w.Str(m.text);
}

// Each Get reads the payload's fields and checks their ranges; the caller
// checks that nothing is left over.
bool Get(Reader& r, DoorHello& m) {
    uint8_t link = 0;
    return r.U16(m.node) && r.U32(m.pid) && r.U8(m.online) && r.U8(m.ansi) && r.U8(link) &&
           EnumIn(link, LinkKind::Listen) && (m.link = static_cast<LinkKind>(link), true) &&
           r.U8(m.remoteShell) && m.remoteShell <= 1 && r.Str(m.caller);
}
bool Get(Reader& r, Screen& m) {
    uint8_t cols = 0, rows = 0;
    if (!r.U8(cols) || !r.U8(rows) || cols != kCols || rows != kRows) return false;
    if (!r.U8(m.cursorCol) || !r.U8(m.cursorRow)) return false;
    if (m.cursorCol >= kCols || m.cursorRow >= kRows) return false;
    for (Cell& c : m.cells)
        if (!r.CellBytes(c)) return false;
    return true;
}
bool Get(Reader& r, Cells& m) {
    uint8_t count = 0;
    if (!r.U8(m.cursorCol) || !r.U8(m.cursorRow) || !r.U8(count)) return false;
    if (m.cursorCol >= kCols || m.cursorRow >= kRows) return false;
    m.runs.clear();
    m.runs.reserve(count);
    for (int i = 0; i < count; ++i) {
        CellRun run;
        uint8_t len = 0;
        if (!r.U8(run.row) || !r.U8(run.col) || !r.U8(len)) return false;
        if (run.row >= kRows || run.col >= kCols || len == 0 || len > kCols - run.col)
            return false;
        if (r.Left() < static_cast<size_t>(len) * 2) return false;
        run.cells.resize(len);
        for (Cell& c : run.cells) r.CellBytes(c);
        m.runs.push_back(std::move(run));
    }
    return true;
}
bool Get(Reader& r, Cursor& m) {
    return r.U8(m.col) && r.U8(m.row) && m.col < kCols && m.row < kRows;
}
bool Get(Reader&, Beep&) { return true; }
bool Get(Reader& r, State& m) {
    uint8_t act = 0, reason = 0;
    if (!r.U8(act) || !EnumIn(act, Activity::Ended)) return false;
    if (!r.U32(m.since) || !r.I16(m.exitCode) || !r.U8(reason)) return false;
    if (!EnumIn(reason, EndReason::Failure) || m.exitCode < -1 || m.exitCode > 255) return false;
    m.activity = static_cast<Activity>(act);
    m.reason = static_cast<EndReason>(reason);
    return true;
}
bool Get(Reader& r, Audio& m) {
    uint16_t n = 0;
    if (!r.U32(m.rate) || !r.U32(m.seq) || !r.U16(n)) return false;
    if (m.rate == 0 || m.rate > 192000 || n == 0 || n > kMaxAudioSamples) return false;
    if (r.Left() < static_cast<size_t>(n) * 2) return false;
    m.samples.resize(n);
    for (int16_t& s : m.samples) r.I16(s);
    return true;
}
bool GetKeyFields(Reader& r, KeyKind& kind, uint8_t& code) {
    uint8_t k = 0;
    if (!r.U8(k) || !EnumIn(k, KeyKind::Break) || !r.U8(code)) return false;
    kind = static_cast<KeyKind>(k);
    return true;
}
bool Get(Reader& r, Key& m) { return GetKeyFields(r, m.kind, m.code) && r.Str(m.from); }
bool Get(Reader&, RequestFrame&) { return true; }
bool Get(Reader& r, AudioWanted& m) { return r.U8(m.on) && m.on <= 1; }
bool Get(Reader& r, DoorNotice& m) { return r.U8(m.refused) && m.refused <= 1 && r.Str(m.text); }
bool Get(Reader& r, ClientHello& m) {
    uint8_t role = 0;
    if (!r.U8(role) || !EnumIn(role, Role::Operator)) return false;
    m.role = static_cast<Role>(role);
    return r.Str(m.name) && r.Str(m.token);
}
bool Get(Reader&, ListNodes&) { return true; }
bool Get(Reader& r, Attach& m) { return r.U16(m.node) && r.U8(m.door) && m.door < kMaxDoorsPerNode; }
bool Get(Reader&, Detach&) { return true; }
bool Get(Reader& r, SendKey& m) { return GetKeyFields(r, m.kind, m.code); }
bool Get(Reader& r, WantAudio& m) { return r.U8(m.on) && m.on <= 1; }
bool Get(Reader& r, AudioMode& m) {
    uint8_t c = 0;
    if (!r.U8(c) || !EnumIn(c, AudioCodec::Pcm)) return false;
    m.codec = static_cast<AudioCodec>(c);
    return true;
}
bool Get(Reader& r, Opus& m) {
    if (!r.U32(m.rate) || !r.U32(m.seq) || r.Left() == 0) return false;
    while (r.Left() > 0) {
        uint16_t n = 0;
        if (m.packets.size() == kMaxOpusPackets || !r.U16(n) || n == 0 || n > r.Left())
            return false;
        Bytes& p = m.packets.emplace_back(n);
        for (uint8_t& b : p) r.U8(b);
    }
    return true;
}
bool Get(Reader& r, Pcm& m) {
    if (!r.U32(m.rate) || !r.U32(m.seq) || r.Left() == 0 || r.Left() % 2 != 0) return false;
    m.samples.resize(r.Left() / 2);
    for (int16_t& x : m.samples) r.I16(x);
    return true;
}
bool Get(Reader& r, CallerMessage& m) { return r.Str(m.text) && ValidCallerMessage(m.text); }
bool Get(Reader& r, SendCallerMessage& m) { return r.Str(m.text) && !m.text.empty(); }
bool Get(Reader& r, ListHistory& m) {
    return r.U32(m.since) && r.U16(m.limit) && m.limit >= 1 && m.limit <= kMaxHistory;
}
bool Get(Reader& r, HistoryEntry& m) {
    uint8_t outcome = 0;
    if (!r.U16(m.node) || !r.U32(m.start) || !r.U32(m.end) || !r.U8(outcome)) return false;
    if (!EnumIn(outcome, EndReason::Failure)) return false;
    m.outcome = static_cast<EndReason>(outcome);
    return r.Str(m.caller) && r.Str(m.answeredBy);
}
bool Get(Reader& r, HistoryEnd& m) { return r.U16(m.count) && r.U8(m.kept) && m.kept <= 1; }
bool Get(Reader& r, Welcome& m) {
    uint8_t role = 0;
    if (!r.U8(role) || !EnumIn(role, Role::Operator)) return false;
    m.role = static_cast<Role>(role);
    return r.U8(m.remoteShell) && m.remoteShell <= 1 && r.Str(m.service);
}
bool Get(Reader& r, Node& m) {
    uint8_t link = 0, act = 0, reason = 0;
    if (!r.U16(m.node) || !r.U32(m.pid) || !r.U8(m.online) || !r.U8(m.ansi) || !r.U8(link) ||
        !r.U8(act) || !r.U32(m.since) || !r.I16(m.exitCode) || !r.U8(reason))
        return false;
    if (!EnumIn(link, LinkKind::Listen) || !EnumIn(act, Activity::Ended) ||
        !EnumIn(reason, EndReason::Failure))
        return false;
    m.link = static_cast<LinkKind>(link);
    m.activity = static_cast<Activity>(act);
    m.reason = static_cast<EndReason>(reason);
    return r.Str(m.caller) && r.U8(m.door) && m.door < kMaxDoorsPerNode;
}
bool Get(Reader& r, NodeGone& m) { return r.U16(m.node) && r.U8(m.door) && m.door < kMaxDoorsPerNode; }
bool Get(Reader& r, ListEnd& m) { return r.U16(m.count); }
bool Get(Reader& r, Attached& m) { return r.U16(m.node) && r.U8(m.door) && m.door < kMaxDoorsPerNode; }
bool Get(Reader& r, Detached& m) {
    uint8_t reason = 0;
    if (!r.U16(m.node) || !r.U8(reason) || !EnumIn(reason, DetachReason::Replaced)) return false;
    m.reason = static_cast<DetachReason>(reason);
    return true;
}
bool Get(Reader& r, Error& m) {
    uint8_t code = 0;
    if (!r.U8(code) || code < 1 || !EnumIn(code, ErrorCode::LoginRequired)) return false;
    m.code = static_cast<ErrorCode>(code);
    return r.Str(m.text);
}

template <class T>
constexpr Type kTypeOf = Type::DoorHello;
#define TARNIX_PROTO_TYPE(T) \
    template <>              \
    constexpr Type kTypeOf<T> = Type::T;
TARNIX_PROTO_TYPE(DoorHello)
TARNIX_PROTO_TYPE(Screen)
TARNIX_PROTO_TYPE(Cells)
TARNIX_PROTO_TYPE(Cursor)
TARNIX_PROTO_TYPE(Beep)
TARNIX_PROTO_TYPE(State)
TARNIX_PROTO_TYPE(Audio)
TARNIX_PROTO_TYPE(Key)
TARNIX_PROTO_TYPE(RequestFrame)
TARNIX_PROTO_TYPE(AudioWanted)
TARNIX_PROTO_TYPE(DoorNotice)
TARNIX_PROTO_TYPE(ClientHello)
TARNIX_PROTO_TYPE(ListNodes)
TARNIX_PROTO_TYPE(Attach)
TARNIX_PROTO_TYPE(Detach)
TARNIX_PROTO_TYPE(SendKey)
TARNIX_PROTO_TYPE(WantAudio)
TARNIX_PROTO_TYPE(Welcome)
TARNIX_PROTO_TYPE(Node)
TARNIX_PROTO_TYPE(NodeGone)
TARNIX_PROTO_TYPE(ListEnd)
TARNIX_PROTO_TYPE(Attached)
TARNIX_PROTO_TYPE(Detached)
TARNIX_PROTO_TYPE(Error)
TARNIX_PROTO_TYPE(AudioMode)
TARNIX_PROTO_TYPE(Opus)
TARNIX_PROTO_TYPE(Pcm)
TARNIX_PROTO_TYPE(CallerMessage)
TARNIX_PROTO_TYPE(SendCallerMessage)
TARNIX_PROTO_TYPE(ListHistory)
TARNIX_PROTO_TYPE(HistoryEntry)
TARNIX_PROTO_TYPE(HistoryEnd)
#undef TARNIX_PROTO_TYPE

template <class T>
DecodeError DecodeAs(std::span<const uint8_t> payload, Message& out) {
    T m{};
    Reader r(payload);
    if (!Get(r, m)) return r.failed() ? DecodeError::BadLength : DecodeError::BadField;
    if (!r.AtEnd()) return DecodeError::BadLength;
    out = std::move(m);
    return DecodeError::None;
}

// Which types each direction carries.
bool Allowed(Type t, Direction d) {
    uint8_t v = static_cast<uint8_t>(t);
    switch (d) {
        case Direction::DoorToService: return v >= 0x01 && v <= 0x07;
        case Direction::ServiceToDoor: return (v >= 0x20 && v <= 0x23) || v == 0x27;
        case Direction::ClientToService: return v >= 0x40 && v <= 0x47;
        case Direction::ServiceToClient:
            return (v >= 0x02 && v <= 0x07) || (v >= 0x60 && v <= 0x68);
        case Direction::BrowserToService: return Allowed(t, Direction::ClientToService) || v == 0x70;
        case Direction::ServiceToBrowser:
            return Allowed(t, Direction::ServiceToClient) || v == 0x71 || v == 0x72;
    }
    return false;
}

}  // namespace

Type TypeOf(const Message& m) {
    return std::visit([](const auto& v) { return kTypeOf<std::decay_t<decltype(v)>>; }, m);
}

bool Encode(const Message& m, Bytes& out) {
    const size_t start = out.size();
    Writer w(out);
    w.U32(0);
    w.U8(kVersion);
    w.U8(static_cast<uint8_t>(TypeOf(m)));
    bool ok = std::visit([&](const auto& v) { return Put(w, v); }, m);
    const size_t size = out.size() - start;
    if (!ok || size > kMaxFrame) {
        out.resize(start);
        return false;
    }
    const uint32_t len = static_cast<uint32_t>(size - kLengthSize);
    for (int i = 0; i < 4; ++i) out[start + static_cast<size_t>(i)] = static_cast<uint8_t>(len >> (8 * i));
    return true;
}

Bytes EncodeOrEmpty(const Message& m) {
    Bytes b;
    Encode(m, b);
    return b;
}

const char* DescribeError(DecodeError e) {
    switch (e) {
        case DecodeError::None: return "no error";
        case DecodeError::Short: return "truncated frame";
        case DecodeError::TooLong: return "frame too long";
        case DecodeError::BadVersion: return "unsupported protocol version";
        case DecodeError::UnknownType: return "unknown message type";
        case DecodeError::WrongDirection: return "message not allowed in this direction";
        case DecodeError::BadLength: return "message length does not match its fields";
        case DecodeError::BadField: return "field out of range";
    }
    return "unknown error";
}

DecodeError Decode(std::span<const uint8_t> bytes, Direction dir, Message& out) {
    if (bytes.size() < kHeaderSize) return DecodeError::Short;
    const uint32_t len = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                         (static_cast<uint32_t>(bytes[2]) << 16) |
                         (static_cast<uint32_t>(bytes[3]) << 24);
    if (len > kMaxFrame - kLengthSize) return DecodeError::TooLong;
    if (len < kHeaderSize - kLengthSize) return DecodeError::BadLength;
    if (bytes.size() < kLengthSize + len) return DecodeError::Short;
    if (bytes.size() > kLengthSize + len) return DecodeError::BadLength;
    if (bytes[4] != kVersion) return DecodeError::BadVersion;
    const Type type = static_cast<Type>(bytes[5]);
    const auto payload = bytes.subspan(kHeaderSize);
    DecodeError e = DecodeError::UnknownType;
    switch (type) {
#define TARNIX_PROTO_CASE(T) \
    case Type::T: e = Allowed(type, dir) ? DecodeAs<T>(payload, out) : DecodeError::WrongDirection; break;
        TARNIX_PROTO_CASE(DoorHello)
        TARNIX_PROTO_CASE(Screen)
        TARNIX_PROTO_CASE(Cells)
        TARNIX_PROTO_CASE(Cursor)
        TARNIX_PROTO_CASE(Beep)
        TARNIX_PROTO_CASE(State)
        TARNIX_PROTO_CASE(Audio)
        TARNIX_PROTO_CASE(Key)
        TARNIX_PROTO_CASE(RequestFrame)
        TARNIX_PROTO_CASE(AudioWanted)
        TARNIX_PROTO_CASE(DoorNotice)
        TARNIX_PROTO_CASE(ClientHello)
        TARNIX_PROTO_CASE(ListNodes)
        TARNIX_PROTO_CASE(Attach)
        TARNIX_PROTO_CASE(Detach)
        TARNIX_PROTO_CASE(SendKey)
        TARNIX_PROTO_CASE(WantAudio)
        TARNIX_PROTO_CASE(Welcome)
        TARNIX_PROTO_CASE(Node)
        TARNIX_PROTO_CASE(NodeGone)
        TARNIX_PROTO_CASE(ListEnd)
        TARNIX_PROTO_CASE(Attached)
        TARNIX_PROTO_CASE(Detached)
        TARNIX_PROTO_CASE(Error)
        TARNIX_PROTO_CASE(AudioMode)
        TARNIX_PROTO_CASE(Opus)
        TARNIX_PROTO_CASE(Pcm)
        TARNIX_PROTO_CASE(CallerMessage)
        TARNIX_PROTO_CASE(SendCallerMessage)
        TARNIX_PROTO_CASE(ListHistory)
        TARNIX_PROTO_CASE(HistoryEntry)
        TARNIX_PROTO_CASE(HistoryEnd)
#undef TARNIX_PROTO_CASE
    }
    return e;
}

void FrameReader::Feed(std::span<const uint8_t> bytes) {
    if (error_ != DecodeError::None) return;
    if (start_ > 0) {
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

bool FrameReader::Next(std::span<const uint8_t>& frame) {
    if (error_ != DecodeError::None) return false;
    const size_t have = buf_.size() - start_;
    if (have < kLengthSize) return false;
    const uint8_t* p = buf_.data() + start_;
    const uint32_t len = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    if (len > kMaxFrame - kLengthSize) {
        error_ = DecodeError::TooLong;
        return false;
    }
    if (len < kHeaderSize - kLengthSize) {
        error_ = DecodeError::BadLength;
        return false;
    }
    if (have < kLengthSize + len) return false;
    frame = std::span<const uint8_t>(p, kLengthSize + len);
    start_ += kLengthSize + len;
    return true;
}

bool Diff(const Screen& old, const Screen& now, Cells& out) {
    // A gap this short between two changed stretches costs less sent as
    // cells than as the header of a new run.
    constexpr int kJoinGap = 2;
    constexpr size_t kFullSize = kHeaderSize + 4 + 2 * kCols * kRows;
    out.cursorCol = now.cursorCol;
    out.cursorRow = now.cursorRow;
    out.runs.clear();
    size_t size = kHeaderSize + 3;
    for (int r = 0; r < kRows; ++r) {
        const Cell* a = &old.cells[static_cast<size_t>(r * kCols)];
        const Cell* b = &now.cells[static_cast<size_t>(r * kCols)];
        int c = 0;
        while (c < kCols) {
            if (a[c] == b[c]) {
                ++c;
                continue;
            }
            int end = c + 1;  // one past the last changed cell of the run
            for (int k = end; k < kCols; ++k) {
                if (!(a[k] == b[k])) {
                    if (k - end > kJoinGap) break;
                    end = k + 1;
                }
            }
            if (out.runs.size() == kMaxRuns) return false;
            CellRun run;
            run.row = static_cast<uint8_t>(r);
            run.col = static_cast<uint8_t>(c);
            run.cells.assign(b + c, b + end);
            size += 3 + 2 * run.cells.size();
            if (size >= kFullSize) return false;
            out.runs.push_back(std::move(run));
            c = end;
        }
    }
    return true;
}

void Apply(Screen& screen, const Cells& cells) {
    for (const CellRun& run : cells.runs) {
        if (run.row >= kRows || run.col >= kCols) continue;
        const size_t room = static_cast<size_t>(kCols - run.col);
        const size_t n = run.cells.size() < room ? run.cells.size() : room;
        for (size_t i = 0; i < n; ++i)
            screen.cells[static_cast<size_t>(run.row * kCols + run.col) + i] = run.cells[i];
    }
    if (cells.cursorCol < kCols && cells.cursorRow < kRows) {
        screen.cursorCol = cells.cursorCol;
        screen.cursorRow = cells.cursorRow;
    }
}

const char* ActivityName(Activity a) {
    const auto n = static_cast<size_t>(a);
    return n < static_cast<size_t>(kActivityCount) ? kActivityNames[n] : "unknown";
}

const char* EndReasonName(EndReason r) {
    const auto n = static_cast<size_t>(r);
    return n < static_cast<size_t>(kEndReasonCount) ? kEndReasonNames[n] : "unknown";
}

const char* LinkKindName(LinkKind k) {
    switch (k) {
        case LinkKind::None: return "local";
        case LinkKind::Serial: return "serial";
        case LinkKind::Fd: return "fd";
        case LinkKind::Stdio: return "stdio";
        case LinkKind::Connect: return "connect";
        case LinkKind::Listen: return "listen";
    }
    return "unknown";
}

const char* RoleName(Role r) { return r == Role::Operator ? "operator" : "viewer"; }

}  // namespace tarnix::proto
