// The console protocol spoken between a door, the console service and the
// sysop's clients (doc/PROTOCOL.md has it byte by byte).
//
// Every message is one frame: a 4-byte little-endian length, then the
// version byte, the type byte and the payload. On a stream socket frames
// follow each other; on a WebSocket each binary message is one frame.
// Decoding never throws and never reads past what it was given: a short,
// oversized or malformed frame is an error the caller acts on (by closing
// that one connection).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnix::proto {

constexpr uint8_t kVersion = 1;
constexpr size_t kLengthSize = 4;
constexpr size_t kHeaderSize = 6;       // length, version, type
constexpr size_t kMaxFrame = 8192;      // a whole frame, header included
constexpr size_t kMaxText = 255;        // every string: one length byte
constexpr int kCols = 80;
constexpr int kRows = 25;
constexpr int kMaxAudioSamples = 2048;  // per audio frame
constexpr int kMaxRuns = 255;           // per changed-cells message
constexpr int kMaxDoorsPerNode = 4;     // doors listed under one node number
constexpr size_t kMaxCallerMessage = 80;  // a quick message to the caller: one screen row
constexpr uint16_t kMaxHistory = 500;    // history entries per ListHistory
constexpr size_t kMaxOpusPackets = 8;    // Opus packets in one Opus message

enum class Type : uint8_t {
    // door -> service
    DoorHello = 0x01,
    Screen = 0x02,
    Cells = 0x03,
    Cursor = 0x04,
    Beep = 0x05,
    State = 0x06,
    Audio = 0x07,
    // service -> door
    Key = 0x20,
    RequestFrame = 0x21,
    AudioWanted = 0x22,
    DoorNotice = 0x27,
    CallerMessage = 0x23,
    // client -> service
    ClientHello = 0x40,
    ListNodes = 0x41,
    Attach = 0x42,
    Detach = 0x43,
    SendKey = 0x44,
    WantAudio = 0x45,
    SendCallerMessage = 0x46,
    ListHistory = 0x47,
    // service -> client (and the door's Screen..Audio, forwarded as sent)
    Welcome = 0x60,
    Node = 0x61,
    NodeGone = 0x62,
    ListEnd = 0x63,
    Attached = 0x64,
    Detached = 0x65,
    Error = 0x66,
    // the web console's own: browser -> service, then service -> browser
    AudioMode = 0x70,
    Opus = 0x71,
    Pcm = 0x72,
    HistoryEntry = 0x67,
    HistoryEnd = 0x68,
};

// Who sends a frame; each side accepts only the types meant for it.
// A browser speaks what a client speaks, and its own audio messages.
enum class Direction : uint8_t {
    DoorToService,
    ServiceToDoor,
    ClientToService,
    ServiceToClient,
    BrowserToService,
    ServiceToBrowser,
};

enum class LinkKind : uint8_t { None = 0, Serial = 1, Fd = 2, Stdio = 3, Connect = 4, Listen = 5 };

enum class Activity : uint8_t {
    Starting = 0,
    Paging = 1,
    Chat = 2,
    Shell = 3,
    MorePrompt = 4,
    Other = 5,
    Ended = 6,
};

enum class EndReason : uint8_t {
    None = 0,
    Answered = 1,      // the sysop's Enter during the page (exit code 55)
    CallerGaveUp = 2,  // the caller's Enter during the page
    NoAnswer = 3,      // the page ran out
    HungUp = 4,        // the sysop's Alt-H
    Idle = 5,          // the idle limit dropped the caller
    CarrierLost = 6,
    Break = 7,         // Ctrl-C, the break key, or SIGINT
    Signal = 8,        // SIGTERM and other ends from outside
    Usage = 9,         // the title screen: bad arguments
    Failure = 10,      // cannot run: no chip, no module, no line, no memory
};

enum class Role : uint8_t { Viewer = 0, Operator = 1 };

enum class KeyKind : uint8_t { Char = 0, Extended = 1, Break = 2 };

enum class ErrorCode : uint8_t {
    BadMessage = 1,
    NotPermitted = 2,
    NoSuchNode = 3,
    KeyRefused = 4,
    NotAttached = 5,
    TooSlow = 6,
    Busy = 7,
    LoginRequired = 8,
};

enum class DetachReason : uint8_t { Asked = 0, NodeGone = 1, Replaced = 2 };

// The sound a browser asks for: none, Opus, or plain PCM at a lower rate.
enum class AudioCodec : uint8_t { Off = 0, Opus = 1, Pcm = 2 };

struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 7;
    bool operator==(const Cell&) const = default;
};

using Bytes = std::vector<uint8_t>;

// ------------------------------------------------------------- messages
struct DoorHello {
    uint16_t node = 0;
    uint32_t pid = 0;
    uint8_t online = 0;
    uint8_t ansi = 0;
    LinkKind link = LinkKind::None;
    uint8_t remoteShell = 0;  // the door itself runs the shell for service keys
    std::string caller;       // empty when not known
    bool operator==(const DoorHello&) const = default;
};
struct Screen {
    uint8_t cursorCol = 0, cursorRow = 0;
    std::array<Cell, kCols * kRows> cells{};
    bool operator==(const Screen&) const = default;
};
struct CellRun {
    uint8_t row = 0, col = 0;
    std::vector<Cell> cells;  // col + size <= kCols
    bool operator==(const CellRun&) const = default;
};
struct Cells {
    uint8_t cursorCol = 0, cursorRow = 0;
    std::vector<CellRun> runs;
    bool operator==(const Cells&) const = default;
};
struct Cursor {
    uint8_t col = 0, row = 0;
    bool operator==(const Cursor&) const = default;
};
struct Beep {
    bool operator==(const Beep&) const = default;
};
struct State {
    Activity activity = Activity::Starting;
    uint32_t since = 0;      // Unix time in seconds the activity began
    int16_t exitCode = -1;   // -1 until the door ended
    EndReason reason = EndReason::None;
    bool operator==(const State&) const = default;
};
struct Audio {
    uint32_t rate = 0;  // samples per second
    uint32_t seq = 0;   // counts frames made, so a gap shows what was dropped
    std::vector<int16_t> samples;  // mono, 1..kMaxAudioSamples
    bool operator==(const Audio&) const = default;
};
struct Key {
    KeyKind kind = KeyKind::Char;
    uint8_t code = 0;
    std::string from = {};  // who sent it, as the service logs them: for the door's log
    bool operator==(const Key&) const = default;
};
struct RequestFrame {
    bool operator==(const RequestFrame&) const = default;
};
// Whether anyone attached to the door's node plays its sound: the door
// renders its music for the service only while this is on.
struct AudioWanted {
    uint8_t on = 0;  // 0 or 1
    bool operator==(const AudioWanted&) const = default;
};
// A line for the door's own log: why the service will not take it
// (refused, then the connection closes), or how it lists it.
struct DoorNotice {
    uint8_t refused = 0;  // 0 or 1
    std::string text;
    bool operator==(const DoorNotice&) const = default;
};
// A quick message for the caller during the page: code page 437, printable
// bytes only (0x20-0x7E, 0x80-0xFF), 1 to kMaxCallerMessage of them.
struct CallerMessage {
    std::string text;
    bool operator==(const CallerMessage&) const = default;
};
struct ClientHello {
    Role role = Role::Viewer;
    std::string name;   // who the user says they are, for the logs
    std::string token;  // a web client's credential; empty on the Unix socket
    bool operator==(const ClientHello&) const = default;
};
struct ListNodes {
    bool operator==(const ListNodes&) const = default;
};
struct Attach {
    uint16_t node = 0;
    uint8_t door = 0;  // which of the node's doors: 0 its first, 1.. the others
    bool operator==(const Attach&) const = default;
};
struct Detach {
    bool operator==(const Detach&) const = default;
};
struct SendKey {
    KeyKind kind = KeyKind::Char;
    uint8_t code = 0;
    bool operator==(const SendKey&) const = default;
};
// The session plays the attached node's sound (1) or not (0, the default).
struct WantAudio {
    uint8_t on = 0;  // 0 or 1
    bool operator==(const WantAudio&) const = default;
};
// An operator's quick message to the caller of the attached node's page,
// as UTF-8; the service makes it code page 437.
struct SendCallerMessage {
    std::string text;
    bool operator==(const SendCallerMessage&) const = default;
};
// The pages that began at or after since (Unix time; 0: all), newest
// first, at most limit (1..kMaxHistory) of them.
struct ListHistory {
    uint32_t since = 0;
    uint16_t limit = 50;
    bool operator==(const ListHistory&) const = default;
};
struct Welcome {
    Role role = Role::Viewer;
    uint8_t remoteShell = 0;
    std::string service;
    bool operator==(const Welcome&) const = default;
};
struct Node {
    uint16_t node = 0;
    uint32_t pid = 0;
    uint8_t online = 0;
    uint8_t ansi = 0;
    LinkKind link = LinkKind::None;
    Activity activity = Activity::Starting;
    uint32_t since = 0;
    int16_t exitCode = -1;
    EndReason reason = EndReason::None;
    std::string caller;
    // 0: the node's door; 1 to kMaxDoorsPerNode - 1: another door that
    // reported the same node number, listed beside it with a mark.
    uint8_t door = 0;
    bool operator==(const Node&) const = default;
};
struct NodeGone {
    uint16_t node = 0;
    uint8_t door = 0;
    bool operator==(const NodeGone&) const = default;
};
struct ListEnd {
    uint16_t count = 0;
    bool operator==(const ListEnd&) const = default;
};
struct Attached {
    uint16_t node = 0;
    uint8_t door = 0;
    bool operator==(const Attached&) const = default;
};
struct Detached {
    uint16_t node = 0;
    DetachReason reason = DetachReason::Asked;
    bool operator==(const Detached&) const = default;
};
struct Error {
    ErrorCode code = ErrorCode::BadMessage;
    std::string text;
    bool operator==(const Error&) const = default;
};

// The web console's audio (doc/WEB.md): the page says which stream it
// wants; the service sends Opus (48 kHz mono, 120 ms packets, two to a
// message, each after its 2-byte length) or 16-bit PCM.
struct AudioMode {
    AudioCodec codec = AudioCodec::Off;
    bool operator==(const AudioMode&) const = default;
};
struct Opus {
    uint32_t rate = 0;
    uint32_t seq = 0;   // the first packet's number, so a gap shows what was dropped
    std::vector<Bytes> packets;  // 1..kMaxOpusPackets Opus packets, in order, none empty
    bool operator==(const Opus&) const = default;
};
struct Pcm {
    uint32_t rate = 0;
    uint32_t seq = 0;
    std::vector<int16_t> samples;  // mono, not empty
    bool operator==(const Pcm&) const = default;
};
// One page the service kept: sent in answer to ListHistory, and to every
// client when a page ends. outcome is how the door ended (None: its
// connection went without saying); answeredBy who answered it, and from
// where, when it was answered.
struct HistoryEntry {
    uint16_t node = 0;
    uint32_t start = 0, end = 0;  // Unix time
    EndReason outcome = EndReason::None;
    std::string caller;      // UTF-8, as the service decoded the door's name
    std::string answeredBy;  // UTF-8
    bool operator==(const HistoryEntry&) const = default;
};
struct HistoryEnd {
    uint16_t count = 0;
    uint8_t kept = 1;  // 0: the service keeps no history (none configured, or the file failed)
    bool operator==(const HistoryEnd&) const = default;
};

using Message = std::variant<DoorHello, Screen, Cells, Cursor, Beep, State, Audio, Key,
                             RequestFrame, AudioWanted, DoorNotice, ClientHello, ListNodes, Attach, Detach,
                             SendKey, WantAudio, Welcome, Node, NodeGone, ListEnd, Attached,
                             Detached, Error, AudioMode, Opus, Pcm, CallerMessage,
                             SendCallerMessage, ListHistory, HistoryEntry, HistoryEnd>;

// A byte of code page 437 a quick message may hold: no control bytes.
constexpr bool PrintableCp437(uint8_t b) { return b >= 0x20 && b != 0x7F; }

Type TypeOf(const Message& m);

// --------------------------------------------------------------- encoding

// Appends one whole frame to out. False (out unchanged) when a field is out
// of its bounds: a string over kMaxText, a run past the row, too many
// samples, a frame over kMaxFrame.
bool Encode(const Message& m, Bytes& out);
Bytes EncodeOrEmpty(const Message& m);

// --------------------------------------------------------------- decoding
enum class DecodeError : uint8_t {
    None,
    Short,        // fewer bytes than the frame says
    TooLong,      // length over kMaxFrame
    BadVersion,
    UnknownType,
    WrongDirection,
    BadLength,    // payload longer or shorter than its fields
    BadField,     // a value out of range
};
const char* DescribeError(DecodeError e);

// Decodes exactly one frame that fills the whole of bytes.
DecodeError Decode(std::span<const uint8_t> bytes, Direction dir, Message& out);

// The frames of a byte stream: Feed what was read, then Next until it says
// no frame is complete. A length over kMaxFrame is reported at once, before
// the payload arrives; after any error the stream is unusable.
class FrameReader {
public:
    // Room a reader needs at most: one whole frame.
    void Feed(std::span<const uint8_t> bytes);
    // A whole frame, or false: error() says why (None: wait for more).
    bool Next(std::span<const uint8_t>& frame);
    DecodeError error() const { return error_; }
    size_t Buffered() const { return buf_.size() - start_; }

private:
    Bytes buf_;
    size_t start_ = 0;
    DecodeError error_ = DecodeError::None;
};

// The runs of cells that turn old into now, and now's cursor. False when
// they would take more bytes than a full Screen: send that instead.
bool Diff(const Screen& old, const Screen& now, Cells& out);
// Applies changed cells and their cursor to a screen.
void Apply(Screen& screen, const Cells& cells);

// The names of activities and end reasons, for logs, the event command,
// the client's list and the web page (web/protocol.js holds the same lists,
// checked against these by the golden frames test). Indexed by value.
inline constexpr int kActivityCount = 7;
inline constexpr const char* kActivityNames[kActivityCount] = {
    "starting", "paging", "chat", "shell", "more prompt", "busy", "ended"};
inline constexpr int kEndReasonCount = 11;
inline constexpr const char* kEndReasonNames[kEndReasonCount] = {
    "none",         "answered", "caller gave up", "no answer", "hung up", "idle",
    "carrier lost", "break",    "signal",         "usage",     "failure"};
static_assert(static_cast<int>(Activity::Ended) + 1 == kActivityCount);
static_assert(static_cast<int>(EndReason::Failure) + 1 == kEndReasonCount);

// Names for logs and the client's list.
const char* ActivityName(Activity a);
const char* EndReasonName(EndReason r);
const char* LinkKindName(LinkKind k);
const char* RoleName(Role r);

}  // namespace tarnix::proto
