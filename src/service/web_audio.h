// The page's music for browsers: the door's PCM frames resampled and
// encoded as Opus (48 kHz mono), or as plain 16-bit PCM at a
// lower rate for browsers without an Opus decoder. The messages are the
// web console's own (protocol.h, doc/WEB.md).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "protocol/protocol.h"
#include "service/session.h"

struct OpusEncoder;

namespace tarnix::service {

// The stream a browser asked for (the protocol's AudioMode message).
using WebAudioMode = proto::AudioCodec;

constexpr uint32_t kOpusRate = 48000;
constexpr uint32_t kPcmRate = 16000;
// Both streams go out in packets of 120 ms, the longest packet Opus makes.
// Each message is one WebSocket send to each listener, and those sends, not
// the encoding, are what a listener costs the service: long packets, and few
// messages, are worth their delay on music that nobody plays along to.
// Opus goes two packets to a message (about 1 KB every 240 ms); PCM's
// 120 ms are 3.8 KB already, one to a message.
constexpr int kWebPacketMs = 120;
constexpr int kOpusFrameSamples = kOpusRate / 1000 * kWebPacketMs;
constexpr size_t kOpusPacketsPerMessage = 2;
constexpr int kPcmPacketSamples = kPcmRate / 1000 * kWebPacketMs;

// An audio stream in one mode. Feed the door's frames; each call appends the
// whole web frames that are ready to out.
class WebAudioEncoder {
public:
    explicit WebAudioEncoder(WebAudioMode mode);
    ~WebAudioEncoder();
    WebAudioEncoder(const WebAudioEncoder&) = delete;
    WebAudioEncoder& operator=(const WebAudioEncoder&) = delete;

    bool ok() const { return ok_; }
    WebAudioMode mode() const { return mode_; }
    void Feed(const proto::Audio& in, std::vector<proto::Bytes>& out);

private:
    void Resample(const proto::Audio& in, uint32_t toRate);
    void EmitOpus(std::vector<proto::Bytes>& out);
    void EmitPcm(std::vector<proto::Bytes>& out);

    WebAudioMode mode_;
    bool ok_ = false;
    ::OpusEncoder* opus_ = nullptr;
    double phase_ = 0.0;       // position in the input between calls
    int16_t last_ = 0;         // the last input sample, for interpolation
    uint32_t nextSeq_ = 0;     // the door frame expected next
    uint32_t outSeq_ = 0;      // packets made
    std::vector<proto::Bytes> opusBatch_;  // Opus packets for the next message
    std::vector<int16_t> pending_;  // resampled, not yet sent
};

// One node's music in one mode, shared by every browser listening to it:
// each door frame is encoded once, by the first listener it reaches, and the
// packets go to all of them. Opus costs the same for sixteen listeners as
// for one.
class WebAudioStream {
public:
    WebAudioStream(int node, WebAudioMode mode) : node_(node), encoder_(mode) {}
    int node() const { return node_; }
    WebAudioMode mode() const { return encoder_.mode(); }
    bool ok() const { return encoder_.ok(); }
    // The web frames made of this door frame (the hub hands every listener
    // the same frame object, so a frame already seen is not encoded again).
    const std::vector<SharedFrame>& Packets(const SharedFrame& frame);

private:
    int node_;
    WebAudioEncoder encoder_;
    SharedFrame last_;  // held, so its address cannot be reused meanwhile
    std::vector<SharedFrame> packets_;
};

// The streams now in use, one per node and mode, each alive while a
// browser holds it.
class WebAudioStreams {
public:
    std::shared_ptr<WebAudioStream> For(int node, WebAudioMode mode);

private:
    std::vector<std::weak_ptr<WebAudioStream>> streams_;
};

}  // namespace tarnix::service
