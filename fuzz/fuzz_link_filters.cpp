// libFuzzer entry: caller input through the telnet and UTF-8 filters, as
// the link feeds them. The first byte picks how the input is cut into
// reads; the result must be the same as in one read, stay within its
// bounds, and UTF-8 must give back every code page 437 byte it sent.
//
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc \
//     fuzz/fuzz_link_filters.cpp src/platform/link_filters.cpp src/platform/cp437.cpp
//   ./a.out fuzz/corpus/link_filters
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/link/link_filters.h"

using namespace tarnix;

namespace {

struct Output {
    std::vector<uint8_t> data;
    std::vector<uint8_t> replies;
    std::vector<uint8_t> decoded;
};

void Check(bool ok) {
    if (!ok) std::abort();
}

Output Run(const uint8_t* in, size_t size, size_t chunk) {
    TelnetInput telnet;
    Utf8Input utf8;
    uint8_t offer[6];
    telnet.Announce(offer);
    Output out;
    for (size_t at = 0; at < size;) {
        const size_t n = chunk == 0 ? size - at : (size - at < chunk ? size - at : chunk);
        std::vector<uint8_t> buf(in + at, in + at + n);
        const int k = telnet.Filter(buf.data(), static_cast<int>(n), buf.data());
        Check(k >= 0 && static_cast<size_t>(k) <= n);
        out.data.insert(out.data.end(), buf.begin(), buf.begin() + k);
        const int r = telnet.ReplyCount();
        Check(r >= 0 && r <= TelnetInput::kReplyRoom && r % 3 == 0);
        for (int i = 0; i < r; i += 3) {
            const uint8_t* reply = telnet.Replies() + i;
            Check(reply[0] == telnet::kIac && reply[1] >= telnet::kWill);
        }
        out.replies.insert(out.replies.end(), telnet.Replies(), telnet.Replies() + r);
        // Answers are taken off the queue only now and then, as a full
        // transmit buffer would.
        if ((at / (chunk ? chunk : 1)) % 3 != 2) telnet.ConsumeReplies(r);
        const int d = utf8.Filter(buf.data(), k, buf.data());
        Check(d >= 0 && d <= k);
        out.decoded.insert(out.decoded.end(), buf.begin(), buf.begin() + d);
        at += n;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t chunk = data[0] % 17 + 1;
    ++data, --size;

    const Output whole = Run(data, size, 0);
    const Output cut = Run(data, size, chunk);
    Check(whole.data == cut.data);
    Check(whole.decoded == cut.decoded);

    // What came through telnet, sent back out as UTF-8, decodes to itself.
    std::vector<uint8_t> wire;
    for (uint8_t b : whole.data) {
        uint8_t enc[4];
        const int n = Utf8Encode437(b, enc);
        Check(n >= 1 && n <= 3);
        wire.insert(wire.end(), enc, enc + n);
    }
    Utf8Input back;
    std::vector<uint8_t> again(wire.size());
    const int n = back.Filter(wire.data(), static_cast<int>(wire.size()), again.data());
    again.resize(static_cast<size_t>(n));
    Check(again == whole.data);
    return 0;
}
