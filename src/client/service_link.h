// The client's connection to tarnixd's client socket: blocking connect,
// frames sent whole, frames received through a poll loop the caller runs.
#pragma once

#include <string>
#include <vector>

#include "protocol/protocol.h"

namespace tarnix::client {

class ServiceLink {
public:
    ServiceLink() = default;
    ~ServiceLink();
    ServiceLink(const ServiceLink&) = delete;
    ServiceLink& operator=(const ServiceLink&) = delete;

    // Connects and logs in; false with a one-line reason.
    bool Connect(const std::string& path, proto::Role role, const std::string& name,
                 std::string& error);
    bool Send(const proto::Message& m);
    // Reads what is there (waiting up to timeoutMs, -1 for ever, for the
    // first bytes) and decodes every whole frame into out. False when the
    // service closed or sent something malformed (error says which).
    bool Receive(int timeoutMs, std::vector<proto::Message>& out, std::string& error);
    int Fd() const { return fd_; }
    const proto::Welcome& welcome() const { return welcome_; }

private:
    bool ReadSome(std::vector<proto::Message>& out, std::string& error);
    int fd_ = -1;
    proto::FrameReader reader_;
    proto::Welcome welcome_;
    std::vector<proto::Message> early_;  // frames that came with the welcome
};

// One line of --list: node, state, since (local time), caller.
std::string FormatNodeLine(const proto::Node& n);
// UTF-8 text as code page 437 bytes, for a screen of cells: each character
// as its glyph's byte, '?' for one code page 437 does not have.
std::string ToCp437(const std::string& utf8);

// One line of --history: start (local time), node, how long, outcome and
// who answered, caller (code page 437 shown as UTF-8).
std::string FormatHistoryLine(const proto::HistoryEntry& e);

// --since=: "YYYY-MM-DD", "YYYY-MM-DD HH:MM" (local time), or a span back
// from now ("90m", "12h", "7d"); false for anything else.
bool ParseSince(const std::string& text, uint32_t now, uint32_t& since);

// Code page 437 bytes as UTF-8, control bytes as '?'.
std::string Cp437ToUtf8(const std::string& text);

}  // namespace tarnix::client
