#include "service/hub.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include "host/cp437.h"
#include "service/caller_message.h"
#include "service/history.h"
#include "service/log.h"

namespace tarnix::service {

namespace {

constexpr uint8_t kScanAltC = 0x2E;
constexpr uint8_t kScanAltH = 0x23;
constexpr uint8_t kScanAltJ = 0x24;

uint32_t SystemNow() { return static_cast<uint32_t>(std::time(nullptr)); }

// A door's string (code page 437) as the UTF-8 that clients and the log
// take, cut at a whole character to fit one protocol string.
std::string FromCp437(const std::string& s) {
    char out[proto::kMaxText + 1];
    const size_t n = Cp437ToUtf8(s.data(), s.size(), out, sizeof out);
    return std::string(out, n);
}

// Who sent a key, cut at a whole character to fit one protocol string.
std::string SenderForDoor(const std::string& who) {
    if (who.size() <= proto::kMaxText) return who;
    size_t n = proto::kMaxText;
    while (n > 0 && (static_cast<uint8_t>(who[n]) & 0xC0) == 0x80) --n;
    return who.substr(0, n);
}

}  // namespace

std::string KeyNameForLog(proto::KeyKind kind, uint8_t code, proto::Activity during) {
    switch (kind) {
        case proto::KeyKind::Break: return "Break";
        case proto::KeyKind::Char:
            if (code == 3) return "Ctrl-C";
            if (code == 13 && during == proto::Activity::Paging) return "Enter";
            return "";
        case proto::KeyKind::Extended:
            if (code == kScanAltC) return "Alt-C";
            if (code == kScanAltH) return "Alt-H";
            if (code == kScanAltJ) return "Alt-J";
            return "";
    }
    return "";
}

Hub::Hub(HubSettings settings, Clock now) : settings_(std::move(settings)), now_(std::move(now)) {
    if (!now_) now_ = SystemNow;
}

Hub::NodeRecord* Hub::FindDoor(DoorPeer& door) {
    for (auto& [node, rec] : nodes_)
        if (rec.door == &door) return &rec;
    return nullptr;
}

std::string Hub::NodeName(const NodeRecord& n) {
    std::string name = "node " + std::to_string(n.hello.node);
    if (n.index > 0) name += " (door " + std::to_string(n.index + 1) + ")";
    return name;
}

proto::Node Hub::NodeInfo(const NodeRecord& n) const {
    proto::Node m;
    m.node = n.hello.node;
    m.pid = n.hello.pid;
    m.online = n.hello.online;
    m.ansi = n.hello.ansi;
    m.link = n.hello.link;
    m.activity = n.state.activity;
    m.since = n.state.since;
    m.exitCode = n.state.exitCode;
    m.reason = n.state.reason;
    m.caller = n.hello.caller;
    m.door = n.index;
    return m;
}

void Hub::Broadcast(const SharedFrame& f) {
    // A session may close itself while delivering: walk a copy.
    std::vector<ClientSession*> all(sessions_.begin(), sessions_.end());
    for (ClientSession* s : all)
        if (sessions_.count(s)) s->Deliver(f, Delivery::Control);
}

bool Hub::DoorJoined(DoorPeer& door, const proto::DoorHello& hello) {
    // A second door on a node number (a BBS that gives two lines one node,
    // a door started by hand) is listed beside the first, so its page is
    // seen all the same.
    int index = -1;
    const NodeRecord* first = nullptr;
    for (int i = 0; i < proto::kMaxDoorsPerNode; ++i) {
        auto it = nodes_.find(KeyOf(hello.node, static_cast<uint8_t>(i)));
        if (it == nodes_.end()) {
            if (index < 0) index = i;
        } else if (!first) {
            first = &it->second;
        }
    }
    if (index < 0) {
        if (refusals_.First(hello.pid))
            Log("door refused: node %u already has %d doors (%s)", hello.node,
                proto::kMaxDoorsPerNode, door.Who().c_str());
        door.SendToDoor(MakeFrame(proto::DoorNotice{
            1, "node " + std::to_string(hello.node) + " already has " +
                   std::to_string(proto::kMaxDoorsPerNode) + " doors"}));
        return false;
    }
    const uint32_t key = KeyOf(hello.node, static_cast<uint8_t>(index));
    NodeRecord& n = nodes_[key];
    n.door = &door;
    n.index = static_cast<uint8_t>(index);
    n.hello = hello;
    // The one place the caller's name is decoded: the log, the node lists
    // and the web page all take it from here.
    n.hello.caller = FromCp437(hello.caller);
    n.state.since = now_();
    const std::string shared =
        first ? "; node " + std::to_string(hello.node) + " also has pid " +
                    std::to_string(first->hello.pid) + ", both are listed"
              : "";
    Log("door joined: %s, pid %u, %s, %s, caller \"%s\" (%s)%s", NodeName(n).c_str(), hello.pid,
        hello.online ? "online" : "local", proto::LinkKindName(hello.link),
        Printable(n.hello.caller).c_str(), door.Who().c_str(), shared.c_str());
    if (first) {
        door.SendToDoor(MakeFrame(proto::DoorNotice{
            0, "node " + std::to_string(hello.node) + " is taken by another door (pid " +
                   std::to_string(first->hello.pid) + "); this one is listed beside it as door " +
                   std::to_string(index + 1)}));
    }
    Broadcast(MakeFrame(NodeInfo(n)));
    // Nobody can be attached yet: the door starts silent, and says so.
    door.SendToDoor(MakeFrame(proto::AudioWanted{0}));
    return true;
}

void Hub::DoorMessage(DoorPeer& door, const proto::Message& m, const SharedFrame& raw) {
    NodeRecord* n = FindDoor(door);
    if (!n) return;
    auto toViewers = [&](Delivery kind) {
        // A delivery may make a session leave: walk a copy, skipping those gone.
        const std::vector<ClientSession*> viewers = n->viewers;
        for (ClientSession* s : viewers)
            if (std::ranges::find(n->viewers, s) != n->viewers.end()) s->Deliver(raw, kind);
    };
    if (auto* screen = std::get_if<proto::Screen>(&m)) {
        n->screen = *screen;
        n->haveScreen = true;
        toViewers(Delivery::Screen);
    } else if (auto* cells = std::get_if<proto::Cells>(&m)) {
        // Changed cells only mean something on top of a full screen.
        if (!n->haveScreen) return;
        proto::Apply(n->screen, *cells);
        toViewers(Delivery::Screen);
    } else if (auto* cursor = std::get_if<proto::Cursor>(&m)) {
        n->screen.cursorCol = cursor->col;
        n->screen.cursorRow = cursor->row;
        toViewers(Delivery::Screen);
    } else if (std::holds_alternative<proto::Beep>(m)) {
        toViewers(Delivery::Screen);
    } else if (std::holds_alternative<proto::Audio>(m)) {
        toViewers(Delivery::Audio);
    } else if (auto* state = std::get_if<proto::State>(&m)) {
        const proto::Activity before = n->state.activity;
        n->state = *state;
        const std::string node = NodeName(*n);
        if (state->activity == proto::Activity::Paging && n->pageStart == 0 &&
            before != proto::Activity::Ended)
            n->pageStart = state->since ? state->since : now_();
        if (state->activity == proto::Activity::Ended) {
            Log("%s ended with exit code %d (%s)", node.c_str(), state->exitCode,
                proto::EndReasonName(state->reason));
            // 55: the sysop's Enter in the page (with --answer=chat, after
            // the chat it opened).
            if (state->exitCode == 55)
                Log("page on %s answered by %s", node.c_str(),
                    n->lastKeyFrom.empty() ? "the local keyboard" : n->lastKeyFrom.c_str());
            if (n->pageStart) PageEnded(*n, state->exitCode == 55 ? proto::EndReason::Answered
                                                                  : state->reason);
        } else if (state->activity != before && state->activity == proto::Activity::Paging &&
                   before == proto::Activity::Starting) {
            Log("page began on %s, caller \"%s\"", node.c_str(), Printable(n->hello.caller).c_str());
        } else if (state->activity != before) {
            Log("%s: %s", node.c_str(), proto::ActivityName(state->activity));
        }
        toViewers(Delivery::Control);
        Broadcast(MakeFrame(NodeInfo(*n)));
    }
}

void Hub::DoorLeft(DoorPeer& door) {
    for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
        if (it->second.door != &door) continue;
        const uint16_t node = it->second.hello.node;
        const uint8_t index = it->second.index;
        const std::string name = NodeName(it->second);
        // A door gone in the middle of its page, without saying how it ended.
        if (it->second.pageStart && !stopping_) PageEnded(it->second, proto::EndReason::None);
        const std::vector<ClientSession*> viewers = it->second.viewers;
        const auto detached = MakeFrame(proto::Detached{node, proto::DetachReason::NodeGone});
        for (ClientSession* s : viewers) {
            s->attachedNode = -1;
            s->Deliver(detached, Delivery::Control);
        }
        nodes_.erase(it);
        Log("door left: %s", name.c_str());
        Broadcast(MakeFrame(proto::NodeGone{node, index}));
        return;
    }
}

void Hub::ClientJoined(ClientSession& s, proto::Role role) {
    s.role = role;
    s.loggedIn = true;
    sessions_.insert(&s);
    Log("client logged in: %s as %s", s.Who().c_str(), proto::RoleName(role));
    proto::Welcome w;
    w.role = role;
    w.remoteShell = settings_.remoteShell ? 1 : 0;
    w.service = settings_.serviceName;
    s.Deliver(MakeFrame(w), Delivery::Control);
}

void Hub::ClientLeft(ClientSession& s) {
    if (s.attachedNode >= 0) {
        const int node = s.attachedNode;
        auto it = nodes_.find(static_cast<uint32_t>(node));
        if (it != nodes_.end()) std::erase(it->second.viewers, &s);
        s.attachedNode = -1;
        UpdateAudioWanted(node);
    }
    if (sessions_.erase(&s)) Log("client left: %s", s.Who().c_str());
}

void Hub::SendError(ClientSession& s, proto::ErrorCode code, const std::string& text) {
    s.Deliver(MakeFrame(proto::Error{code, text}), Delivery::Control);
}

void Hub::ClientMessage(ClientSession& s, const proto::Message& m) {
    if (!sessions_.count(&s)) {
        SendError(s, proto::ErrorCode::LoginRequired, "log in first");
        return;
    }
    if (std::holds_alternative<proto::ListNodes>(m)) {
        for (const auto& [node, rec] : nodes_) s.Deliver(MakeFrame(NodeInfo(rec)), Delivery::Control);
        s.Deliver(MakeFrame(proto::ListEnd{static_cast<uint16_t>(nodes_.size())}),
                  Delivery::Control);
    } else if (auto* a = std::get_if<proto::Attach>(&m)) {
        Attach(s, a->node, a->door);
    } else if (std::holds_alternative<proto::Detach>(m)) {
        if (s.attachedNode < 0)
            SendError(s, proto::ErrorCode::NotAttached, "not attached");
        else
            Detach(s, proto::DetachReason::Asked);
    } else if (auto* k = std::get_if<proto::SendKey>(&m)) {
        SendKey(s, *k);
    } else if (auto* w = std::get_if<proto::WantAudio>(&m)) {
        s.wantsAudio = w->on != 0;
        UpdateAudioWanted(s.attachedNode);
    } else if (auto* cm = std::get_if<proto::SendCallerMessage>(&m)) {
        SendCallerMessage(s, *cm);
    } else if (auto* lh = std::get_if<proto::ListHistory>(&m)) {
        ListHistory(s, *lh);
    } else if (std::holds_alternative<proto::ClientHello>(m)) {
        SendError(s, proto::ErrorCode::BadMessage, "already logged in");
    }
}

void Hub::SendFullScreen(ClientSession& s, NodeRecord& n) {
    if (n.haveScreen)
        s.Deliver(MakeFrame(n.screen), Delivery::Screen);
    else if (n.door)
        n.door->SendToDoor(MakeFrame(proto::RequestFrame{}));
}

void Hub::Attach(ClientSession& s, uint16_t node, uint8_t index) {
    const uint32_t key = KeyOf(node, index);
    auto it = nodes_.find(key);
    if (it == nodes_.end()) {
        SendError(s, proto::ErrorCode::NoSuchNode,
                  "no door on node " + std::to_string(node) +
                      (index ? " (door " + std::to_string(index + 1) + ")" : ""));
        return;
    }
    if (s.attachedNode >= 0) Detach(s, proto::DetachReason::Replaced);
    NodeRecord& n = it->second;
    n.viewers.push_back(&s);  // a session attached elsewhere was detached above
    s.attachedNode = static_cast<int>(key);
    Log("%s attached to %s", s.Who().c_str(), NodeName(n).c_str());
    s.Deliver(MakeFrame(proto::Attached{node, index}), Delivery::Control);
    s.Deliver(MakeFrame(n.state), Delivery::Control);
    SendFullScreen(s, n);
    UpdateAudioWanted(static_cast<int>(key));
}

void Hub::Detach(ClientSession& s, proto::DetachReason why) {
    const int key = s.attachedNode;
    const uint16_t node = static_cast<uint16_t>(key >> 8);
    auto it = nodes_.find(static_cast<uint32_t>(key));
    std::string name = "node " + std::to_string(node);
    if (it != nodes_.end()) {
        std::erase(it->second.viewers, &s);
        name = NodeName(it->second);
    }
    s.attachedNode = -1;
    Log("%s detached from %s", s.Who().c_str(), name.c_str());
    s.Deliver(MakeFrame(proto::Detached{node, why}), Delivery::Control);
    UpdateAudioWanted(key);
}

void Hub::UpdateAudioWanted(int key) {
    if (key < 0) return;
    auto it = nodes_.find(static_cast<uint32_t>(key));
    if (it == nodes_.end() || !it->second.door) return;
    NodeRecord& n = it->second;
    bool wanted = false;
    for (const ClientSession* v : n.viewers) wanted = wanted || v->wantsAudio;
    if (wanted == n.audioWanted) return;
    n.audioWanted = wanted;
    Log("%s: sound %s", NodeName(n).c_str(), wanted ? "on" : "off");
    n.door->SendToDoor(MakeFrame(proto::AudioWanted{static_cast<uint8_t>(wanted ? 1 : 0)}));
}

Hub::NodeRecord* Hub::OperatorTarget(ClientSession& s, const char* thing, const char* things) {
    if (s.role != proto::Role::Operator) {
        Log("refused a %s from %s: a viewer cannot send %s", thing, s.Who().c_str(), things);
        SendError(s, proto::ErrorCode::NotPermitted, std::string("a viewer cannot send ") + things);
        return nullptr;
    }
    auto it = s.attachedNode >= 0 ? nodes_.find(static_cast<uint32_t>(s.attachedNode)) : nodes_.end();
    if (it == nodes_.end()) {
        SendError(s, proto::ErrorCode::NotAttached, "attach to a node first");
        return nullptr;
    }
    return &it->second;
}

void Hub::SendKey(ClientSession& s, const proto::SendKey& k) {
    NodeRecord* target = OperatorTarget(s, "key", "keys");
    if (!target) return;
    NodeRecord& n = *target;
    const std::string node = NodeName(n);
    const std::string name = KeyNameForLog(k.kind, k.code, n.state.activity);
    // On a PC keyboard a 0 starts an extended key: the door would read the
    // next character as its scan code (a 0 then '$' would be Alt-J).
    if (k.kind == proto::KeyKind::Char && k.code == 0) {
        Log("refused key Char 0 to %s from %s: it would start an extended key", node.c_str(),
            s.Who().c_str());
        SendError(s, proto::ErrorCode::KeyRefused, "Char 0 refused: it would start an extended key");
        return;
    }
    if (k.kind == proto::KeyKind::Extended && k.code == kScanAltJ && !settings_.remoteShell) {
        Log("refused Alt-J (shell) to %s from %s: remote_shell is off", node.c_str(),
            s.Who().c_str());
        SendError(s, proto::ErrorCode::KeyRefused, "Alt-J refused: remote shell is off");
        return;
    }
    if (!name.empty()) Log("key %s to %s from %s", name.c_str(), node.c_str(), s.Who().c_str());
    if (name == "Enter") n.lastKeyFrom = s.Who();
    n.door->SendToDoor(MakeFrame(proto::Key{k.kind, k.code, SenderForDoor(s.Who())}));
}

void Hub::SendCallerMessage(ClientSession& s, const proto::SendCallerMessage& m) {
    NodeRecord* target = OperatorTarget(s, "message", "messages");
    if (!target) return;
    NodeRecord& n = *target;
    const std::string node = NodeName(n);
    if (n.state.activity != proto::Activity::Paging) {
        SendError(s, proto::ErrorCode::NotPermitted, "a quick message goes only to a paging caller");
        return;
    }
    std::string text;
    switch (ToCallerMessage(m.text, text)) {
        case CallerTextError::None: break;
        case CallerTextError::Empty:
            SendError(s, proto::ErrorCode::BadMessage, "the message is empty");
            return;
        case CallerTextError::BadUtf8:
            SendError(s, proto::ErrorCode::BadMessage, "the message is not UTF-8");
            return;
        case CallerTextError::Control:
            Log("refused a message with control characters to %s from %s", node.c_str(),
                s.Who().c_str());
            SendError(s, proto::ErrorCode::BadMessage, "only printable text goes to the caller");
            return;
    }
    Log("message to the caller on %s from %s: \"%s\"", node.c_str(), s.Who().c_str(),
        Printable(text).c_str());
    n.door->SendToDoor(MakeFrame(proto::CallerMessage{text}));
}

void Hub::ListHistory(ClientSession& s, const proto::ListHistory& m) {
    uint16_t count = 0;
    if (history_ && history_->Ok()) {
        for (const proto::HistoryEntry& e : history_->Since(m.since, m.limit)) {
            s.Deliver(MakeFrame(e), Delivery::Control);
            ++count;
        }
    }
    s.Deliver(MakeFrame(proto::HistoryEnd{count, static_cast<uint8_t>(history_ && history_->Ok())}),
              Delivery::Control);
}

void Hub::PageEnded(NodeRecord& n, proto::EndReason outcome) {
    proto::HistoryEntry e;
    e.node = n.hello.node;
    e.start = n.pageStart;
    e.end = now_();
    e.outcome = outcome;
    e.caller = n.hello.caller;
    if (outcome == proto::EndReason::Answered)
        e.answeredBy = n.lastKeyFrom.empty() ? "the local keyboard" : n.lastKeyFrom;
    if (e.answeredBy.size() > proto::kMaxText) e.answeredBy.resize(proto::kMaxText);
    n.pageStart = 0;
    if (history_) history_->Add(e);
    Broadcast(MakeFrame(e));
}

void Hub::Resync(ClientSession& s) {
    if (s.attachedNode < 0) return;
    auto it = nodes_.find(static_cast<uint32_t>(s.attachedNode));
    if (it != nodes_.end()) SendFullScreen(s, it->second);
}

}  // namespace tarnix::service
