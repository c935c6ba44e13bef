#include "service/web_audio.h"

#include <opus/opus.h>

#include <algorithm>

namespace tarnix::service {

WebAudioEncoder::WebAudioEncoder(WebAudioMode mode) : mode_(mode) {
    if (mode_ == WebAudioMode::Opus) {
        int err = 0;
        opus_ = opus_encoder_create(kOpusRate, 1, OPUS_APPLICATION_AUDIO, &err);
        if (err != OPUS_OK || !opus_) return;
        opus_encoder_ctl(opus_, OPUS_SET_BITRATE(32000));
        opus_encoder_ctl(opus_, OPUS_SET_COMPLEXITY(5));
    }
    ok_ = mode_ != WebAudioMode::Off;
}

WebAudioEncoder::~WebAudioEncoder() {
    if (opus_) opus_encoder_destroy(opus_);
}

void WebAudioEncoder::Resample(const proto::Audio& in, uint32_t toRate) {
    if (in.rate == 0 || in.samples.empty()) return;
    if (in.seq != nextSeq_) phase_ = 0.0;  // frames were dropped: start afresh
    nextSeq_ = in.seq + 1;
    // Linear interpolation; the door renders well below Nyquist of either
    // output rate for all but the highest FM partials.
    const double step = static_cast<double>(in.rate) / toRate;
    const auto n = static_cast<double>(in.samples.size());
    double pos = phase_;
    while (pos < n) {
        const auto i = static_cast<size_t>(pos);
        const double frac = pos - static_cast<double>(i);
        const double a = i == 0 ? last_ : in.samples[i - 1];
        const double b = in.samples[i];
        pending_.push_back(static_cast<int16_t>(a + (b - a) * frac));
        pos += step;
    }
    phase_ = pos - n;
    last_ = in.samples.back();
    // Never let a stream that is not drained grow without bound.
    if (pending_.size() > 8 * kOpusFrameSamples)
        pending_.erase(pending_.begin(), pending_.end() - kOpusFrameSamples);
}

void WebAudioEncoder::EmitOpus(std::vector<proto::Bytes>& out) {
    size_t at = 0;
    unsigned char packet[4000];  // the size libopus advises; 120 ms at 32 kbit/s is about 500 bytes
    while (pending_.size() - at >= static_cast<size_t>(kOpusFrameSamples)) {
        const opus_int32 n =
            opus_encode(opus_, pending_.data() + at, kOpusFrameSamples, packet, sizeof packet);
        at += kOpusFrameSamples;
        if (n <= 0) continue;
        opusBatch_.emplace_back(packet, packet + n);
        if (opusBatch_.size() < kOpusPacketsPerMessage) continue;
        const auto first = outSeq_;
        outSeq_ += static_cast<uint32_t>(opusBatch_.size());
        out.push_back(proto::EncodeOrEmpty(proto::Opus{kOpusRate, first, std::move(opusBatch_)}));
        opusBatch_.clear();
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}

void WebAudioEncoder::EmitPcm(std::vector<proto::Bytes>& out) {
    constexpr size_t kChunk = kPcmPacketSamples;
    size_t at = 0;
    while (pending_.size() - at >= kChunk) {
        const auto from = pending_.begin() + static_cast<std::ptrdiff_t>(at);
        out.push_back(proto::EncodeOrEmpty(
            proto::Pcm{kPcmRate, outSeq_++, std::vector<int16_t>(from, from + kChunk)}));
        at += kChunk;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}

void WebAudioEncoder::Feed(const proto::Audio& in, std::vector<proto::Bytes>& out) {
    if (!ok_) return;
    if (mode_ == WebAudioMode::Opus) {
        Resample(in, kOpusRate);
        EmitOpus(out);
    } else {
        Resample(in, kPcmRate);
        EmitPcm(out);
    }
}

const std::vector<SharedFrame>& WebAudioStream::Packets(const SharedFrame& frame) {
    if (frame == last_) return packets_;
    last_ = frame;
    packets_.clear();
    proto::Message m;
    if (!frame || proto::Decode(*frame, proto::Direction::ServiceToClient, m) != proto::DecodeError::None)
        return packets_;
    const auto* a = std::get_if<proto::Audio>(&m);
    if (!a) return packets_;
    std::vector<proto::Bytes> out;
    encoder_.Feed(*a, out);
    for (auto& b : out) packets_.push_back(std::make_shared<const proto::Bytes>(std::move(b)));
    return packets_;
}

std::shared_ptr<WebAudioStream> WebAudioStreams::For(int node, WebAudioMode mode) {
    std::erase_if(streams_, [](const std::weak_ptr<WebAudioStream>& w) { return w.expired(); });
    for (const auto& w : streams_)
        if (auto s = w.lock(); s->node() == node && s->mode() == mode) return s;
    auto s = std::make_shared<WebAudioStream>(node, mode);
    streams_.push_back(s);
    return s;
}

}  // namespace tarnix::service
