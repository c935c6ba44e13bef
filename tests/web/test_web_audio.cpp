// The browser's audio stream: the door's PCM frames become Opus packets or
// lower-rate PCM, framed like the console protocol.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>

#include "service/web_audio.h"

using namespace tarnix::service;

namespace {

// One second of a 440 Hz tone as the door sends it: 20 ms frames.
std::vector<tarnix::proto::Audio> Tone(uint32_t rate, double amplitude) {
    std::vector<tarnix::proto::Audio> frames;
    const uint32_t n = rate / 50;
    for (uint32_t f = 0; f < 50; ++f) {
        tarnix::proto::Audio a;
        a.rate = rate;
        a.seq = f;
        for (uint32_t i = 0; i < n; ++i)
            a.samples.push_back(static_cast<int16_t>(
                amplitude * std::sin(2 * M_PI * 440.0 * (f * n + i) / rate)));
        frames.push_back(a);
    }
    return frames;
}

uint32_t U32(const tarnix::proto::Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

std::vector<tarnix::proto::Bytes> Encode(WebAudioMode mode, uint32_t rate, double amplitude) {
    WebAudioEncoder enc(mode);
    EXPECT_TRUE(enc.ok());
    std::vector<tarnix::proto::Bytes> out;
    for (const auto& a : Tone(rate, amplitude)) enc.Feed(a, out);
    return out;
}

void ExpectFramed(const std::vector<tarnix::proto::Bytes>& out, uint8_t type, uint32_t rate,
                  uint32_t packetsPerMessage = 1) {
    for (size_t i = 0; i < out.size(); ++i) {
        const auto& f = out[i];
        ASSERT_GT(f.size(), 14u);
        EXPECT_EQ(U32(f, 0), f.size() - 4) << "the length counts what follows it";
        EXPECT_EQ(f[4], tarnix::proto::kVersion);
        EXPECT_EQ(f[5], type);
        EXPECT_EQ(U32(f, 6), rate);
        EXPECT_EQ(U32(f, 10), i * packetsPerMessage) << "packets counted without gaps";
    }
}

TEST(WebAudio, OpusPacketsDecodeBackToTheTone) {
    for (uint32_t rate : {44100u, 49716u, 48000u}) {
        // Four seconds: 33 packets of 120 ms, two to a message; the last waits.
        std::vector<tarnix::proto::Bytes> out;
        WebAudioEncoder enc(WebAudioMode::Opus);
        ASSERT_TRUE(enc.ok());
        for (int second = 0; second < 4; ++second)
            for (auto a : Tone(rate, 8000)) {
                a.seq += static_cast<uint32_t>(second) * 50;
                enc.Feed(a, out);
            }
        EXPECT_EQ(out.size(), 16u) << rate;
        ExpectFramed(out, static_cast<uint8_t>(tarnix::proto::Type::Opus), kOpusRate, 2);
        int err = 0;
        OpusDecoder* dec = opus_decoder_create(kOpusRate, 1, &err);
        ASSERT_EQ(err, OPUS_OK);
        double energy = 0;
        size_t count = 0;
        for (const auto& f : out) {
            tarnix::proto::Message m;
            ASSERT_EQ(tarnix::proto::Decode(f, tarnix::proto::Direction::ServiceToBrowser, m),
                      tarnix::proto::DecodeError::None);
            const auto& packets = std::get<tarnix::proto::Opus>(m).packets;
            ASSERT_EQ(packets.size(), 2u);
            for (const auto& p : packets) {
                std::vector<opus_int16> pcm(kOpusFrameSamples);
                const int n = opus_decode(dec, p.data(), static_cast<opus_int32>(p.size()), pcm.data(),
                                          kOpusFrameSamples, 0);
                ASSERT_EQ(n, 5760) << "120 ms at 48 kHz";
                for (int i = 0; i < n; ++i) energy += double(pcm[i]) * pcm[i];
                count += static_cast<size_t>(n);
            }
        }
        opus_decoder_destroy(dec);
        const double rms = std::sqrt(energy / count);
        EXPECT_NEAR(rms, 8000 / std::sqrt(2.0), 1200) << rate;
    }
}

TEST(WebAudio, PcmAtTheLowerRateKeepsTheTone) {
    const auto out = Encode(WebAudioMode::Pcm, 44100, 8000);
    EXPECT_NEAR(static_cast<double>(out.size()), 1000.0 / 120, 1.0) << "120 ms packets";
    ExpectFramed(out, static_cast<uint8_t>(tarnix::proto::Type::Pcm), kPcmRate);
    double energy = 0;
    size_t count = 0;
    for (const auto& f : out) {
        ASSERT_EQ(f.size(), 14u + 2 * 1920) << "120 ms at 16 kHz";
        for (size_t i = 14; i + 1 < f.size(); i += 2) {
            const auto s = static_cast<int16_t>(f[i] | f[i + 1] << 8);
            energy += double(s) * s;
            ++count;
        }
    }
    EXPECT_NEAR(std::sqrt(energy / count), 8000 / std::sqrt(2.0), 300);
}

TEST(WebAudio, OffSendsNothingAndEmptyFramesAreIgnored) {
    WebAudioEncoder off(WebAudioMode::Off);
    EXPECT_FALSE(off.ok());
    std::vector<tarnix::proto::Bytes> out;
    for (const auto& a : Tone(44100, 8000)) off.Feed(a, out);
    EXPECT_TRUE(out.empty());
    WebAudioEncoder pcm(WebAudioMode::Pcm);
    tarnix::proto::Audio empty;
    empty.rate = 44100;
    pcm.Feed(empty, out);
    empty.rate = 0;
    empty.samples.assign(100, 1);
    pcm.Feed(empty, out);
    EXPECT_TRUE(out.empty());
}

// Listeners of one node share one stream: every door frame is encoded once
// and each listener gets the same packets, in order, as a lone listener
// would; another node or mode is a stream of its own, and a stream ends
// with its last listener.
TEST(WebAudio, ListenersOfOneNodeShareOneEncoding) {
    WebAudioStreams streams;
    auto a = streams.For(1, WebAudioMode::Opus);
    auto b = streams.For(1, WebAudioMode::Opus);
    EXPECT_EQ(a, b);
    EXPECT_NE(streams.For(2, WebAudioMode::Opus), a);
    EXPECT_NE(streams.For(1, WebAudioMode::Pcm), a);

    const std::vector<tarnix::proto::Bytes> alone = Encode(WebAudioMode::Opus, 44100, 8000);
    std::vector<tarnix::proto::Bytes> first, second;
    for (const auto& t : Tone(44100, 8000)) {
        const SharedFrame frame = MakeFrame(t);
        // Both listeners are handed the hub's one frame object.
        const auto pa = a->Packets(frame);
        const auto& pb = b->Packets(frame);
        ASSERT_EQ(pa.size(), pb.size());
        for (size_t i = 0; i < pa.size(); ++i) {
            EXPECT_EQ(pa[i], pb[i]) << "the same packet object, not a second encoding";
            first.push_back(*pa[i]);
            second.push_back(*pb[i]);
        }
    }
    EXPECT_EQ(first, alone);
    EXPECT_EQ(second, alone);

    // With its listeners gone the stream is gone: the next one counts its
    // packets from 0 again.
    a.reset();
    b.reset();
    auto again = streams.For(1, WebAudioMode::Opus);
    std::vector<SharedFrame> fresh;
    for (const auto& t : Tone(44100, 8000))
        for (const auto& p : again->Packets(MakeFrame(t))) fresh.push_back(p);
    ASSERT_FALSE(fresh.empty());
    EXPECT_EQ(U32(*fresh[0], 10), 0u);
}

}  // namespace
