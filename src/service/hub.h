// The hub: every door that reported in, every logged-in client session,
// and what flows between them. Doors' screens, audio and state fan out to
// the sessions attached to them; node changes go to every session; keys
// from operators go to the door they are attached to, after the checks.
// A door renders its music only while a session attached to its node wants
// the sound: the hub tells it (AudioWanted) when that changes.
// Front ends (door sockets, client sockets, WebSockets) feed it decoded
// messages; it never blocks and never touches a socket itself.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "protocol/protocol.h"
#include "service/log.h"
#include "service/session.h"

namespace tarnix::service {

class PageHistory;

// What the hub needs of a door's connection.
class DoorPeer {
public:
    virtual ~DoorPeer() = default;
    virtual void SendToDoor(const SharedFrame& frame) = 0;
    virtual void Close(const std::string& reason) = 0;
    virtual std::string Who() const = 0;
};

struct HubSettings {
    bool remoteShell = false;  // Alt-J from a remote console reaches the door
    std::string serviceName = "tarnixd 1";
};

class Hub {
public:
    using Clock = std::function<uint32_t()>;  // Unix time in seconds
    explicit Hub(HubSettings settings, Clock now = nullptr);

    // ---- doors
    // A door said hello. A node number another door already reports is
    // shared: the newcomer is listed beside it with a mark (Node.door), up
    // to kMaxDoorsPerNode doors; false (told to the door, logged once per
    // pid) beyond that.
    bool DoorJoined(DoorPeer& door, const proto::DoorHello& hello);
    // Any later message of a joined door, with its frame as received.
    void DoorMessage(DoorPeer& door, const proto::Message& m, const SharedFrame& raw);
    void DoorLeft(DoorPeer& door);

    // ---- client sessions
    // A session whose credentials the front end has checked logs in.
    void ClientJoined(ClientSession& s, proto::Role role);
    void ClientMessage(ClientSession& s, const proto::Message& m);
    void ClientLeft(ClientSession& s);
    // A session that dropped screen frames has drained its queue.
    void Resync(ClientSession& s);

    // Where ended pages are kept; nullptr (the default): no history.
    void SetHistory(PageHistory* history) { history_ = history; }
    // The service is going: doors that leave now have not ended their
    // pages (they come back to the next run, which keeps them).
    void Stopping() { stopping_ = true; }

    size_t DoorCount() const { return nodes_.size(); }
    size_t SessionCount() const { return sessions_.size(); }
    const HubSettings& settings() const { return settings_; }

private:
    // A node's doors are keyed node << 8 | index (so each node's doors are
    // listed together): index 0 the node's first door, 1.. the ones that
    // reported the same number after it.
    static uint32_t KeyOf(uint16_t node, uint8_t index) {
        return (static_cast<uint32_t>(node) << 8) | index;
    }
    struct NodeRecord {
        DoorPeer* door = nullptr;
        uint8_t index = 0;  // Node.door
        proto::DoorHello hello;
        proto::State state;
        proto::Screen screen;
        bool haveScreen = false;
        std::vector<ClientSession*> viewers;  // attached, each once; few, walked 50 times a second
        std::string lastKeyFrom;  // who last sent Enter during the page
        bool audioWanted = false;  // what the door was last told
        uint32_t pageStart = 0;    // the running page's start; 0: none
    };

    NodeRecord* FindDoor(DoorPeer& door);
    proto::Node NodeInfo(const NodeRecord& n) const;
    void Broadcast(const SharedFrame& f);
    void SendError(ClientSession& s, proto::ErrorCode code, const std::string& text);
    void Attach(ClientSession& s, uint16_t node, uint8_t index);
    void Detach(ClientSession& s, proto::DetachReason why);
    // The node an operator's key or message goes to; nullptr, with the
    // client told why (a viewer, nothing attached), otherwise.
    NodeRecord* OperatorTarget(ClientSession& s, const char* thing, const char* things);
    void SendKey(ClientSession& s, const proto::SendKey& k);
    void SendFullScreen(ClientSession& s, NodeRecord& n);
    void SendCallerMessage(ClientSession& s, const proto::SendCallerMessage& m);
    void ListHistory(ClientSession& s, const proto::ListHistory& m);
    // The node's running page ended: kept, and told to every session.
    void PageEnded(NodeRecord& n, proto::EndReason outcome);
    // Tells the node's door when whether any viewer wants sound has changed.
    void UpdateAudioWanted(int key);
    // "node 3", or "node 3 (door 2)" for a door listed beside the first.
    static std::string NodeName(const NodeRecord& n);

    HubSettings settings_;
    Clock now_;
    std::map<uint32_t, NodeRecord> nodes_;  // by KeyOf
    std::set<ClientSession*> sessions_;  // logged in
    OncePerPid refusals_;  // doors refused for a full node, logged once each
    PageHistory* history_ = nullptr;
    bool stopping_ = false;
};

// The name of a key for the log ("Enter", "Alt-C", "Ctrl-C", "F1"); empty
// for an ordinary key nobody needs to see logged.
std::string KeyNameForLog(proto::KeyKind kind, uint8_t code, proto::Activity during);

}  // namespace tarnix::service
