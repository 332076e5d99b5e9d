// Pictures <-> the host's working format, through the mappings of
// mapping/host_mapping.h: YUV4MPEG2 planes by shift and offset, PNG through
// the 8-bit or 16-bit RGB mapping or the grey one.
#pragma once

#include <cstdint>
#include <vector>

#include "host/aviutl_filter.h"
#include "mapping/host_mapping.h"
#include "tools/velmora-run/png_io.h"
#include "tools/velmora-run/y4m.h"

namespace vrun {

// A host frame, in memory that suits whole-frame passes.
using frame_buffer = std::vector<PIXEL_YC, large_buffer<PIXEL_YC>>;

using velmora_map::chroma_from_host;
using velmora_map::chroma_to_host;
using velmora_map::host_to_rgb;
using velmora_map::luma_from_host;
using velmora_map::luma_to_host;
using velmora_map::rgb_matrix;
using velmora_map::rgb_to_host;

// A YUV4MPEG2 frame's planes <-> a frame of `stride` pixels a row; rows
// [r0, r1) only (r1 < 0: to the last row), so threads can share a frame.
void y4m_to_host(const y4m_header& h, const uint8_t* data, PIXEL_YC* frame, int stride, int r0 = 0,
                 int r1 = -1);
// Rewrites the Y, Cb and Cr planes of data; an alpha plane is left as it is.
void host_to_y4m(const y4m_header& h, const PIXEL_YC* frame, int stride, uint8_t* data, int r0 = 0,
                 int r1 = -1);

// A sample beyond the stream's depth (only 9 … 15 bits can hold one):
// plane 0 … 2 (Y, Cb, Cr), column, row and value.
struct sample_fault {
    int plane = -1, x = 0, y = 0, value = 0;
};
// The first such sample of rows [r0, r1), by plane, then row, then column;
// false where there is none.
bool find_out_of_range(const y4m_header& h, const uint8_t* data, int r0, int r1,
                       sample_fault& fault);

// A PNG picture <-> a frame. host_to_png rewrites the grey or colour
// samples and keeps alpha.
void png_to_host(const png_picture& pic, rgb_matrix m, PIXEL_YC* frame, int stride);
void host_to_png(const PIXEL_YC* frame, int stride, rgb_matrix m, png_picture& pic);

}  // namespace vrun
