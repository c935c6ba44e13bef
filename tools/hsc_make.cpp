// hsc_make: writes the door's own HSC-Tracker modules.
//
//   hsc_make DIR    writes DIR/tarnix.hsc, DIR/short.hsc and DIR/long.hsc
//
// tarnix.hsc is the page tune: electric piano over bass, a three-voice pad
// and a bell, C - Am - F - G, looping. short.hsc is a one-pattern chime.
// long.hsc is a 30-pattern piece that uses every effect the player knows,
// the six-voice drums and an order-list jump, so it also shows a player
// that holds more than 25 patterns.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum Semi { C = 0, Cs = 1, D = 2, Ds = 3, E = 4, F = 5, Fs = 6, G = 7, Gs = 8, A = 9, As = 10, B = 11 };

constexpr uint8_t Note(int octave, int semitone) { return static_cast<uint8_t>(octave * 12 + semitone + 1); }
constexpr uint8_t kKeyOff = 127;

struct Instrument {
    uint8_t bytes[12];
};

// Bytes: carrier/modulator 0x20, carrier/modulator 0x40, carrier/modulator
// 0x60, carrier/modulator 0x80, 0xC0, carrier/modulator 0xE0, fine tune.
constexpr Instrument kPiano = {{0x01, 0x01, 0x02, 0x1B, 0xF2, 0xF3, 0x54, 0x73, 0x06, 0x00, 0x00, 0x00}};
constexpr Instrument kBass = {{0x01, 0x00, 0x02, 0x14, 0xF5, 0xF6, 0x36, 0x55, 0x0A, 0x00, 0x00, 0x00}};
constexpr Instrument kPad = {{0x21, 0x21, 0x10, 0x20, 0x54, 0x65, 0x14, 0x13, 0x0C, 0x00, 0x01, 0x00}};
constexpr Instrument kPadDetuned = {{0x21, 0x21, 0x10, 0x20, 0x54, 0x65, 0x14, 0x13, 0x0C, 0x00, 0x01, 0x20}};
constexpr Instrument kBell = {{0x01, 0x07, 0x08, 0x1E, 0xF3, 0xF5, 0x45, 0x55, 0x04, 0x00, 0x00, 0x00}};
constexpr Instrument kPluck = {{0x02, 0x01, 0x06, 0x1A, 0xF4, 0xF4, 0x66, 0x86, 0x08, 0x01, 0x00, 0x00}};
constexpr Instrument kKick = {{0x00, 0x00, 0x00, 0x0D, 0xF8, 0xF7, 0x67, 0x48, 0x08, 0x00, 0x00, 0x00}};
constexpr Instrument kHat = {{0x01, 0x01, 0x08, 0x04, 0xF8, 0xF9, 0x08, 0x07, 0x00, 0x00, 0x00, 0x00}};
constexpr Instrument kCymbal = {{0x01, 0x01, 0x0A, 0x08, 0xF6, 0xF8, 0x26, 0x27, 0x00, 0x00, 0x00, 0x00}};

class Module {
public:
    explicit Module(int patterns) : data_(1587 + static_cast<size_t>(patterns) * 1152, 0) {
        for (int i = 0; i < 51; ++i) data_[1536 + i] = 0xFF;
    }
    void SetInstrument(int n, const Instrument& ins) { std::memcpy(&data_[n * 12], ins.bytes, 12); }
    void SetOrder(const std::vector<uint8_t>& order) {
        for (size_t i = 0; i < order.size() && i < 51; ++i) data_[1536 + i] = order[i];
    }
    void Cell(int pattern, int row, int ch, uint8_t note, uint8_t effect = 0) {
        size_t at = 1587 + static_cast<size_t>(pattern) * 1152 + static_cast<size_t>(row * 9 + ch) * 2;
        data_[at] = note;
        data_[at + 1] = effect;
    }
    void Effect(int pattern, int row, int ch, uint8_t effect) {
        data_[1587 + static_cast<size_t>(pattern) * 1152 + static_cast<size_t>(row * 9 + ch) * 2 + 1] = effect;
    }
    void ChangeInstrument(int pattern, int row, int ch, uint8_t instrument) { Cell(pattern, row, ch, 0x80, instrument); }
    bool Write(const std::string& path) const {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        bool ok = std::fwrite(data_.data(), 1, data_.size(), f) == data_.size();
        return std::fclose(f) == 0 && ok;
    }

private:
    std::vector<uint8_t> data_;
};

struct Chord {
    uint8_t bass;
    uint8_t pad[3];
};

const Chord kC = {Note(2, C), {Note(4, C), Note(4, E), Note(4, G)}};
const Chord kAm = {Note(2, A), {Note(3, A), Note(4, C), Note(4, E)}};
const Chord kF = {Note(2, F), {Note(3, A), Note(4, C), Note(4, F)}};
const Chord kG = {Note(2, G), {Note(3, B), Note(4, D), Note(4, G)}};
const Chord kEm = {Note(2, E), {Note(3, B), Note(4, E), Note(4, G)}};
const Chord kDm = {Note(2, D), {Note(3, A), Note(4, D), Note(4, F)}};

struct Hit {
    int row;
    uint8_t note;
};

// Bass and pad for one 16-row bar: the pad holds the chord, the bass walks
// root, root, fifth, root.
void Accompany(Module& m, int p, int bar, const Chord& chord) {
    int r = bar * 16;
    for (int v = 0; v < 3; ++v) m.Cell(p, r, 2 + v, chord.pad[v]);
    const uint8_t fifth = static_cast<uint8_t>(chord.bass + 7);
    m.Cell(p, r, 1, chord.bass);
    m.Cell(p, r + 6, 1, chord.bass);
    m.Cell(p, r + 8, 1, fifth);
    m.Cell(p, r + 12, 1, chord.bass);
}

void Melody(Module& m, int p, int bar, int ch, const std::vector<Hit>& hits) {
    for (const Hit& h : hits) m.Cell(p, bar * 16 + h.row, ch, h.note);
}

bool MakeTarnix(const std::string& dir) {
    Module m(4);
    m.SetInstrument(0, kPiano);
    m.SetInstrument(1, kBass);
    m.SetInstrument(2, kPad);
    m.SetInstrument(3, kPadDetuned);
    m.SetInstrument(4, kPad);
    m.SetInstrument(5, kBell);
    const Chord song[4] = {kC, kAm, kF, kG};

    // Pattern 0: the chords alone, the bell on each bar; speed 3 ticks a row.
    m.Effect(0, 0, 0, 0xF2);
    for (int bar = 0; bar < 4; ++bar) {
        Accompany(m, 0, bar, song[bar]);
        m.Cell(0, bar * 16, 5, static_cast<uint8_t>(song[bar].pad[2] + 12));
        m.Cell(0, bar * 16 + 8, 5, static_cast<uint8_t>(song[bar].pad[1] + 12));
    }
    // Pattern 1: the tune.
    const std::vector<Hit> tuneA[4] = {
        {{0, Note(5, E)}, {4, Note(5, G)}, {8, Note(5, E)}, {10, Note(5, D)}, {12, Note(5, C)}},
        {{0, Note(4, A)}, {4, Note(5, C)}, {8, Note(5, E)}, {12, Note(5, D)}},
        {{0, Note(5, C)}, {4, Note(5, F)}, {8, Note(5, A)}, {12, Note(5, G)}},
        {{0, Note(4, B)}, {4, Note(5, D)}, {8, Note(5, G)}, {10, Note(5, F)}, {12, Note(5, D)}, {14, Note(4, B)}},
    };
    for (int bar = 0; bar < 4; ++bar) {
        Accompany(m, 1, bar, song[bar]);
        Melody(m, 1, bar, 0, tuneA[bar]);
        m.Cell(1, bar * 16, 5, static_cast<uint8_t>(song[bar].pad[2] + 24));
    }
    // Pattern 2: the answer, higher, with a slide into its last note.
    const std::vector<Hit> tuneB[4] = {
        {{0, Note(5, G)}, {2, Note(5, A)}, {4, Note(5, G)}, {8, Note(5, E)}, {12, Note(6, C)}},
        {{0, Note(6, C)}, {4, Note(5, B)}, {6, Note(5, A)}, {8, Note(5, E)}, {12, Note(5, A)}},
        {{0, Note(5, A)}, {4, Note(5, G)}, {6, Note(5, F)}, {8, Note(5, C)}, {12, Note(5, F)}},
        {{0, Note(5, G)}, {4, Note(5, F)}, {6, Note(5, E)}, {8, Note(5, D)}, {12, Note(5, G)}},
    };
    for (int bar = 0; bar < 4; ++bar) {
        Accompany(m, 2, bar, song[bar]);
        Melody(m, 2, bar, 0, tuneB[bar]);
        m.Cell(2, bar * 16 + 4, 5, static_cast<uint8_t>(song[bar].pad[0] + 24));
        m.Cell(2, bar * 16 + 12, 5, static_cast<uint8_t>(song[bar].pad[2] + 24));
    }
    for (int r = 61; r < 64; ++r) m.Effect(2, r, 0, 0x11);
    // Pattern 3: the paging call, a rising bell arpeggio over C F G C, the
    // melody's last note let go before the loop.
    const Chord call[4] = {kC, kF, kG, kC};
    const int arpeggio[8] = {0, 4, 7, 12, 7, 4, 7, 12};
    for (int bar = 0; bar < 4; ++bar) {
        Accompany(m, 3, bar, call[bar]);
        for (int i = 0; i < 8; ++i)
            m.Cell(3, bar * 16 + i * 2, 5, static_cast<uint8_t>(call[bar].pad[0] + 12 + arpeggio[i]));
    }
    Melody(m, 3, 0, 0, {{0, Note(5, C)}, {8, Note(5, E)}});
    Melody(m, 3, 1, 0, {{0, Note(5, F)}, {8, Note(5, A)}});
    Melody(m, 3, 2, 0, {{0, Note(5, G)}, {8, Note(5, B)}});
    Melody(m, 3, 3, 0, {{0, Note(6, C)}, {12, kKeyOff}});
    m.SetOrder({0, 1, 2, 1, 3, 0xFF});
    return m.Write(dir + "/tarnix.hsc");
}

// A single-pattern chime that breaks off at row 32: the song is 32 rows.
bool MakeShort(const std::string& dir) {
    Module m(1);
    m.SetInstrument(0, kBell);
    m.SetInstrument(1, kPad);
    m.SetInstrument(2, kBass);
    m.Effect(0, 0, 8, 0xF3);  // 4 ticks a row
    const uint8_t ding[] = {Note(5, E), Note(5, C), Note(5, D), Note(4, G), 0, Note(4, G), Note(5, D),
                            Note(5, E), Note(5, C)};
    for (int i = 0; i < 9; ++i)
        if (ding[i]) m.Cell(0, i * 3, 0, ding[i]);
    m.Cell(0, 0, 1, Note(4, C));
    m.Cell(0, 12, 1, Note(3, G));
    m.Cell(0, 24, 1, Note(4, C));
    m.Cell(0, 0, 2, Note(2, C));
    m.Cell(0, 12, 2, Note(1, G));
    m.Cell(0, 24, 2, Note(2, C));
    m.Cell(0, 30, 1, kKeyOff);
    m.Effect(0, 31, 0, 0x01);
    m.SetOrder({0, 0xFF});
    return m.Write(dir + "/short.hsc");
}

// Thirty patterns on an eight-chord round, the tune drawn from a fixed
// pentatonic walk, drums in six-voice mode, and the order list ending in a
// jump back to position 1.
bool MakeLong(const std::string& dir) {
    constexpr int kPatterns = 30;
    Module m(kPatterns);
    m.SetInstrument(0, kPluck);
    m.SetInstrument(1, kBass);
    m.SetInstrument(2, kPad);
    m.SetInstrument(3, kPadDetuned);
    m.SetInstrument(4, kPad);
    m.SetInstrument(5, kBell);
    m.SetInstrument(6, kKick);
    m.SetInstrument(7, kHat);
    m.SetInstrument(8, kCymbal);
    m.SetInstrument(9, kPiano);
    const Chord round[8] = {kAm, kF, kC, kG, kDm, kAm, kEm, kAm};
    const int pentatonic[10] = {Note(4, A), Note(5, C), Note(5, D), Note(5, E), Note(5, G),
                                Note(5, A), Note(6, C), Note(6, D), Note(6, E), Note(6, G)};
    uint32_t seed = 0x7A11u;
    int step = 3;
    for (int p = 0; p < kPatterns; ++p) {
        for (int bar = 0; bar < 4; ++bar) {
            const Chord& chord = round[(p * 4 + bar) % 8];
            Accompany(m, p, bar, chord);
            for (int beat = 0; beat < 4; ++beat) {
                int r = bar * 16 + beat * 4;
                m.Cell(p, r, 6, Note(1, A));                  // kick
                m.Cell(p, r + 2, 7, Note(6, C));              // hi-hat
                if (beat == 3) m.Cell(p, r, 8, Note(6, F));  // cymbal
            }
            for (int half = 0; half < 8; ++half) {
                seed = seed * 1103515245u + 12345u;
                int move = static_cast<int>((seed >> 16) % 5) - 2;
                step = step + move < 0 ? 1 : step + move > 9 ? 8 : step + move;
                if ((seed >> 24) % 4 != 0) m.Cell(p, bar * 16 + half * 2, 0, static_cast<uint8_t>(pentatonic[step]));
            }
        }
        if (p % 5 == 4) {
            // A phrase on the piano with slides and its own volume.
            m.ChangeInstrument(p, 0, 5, 9);
            m.Cell(p, 1, 5, Note(5, E), 0xC8);
            m.Effect(p, 3, 5, 0x13);
            m.Effect(p, 5, 5, 0x23);
            m.Cell(p, 8, 5, Note(5, A), 0xA4);
            m.Effect(p, 10, 5, 0xB6);
            m.Cell(p, 40, 5, kKeyOff);
            m.ChangeInstrument(p, 48, 5, 5);
        } else {
            m.Cell(p, 0, 5, static_cast<uint8_t>(round[(p * 4) % 8].pad[2] + 24));
        }
        if (p % 7 == 3) m.Effect(p, 32, 2, 0x64);  // pad feedback up
        if (p % 7 == 6) m.Effect(p, 0, 2, 0x6C);   // and back
        if (p % 6 == 5) m.Effect(p, 16, 1, 0xF1);  // push on for a bar
        if (p % 6 == 0) m.Effect(p, 32, 1, 0xF2);  // then back
    }
    m.Effect(0, 0, 0, 0x05);   // six-voice mode: channels 6-8 are drums
    m.Effect(0, 0, 1, 0x03);   // fade in
    m.Effect(0, 0, 3, 0xF2);
    m.Effect(kPatterns - 1, 48, 4, 0x01);  // the last pattern is cut short
    std::vector<uint8_t> order;
    for (int p = 0; p < kPatterns; ++p) order.push_back(static_cast<uint8_t>(p));
    order.push_back(0x81);  // round again from position 1
    m.SetOrder(order);
    return m.Write(dir + "/long.hsc");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: hsc_make DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    if (!MakeTarnix(dir) || !MakeShort(dir) || !MakeLong(dir)) {
        std::fprintf(stderr, "hsc_make: cannot write the modules in %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
