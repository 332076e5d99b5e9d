// What a call shows: the filtered picture, the change it made (difference,
// amplified, opaque) or a split between the original and the result. The
// rows of each, for the 8-bit road and the full-precision one; the
// arithmetic is mapping/views.h's, shared with velmora-run.
#pragma once

#include <cstdint>

#include "host/aviutl_filter.h"
#include "host2/aviutl2_filter.h"
#include "mapping/host_mapping.h"

enum class view_kind { result, difference, split };

struct view_settings {
    view_kind kind = view_kind::result;
    int gain = 8;           // 1 … 64
    int split_tenths = 500;  // the split in tenths of a per cent, 0 … 1000
};

// Rows [r0, r1) of a w-pixel-wide picture. `rgba` holds the original
// 8-bit image and becomes what the view shows; `filtered` is the core's
// result in host units.
void view_rows_rgba8(const view_settings& v, velmora_map::rgb_matrix m, PIXEL_RGBA* rgba,
                     const PIXEL_YC* filtered, int w, int r0, int r1);

// The same for full-precision pixels (four 16-bit samples, premultiplied),
// with the unfiltered chroma in `chroma` (two a pixel).
void view_rows_wide(const view_settings& v, velmora_map::rgb_matrix m, velmora_map::wide_format f,
                    uint16_t* px, const PIXEL_YC* filtered, const int16_t* chroma, int w, int r0,
                    int r1);
