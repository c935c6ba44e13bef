// Fixed-size, length-prefixed text of code page 437 bytes, as the door keeps
// all its strings: at most N characters (N <= 255), never allocated,
// every write bounds-checked (a character past the end is dropped).
#pragma once

#include <cstdint>
#include <cstring>

namespace tarnix {

template <int N>
struct Text {
    static_assert(N > 0 && N <= 255, "door text holds at most 255 characters");
    uint8_t len = 0;
    char data[N] = {};

    Text() = default;
    Text(const char* s) { Assign(s); }  // NOLINT: texts are written as literals

    static constexpr int Capacity() { return N; }
    int Length() const { return len; }
    bool Empty() const { return len == 0; }
    bool Full() const { return len >= N; }
    void Clear() { len = 0; }

    // 1-based, as the door counts positions; 0 outside the text.
    uint8_t At(int pos) const {
        return (pos >= 1 && pos <= len && pos <= N) ? static_cast<uint8_t>(data[pos - 1]) : 0;
    }
    bool Append(uint8_t ch) {
        if (len >= N) return false;
        data[len++] = static_cast<char>(ch);
        return true;
    }
    void Append(const char* s) {
        while (s && *s) Append(static_cast<uint8_t>(*s++));
    }
    template <int M>
    void Append(const Text<M>& t) {
        for (int i = 1; i <= t.Length(); ++i) Append(t.At(i));
    }
    void Assign(const char* s) {
        len = 0;
        Append(s);
    }
    void RemoveLast() {
        if (len > 0) --len;
    }
    // Characters from..to (1-based, inclusive) of src; empty when from > to.
    template <int M>
    void AssignRange(const Text<M>& src, int from, int to) {
        len = 0;
        if (from < 1) from = 1;
        if (to > src.Length()) to = src.Length();
        for (int i = from; i <= to; ++i) Append(src.At(i));
    }
    void Truncate(int n) {
        if (n >= 0 && n < len) len = static_cast<uint8_t>(n);
    }
    bool Equals(const char* s) const {
        size_t n = std::strlen(s);
        return n == len && std::memcmp(data, s, n) == 0;
    }
};

using Str255 = Text<255>;

}  // namespace tarnix
