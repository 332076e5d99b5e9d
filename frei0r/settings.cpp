/*
 * Turns the values a host passes by index into fields of settings and back, and packs all the
 * fields into one 32-bit word and out again. A text goes through the table that words_of picks and
 * reaches its field through assign; a read runs the other way, from value_of to the first table
 * entry with that value. Numbers are scaled and clamped on the way in and divided on the way out.
 * The tables are constant and the caller owns the settings, so any locking is the caller's. The
 * switches, the tables and the descriptions must agree on what each index means.
 */
#include "frei0r/settings.h"

#include <cmath>
#include <cstring>

#include "mapping/views.h"

namespace vf0r {

namespace {

// One accepted word and the value it stands for; the first word of a value
// is the one a get returns.
struct word {
    const char* text;
    int value;
};

// The words of velmora-run's --mode, --siting, --reconstruct, --matrix and
// --view, aliases included.
constexpr word sampling_words[] = {{"420", 0}, {"4:2:0", 0}, {"yv12", 0},
                                   {"422", 1}, {"4:2:2", 1}, {"yuy2", 1}};
constexpr word siting_words[] = {{"center", 0}, {"centre", 0},   {"left", 1},
                                 {"topleft", 2}, {"top-left", 2}};
constexpr word reconstruct_words[] = {{"replicate", 0}, {"bilinear", 1}, {"lanczos3", 2}};
constexpr word matrix_words[] = {{"709", 1}, {"bt709", 1}, {"601", 0}, {"bt601", 0}};
constexpr word view_words[] = {{"result", 0}, {"difference", 1}, {"split", 2}};

struct word_list {
    const word* words;
    int count;
};

// N is deduced from the array, so a word added to a table is counted without a second edit. The
// pointer stays valid because the tables have static storage.
template <int N>
constexpr word_list list_of(const word (&w)[N]) {
    return {w, N};
}

word_list words_of(int index) {
    switch (index) {
        case p_sampling: return list_of(sampling_words);
        case p_siting: return list_of(siting_words);
        case p_reconstruct: return list_of(reconstruct_words);
        case p_matrix: return list_of(matrix_words);
        case p_view: return list_of(view_words);
        // Number parameters and indices out of range get a null list: set_word refuses on it, and
        // get_word's loop runs zero times.
        default: return {nullptr, 0};
    }
}

// These numbers must match those in the word tables, since get_word searches a table for the one
// returned here.
int value_of(const settings& s, int index) {
    switch (index) {
        case p_sampling: return s.mode422 ? 1 : 0;
        case p_siting: return static_cast<int>(s.siting);
        case p_reconstruct: return static_cast<int>(s.reconstruct);
        case p_matrix: return s.matrix == velmora_map::rgb_matrix::bt709 ? 1 : 0;
        case p_view: return static_cast<int>(s.view);
        default: return 0;
    }
}

// The casts check nothing, so v has to come from the table of the same index, as it does in
// set_word.
void assign(settings& s, int index, int v) {
    switch (index) {
        case p_sampling: s.mode422 = v == 1; break;
        case p_siting: s.siting = static_cast<chroma_siting>(v); break;
        case p_reconstruct: s.reconstruct = static_cast<chroma_reconstruct>(v); break;
        case p_matrix:
            s.matrix = v == 1 ? velmora_map::rgb_matrix::bt709 : velmora_map::rgb_matrix::bt601;
            break;
        case p_view: s.view = static_cast<view_kind>(v); break;
        default: break;
    }
}

// ⌊scale·v + 1/2⌋ clamped to lo … hi, computed in double so that any
// finite or infinite v lands in range.
int scaled(double v, double scale, int lo, int hi) {
    // Halves round up: order 0.4375 gives 3.5 + 0.5 = 4, while 0.3 gives 2.9 and so 2. The bounds
    // are tested before the cast because converting an infinity or a huge double to int is
    // undefined. A NaN would pass both tests, which is why set_double turns it away first.
    const double x = std::floor(scale * v + 0.5);
    return x <= lo ? lo : x >= hi ? hi : static_cast<int>(x);
}

// Indexed by param_index, so the rows must keep that order. is_string decides whether the entry
// points read the host's pointer as a text or as a double.
constexpr param_description descriptions[param_count] = {
    {"order", false,
     "Filter order N = 8 x value (0: box mean of each group, 1 ... 8: Lanczos of order N)"},
    {"sampling", true, "Chroma sampling: 420 or 422"},
    {"siting", true, "Where each group's chroma sits: center, left or topleft"},
    {"reconstruct", true, "How chroma is brought back: replicate, bilinear or lanczos3"},
    {"matrix", true, "RGB <-> YCbCr matrix: 709 or 601"},
    {"view", true, "What is shown: result, difference or split"},
    {"gain", false, "Gain of the difference view, 64 x value (1 ... 64)"},
    {"split", false, "Split position, 100 x value per cent of the width"},
};

}  // namespace

bool settings::operator==(const settings& o) const { return pack(*this) == pack(o); }

// Nothing is masked, so a field outside its range would spill into its neighbour. Gain is stored
// less one so that 64 fits six bits as 63.
uint32_t pack(const settings& s) {
    // n: 4 bits, mode: 1, siting: 2, reconstruct: 2, matrix: 1, view: 2,
    // gain − 1: 6, split tenths: 10.
    return static_cast<uint32_t>(s.n) | static_cast<uint32_t>(s.mode422) << 4 |
           static_cast<uint32_t>(s.siting) << 5 | static_cast<uint32_t>(s.reconstruct) << 7 |
           static_cast<uint32_t>(s.matrix == velmora_map::rgb_matrix::bt709) << 9 |
           static_cast<uint32_t>(s.view) << 10 | static_cast<uint32_t>(s.gain - 1) << 12 |
           static_cast<uint32_t>(s.split_tenths) << 18;
}

settings unpack(uint32_t w) {
    settings s;
    s.n = static_cast<int>(w & 15);
    s.mode422 = (w >> 4 & 1) != 0;
    s.siting = static_cast<chroma_siting>(w >> 5 & 3);
    s.reconstruct = static_cast<chroma_reconstruct>(w >> 7 & 3);
    s.matrix = (w >> 9 & 1) != 0 ? velmora_map::rgb_matrix::bt709 : velmora_map::rgb_matrix::bt601;
    s.view = static_cast<view_kind>(w >> 10 & 3);
    s.gain = static_cast<int>(w >> 12 & 63) + 1;
    s.split_tenths = static_cast<int>(w >> 18 & 1023);
    return s;
}

const param_description* describe(int index) {
    return index >= 0 && index < param_count ? &descriptions[index] : nullptr;
}

bool set_double(settings& s, int index, double v) {
    if (std::isnan(v)) return false;
    switch (index) {
        case p_order: s.n = scaled(v, 8, 0, 8); return true;
        case p_gain: s.gain = scaled(v, 64, 1, 64); return true;
        case p_split: {
            // velmora-run's --split rule on P = 100·v per cent.
            const double p = 100 * v;
            s.split_tenths = velmora_map::split_tenths(p);
            return true;
        }
        default: return false;
    }
}

bool set_word(settings& s, int index, const char* text) {
    const word_list l = words_of(index);
    if (!text || !l.words) return false;
    for (int i = 0; i < l.count; ++i)
        if (std::strcmp(text, l.words[i].text) == 0) {
            assign(s, index, l.words[i].value);
            return true;
        }
    return false;
}

// Each result maps back to the same value when set again: order 3 reads as 0.375, and 8 x 0.375 +
// 0.5 = 3.5 floors to 3.
double get_double(const settings& s, int index) {
    switch (index) {
        case p_order: return s.n / 8.0;
        case p_gain: return s.gain / 64.0;
        case p_split: return s.split_tenths / 1000.0;
        default: return 0;
    }
}

const char* get_word(const settings& s, int index) {
    const word_list l = words_of(index);
    const int v = value_of(s, index);
    // The first match wins, so 4:2:2 or yuy2 reads back as 422.
    for (int i = 0; i < l.count; ++i)
        if (l.words[i].value == v) return l.words[i].text;
    return nullptr;
}

}  // namespace vf0r
