#include "platform/link/link_filters.h"

#include <cstring>

#include "host/cp437.h"

namespace tarnix {

using namespace telnet;

// ------------------------------------------------------------------ telnet

TelnetInput::TelnetInput() {
    std::memset(us_, kNo, sizeof us_);
    std::memset(refusedDo_, 0, sizeof refusedDo_);
    std::memset(refusedWill_, 0, sizeof refusedWill_);
    std::memset(answers_, 0, sizeof answers_);
}

int TelnetInput::Announce(uint8_t* out) {
    us_[kOptEcho] = kWantYes;
    us_[kOptSga] = kWantYes;
    const uint8_t offer[6] = {kIac, kWill, kOptEcho, kIac, kWill, kOptSga};
    std::memcpy(out, offer, sizeof offer);
    return 6;
}

void TelnetInput::ConsumeReplies(int n) {
    if (n <= 0) return;
    if (n >= replyCount_) {
        replyCount_ = 0;
        return;
    }
    std::memmove(replies_, replies_ + n, replyCount_ - n);
    replyCount_ -= n;
}

bool TelnetInput::Reply(uint8_t verb, uint8_t option) {
    // A caller flooding requests faster than the line drains loses answers
    // rather than growing the queue.
    if (replyCount_ + 3 > kReplyRoom || answers_[option] >= kMaxAnswers) return false;
    ++answers_[option];
    replies_[replyCount_++] = kIac;
    replies_[replyCount_++] = verb;
    replies_[replyCount_++] = option;
    return true;
}

void TelnetInput::Command(uint8_t verb, uint8_t option) {
    const bool offered = option == kOptEcho || option == kOptSga;
    switch (verb) {
    case kDo:
        if (us_[option] == kWantYes) {
            us_[option] = kYes;  // the answer to our offer
        } else if (us_[option] == kNo) {
            if (offered) {
                if (Reply(kWill, option)) us_[option] = kYes;
            } else if (!refusedDo_[option]) {
                refusedDo_[option] = Reply(kWont, option);
            }
        }
        break;
    case kDont:
        if (us_[option] == kWantYes)
            us_[option] = kNo;  // our offer declined: nothing to say
        else if (us_[option] == kYes && Reply(kWont, option))
            us_[option] = kNo;
        break;
    case kWill:
        if (!refusedWill_[option]) refusedWill_[option] = Reply(kDont, option);
        break;
    default:  // WONT: the caller's side is off already
        break;
    }
}

int TelnetInput::Filter(const uint8_t* in, int n, uint8_t* out) {
    int k = 0;
    auto emit = [&](uint8_t b) {
        // CR NUL is a bare CR on the wire; CR LF stays as both.
        if (afterCr_ && b == 0) {
            afterCr_ = false;
            return;
        }
        afterCr_ = b == '\r';
        out[k++] = b;
    };
    for (int i = 0; i < n; ++i) {
        const uint8_t b = in[i];
        switch (state_) {
        case State::Data:
            if (b == kIac)
                state_ = State::Iac;
            else
                emit(b);
            break;
        case State::SbIac:
            if (b == kSe) {
                state_ = State::Data;
                break;
            }
            if (b == kIac) {
                state_ = ++sbLength_ > kMaxSubnegotiation ? State::Data : State::Sb;
                break;
            }
            // IAC and a command inside a subnegotiation: the subnegotiation
            // was cut short; take the command as it is.
            [[fallthrough]];
        case State::Iac:
            state_ = State::Data;
            switch (b) {
            case kIac: emit(kIac); break;
            case kWill: state_ = State::Will; break;
            case kWont: state_ = State::Wont; break;
            case kDo: state_ = State::Do; break;
            case kDont: state_ = State::Dont; break;
            case kSb:
                state_ = State::Sb;
                sbLength_ = 0;
                break;
            default: break;  // NOP, GA, AYT, BRK and the like: nothing to do
            }
            break;
        case State::Will:
        case State::Wont:
        case State::Do:
        case State::Dont: {
            static constexpr uint8_t kVerb[] = {kWill, kWont, kDo, kDont};
            Command(kVerb[static_cast<int>(state_) - static_cast<int>(State::Will)], b);
            state_ = State::Data;
            break;
        }
        case State::Sb:
            if (b == kIac)
                state_ = State::SbIac;
            else if (++sbLength_ > kMaxSubnegotiation)
                state_ = State::Data;
            break;
        }
    }
    return k;
}

int TelnetEscape(uint8_t byte, uint8_t* out) {
    out[0] = byte;
    if (byte != kIac) return 1;
    out[1] = kIac;
    return 2;
}

// ------------------------------------------------------------------- UTF-8

int Utf8Input::Feed(uint8_t b) {
    seq_[len_++] = b;
    for (;;) {
        const Utf8Step step = DecodeUtf8(seq_, len_);
        if (step.length == 0) return -1;  // the sequence goes on in the next byte
        // What the step did not take (the byte that cut a sequence short)
        // starts the next one.
        len_ -= step.length;
        std::memmove(seq_, seq_ + step.length, static_cast<size_t>(len_));
        if (step.cp >= 0) {
            // Glyphs of the control positions are not taken back: the door
            // sends bytes below 0x80 as ASCII, so the caller's are ASCII too.
            const int byte = step.cp < 0x80 ? step.cp : UnicodeToCp437(static_cast<uint32_t>(step.cp));
            if (step.cp < 0x80 || byte >= 0x80) return byte;
        }
        if (len_ == 0) return -1;
    }
}

int Utf8Input::Filter(const uint8_t* in, int n, uint8_t* out) {
    int k = 0;
    for (int i = 0; i < n; ++i) {
        const int byte = Feed(in[i]);
        if (byte >= 0) out[k++] = static_cast<uint8_t>(byte);
    }
    return k;
}

int Utf8Encode437(uint8_t byte, uint8_t* out) {
    if (byte < 0x80) {
        out[0] = byte;
        return 1;
    }
    return EncodeUtf8(kCp437ToUnicode[byte], reinterpret_cast<char*>(out));
}

}  // namespace tarnix
