// The row loops of one instruction set, chosen once, at the first call (the
// best the CPU runs), for the life of the process. The tests run every set
// the CPU offers against the portable one.
#pragma once

#include "mapping/host_mapping.h"

namespace velmora_map {

struct row_kernels {
    const char* name;
    void (*rgb8_to_host)(const uint8_t* px, int step, PIXEL_YC* out, int count, rgb_matrix m);
    void (*host_to_rgb8)(const PIXEL_YC* in, uint8_t* px, int step, int count, rgb_matrix m);
    void (*rgb16_to_host)(const uint16_t* px, int step, PIXEL_YC* out, int count, rgb_matrix m);
    void (*host_to_rgb16)(const PIXEL_YC* in, uint16_t* px, int step, int count, rgb_matrix m);
    void (*ycbcr_to_host)(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int bits,
                          PIXEL_YC* out, int count);
    void (*host_to_ycbcr)(const PIXEL_YC* in, int bits, uint8_t* y, uint8_t* cb, uint8_t* cr,
                          int count);
    void (*wide_to_host)(const uint16_t* px, wide_format f, PIXEL_YC* out, int16_t* chroma,
                         int count, rgb_matrix m);
    void (*wide_from_host)(uint16_t* px, wide_format f, const PIXEL_YC* filtered,
                           const int16_t* chroma, int count, rgb_matrix m);
};

// The sets this CPU runs, portable first, best last; returns how many.
int available_row_kernels(const row_kernels** out, int max);
// The set the public functions use.
const row_kernels& active_rows();

}  // namespace velmora_map
