// What velmora-run writes besides the result itself: the difference view
// (the change in chroma, amplified, on mid grey) and the split view
// (original left of the split, result right of it, a dashed line between),
// in the file's own format, through the shared arithmetic of
// mapping/views.h.
#pragma once

#include <cstdint>

#include "mapping/host_mapping.h"
#include "tools/velmora-run/png_io.h"
#include "tools/velmora-run/y4m.h"

namespace vrun {

enum class view_kind { result, difference, split };

struct view_settings {
    view_kind kind = view_kind::result;
    int gain = 8;            // 1 … 64
    int split_tenths = 500;  // round(10·P), 0 … 1000
};

// `shown` holds the filtered picture and becomes the view; `original` is
// the input, of the same size and layout. RGB pictures take their chroma by
// the matrix; grey pictures have none, so their difference view is flat
// mid grey. The difference view and the split's line are opaque: alpha is
// set to its maximum there.
void make_view(const view_settings& v, const png_picture& original, png_picture& shown,
               velmora_map::rgb_matrix m);
// The same on a YUV4MPEG2 frame's planes, in the stream's codes and range:
// the difference view's grey is halfway between the range's black and
// white (126 limited, 128 full at 8 bits), the split line's white and black
// are the range's (235 and 16 limited, 255 and 0 full).
void make_view(const view_settings& v, const y4m_header& h, const uint8_t* original,
               uint8_t* shown);

}  // namespace vrun
