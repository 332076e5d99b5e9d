// The filter's parameters as the frei0r hosts address them: by index in this
// order (MLT also by name), doubles in 0 … 1 scaled to the filter's ranges,
// words exactly as velmora-run's options take them. The interface has no way
// to report an error, so a word the list does not have and a NaN keep the
// value in force, and a number outside its range is clamped.
#pragma once

#include <cstdint>

#include "chroma/frame_dispatch.h"
#include "mapping/host_mapping.h"

namespace vf0r {

enum class view_kind : int { result = 0, difference = 1, split = 2 };

struct settings {
    int n = 2;              // 0 … 8
    bool mode422 = false;
    chroma_siting siting = chroma_siting::center;
    chroma_reconstruct reconstruct = chroma_reconstruct::replicate;
    velmora_map::rgb_matrix matrix = velmora_map::rgb_matrix::bt709;
    view_kind view = view_kind::result;
    int gain = 8;             // 1 … 64
    int split_tenths = 500;   // the split in tenths of a per cent, 0 … 1000

    bool operator==(const settings& o) const;
};

// Settings in one word, so that a frame reads them in one atomic load while
// another thread may set them.
uint32_t pack(const settings& s);
settings unpack(uint32_t word);

constexpr int param_count = 8;
enum param_index : int {
    p_order = 0,
    p_sampling = 1,
    p_siting = 2,
    p_reconstruct = 3,
    p_matrix = 4,
    p_view = 5,
    p_gain = 6,
    p_split = 7,
};

struct param_description {
    const char* name;
    bool is_string;
    const char* explanation;
};
// The description of parameter i (0 … param_count − 1), else null.
const param_description* describe(int index);

// A double for parameter i applied to s; false (s unchanged) for a NaN or a
// parameter that takes a word.
bool set_double(settings& s, int index, double v);
// A word for parameter i applied to s; false (s unchanged) for a null or
// unknown word or a parameter that takes a number.
bool set_word(settings& s, int index, const char* word);

// What a get returns: the double that gives the value in force, and the
// value's word (the first of its names; null for a double parameter).
double get_double(const settings& s, int index);
const char* get_word(const settings& s, int index);

}  // namespace vf0r
