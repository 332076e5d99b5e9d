// Pictures <-> the host's working format (PIXEL_YC: luma 0 … 4096 for black
// … white, chroma −2048 … 2048 at the nominal scale).
//
// YCbCr code values of bit depth b (YUV4MPEG2) map by shift and offset only,
// so every code value comes back exactly:
//   b ≤ 12:  y = (Y − 16·2^(b−8)) · 2^(12−b)    c = (C − 2^(b−1)) · 2^(12−b)
//   b > 12:  y = Y − 2^(b−1)                    c = C − 2^(b−1)
// Back: divide by 2^(12−b) rounding to nearest, add the offset, clamp to the
// code range (filtered chroma may leave it). Input samples above 2^b − 1 are
// clamped first.
//
// RGB (PNG) goes through the mapping in mapping/host_mapping.h. Grey
// pictures carry no chroma: 8-bit grey is y = round(G·4096/255), 16-bit grey
// y = G − 32768, both exactly invertible.
#pragma once

#include <cstdint>

#include "host/aviutl_filter.h"
#include "mapping/host_mapping.h"
#include "tools/velmora-run/png_io.h"
#include "tools/velmora-run/y4m.h"

namespace vrun {

using velmora_map::host_to_rgb;
using velmora_map::rgb_matrix;
using velmora_map::rgb_to_host;

// One sample of bit depth bits <-> host units.
int16_t luma_to_host(int code, int bits);
int16_t chroma_to_host(int code, int bits);
int luma_from_host(int v, int bits);
int chroma_from_host(int v, int bits);

// A YUV4MPEG2 frame's planes <-> a frame of `stride` pixels a row; rows
// [r0, r1) only (r1 < 0: to the last row), so threads can share a frame.
void y4m_to_host(const y4m_header& h, const uint8_t* data, PIXEL_YC* frame, int stride, int r0 = 0,
                 int r1 = -1);
// Rewrites the Y, Cb and Cr planes of data; an alpha plane is left as it is.
void host_to_y4m(const y4m_header& h, const PIXEL_YC* frame, int stride, uint8_t* data, int r0 = 0,
                 int r1 = -1);

// A PNG picture <-> a frame. host_to_png rewrites the grey or colour
// samples and keeps alpha.
void png_to_host(const png_picture& pic, rgb_matrix m, PIXEL_YC* frame, int stride);
void host_to_png(const PIXEL_YC* frame, int stride, rgb_matrix m, png_picture& pic);

}  // namespace vrun
