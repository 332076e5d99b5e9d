// Pictures' samples <-> the host's working format (PIXEL_YC: luma 0 … 4096
// for black … white, chroma −2048 … 2048 at the nominal scale), with no
// dependency on any file format, so velmora-run and the 64-bit front-end
// share one implementation.
//
// RGB goes through the chosen matrix (BT.601 or BT.709), full range:
//   y = 4096·Y'   cb = 4096·(B' − Y') / (2·(1 − Kb))   cr = 4096·(R' − Y') / (2·(1 − Kr))
// with R', G', B' in 0 … 1, rounded half up and clamped to int16; back
// through the exact inverse, each code rounded to nearest and clamped.
#pragma once

#include <cstdint>

#include "host/aviutl_filter.h"

namespace velmora_map {

enum class rgb_matrix { bt601, bt709 };

// One RGB pixel with samples 0 … max <-> host units.
PIXEL_YC rgb_to_host(const uint16_t* rgb, int max, rgb_matrix m);
void host_to_rgb(const PIXEL_YC& p, int max, rgb_matrix m, uint16_t* rgb);

// `count` packed RGBA8 pixels (r, g, b, a bytes) <-> host pixels. Alpha is
// not read, and host_to_rgba8 leaves it as it is.
void rgba8_to_host(const uint8_t* rgba, PIXEL_YC* out, int count, rgb_matrix m);
void host_to_rgba8(const PIXEL_YC* in, uint8_t* rgba, int count, rgb_matrix m);

}  // namespace velmora_map
