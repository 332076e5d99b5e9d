// Pictures' samples <-> the host's working format (PIXEL_YC: luma 0 … 4096
// for black … white, chroma −2048 … 2048 at the nominal scale), with no
// dependency on any file format, so velmora-run and the 64-bit front-end
// share one implementation. Every row function converts `count` pixels in
// one pass, with no branch per sample.
//
// 8-bit RGB goes through the chosen matrix (BT.601 or BT.709), full range:
//   y = 4096·Y'   cb = 4096·(B' − Y') / (2·(1 − Kb))   cr = 4096·(R' − Y') / (2·(1 − Kr))
// with R', G', B' = code / 255, rounded half up (the exact value is never a
// half) and clamped to int16; back through the inverse, each code rounded to
// nearest and clamped to 0 … 255.
//
// 16-bit RGB is spread over the whole int16 range, as 16-bit grey is, so it
// keeps its precision (the nominal scale holds about 12 bits):
//   y = 65535·Y' − 32768   cb = 65535·(B' − Y') / (2·(1 − Kb))   cr likewise
// with R', G', B' = code / 65535, rounded half up, clamped to int16; grey
// (R = G = B) maps to y = code − 32768 and zero chroma, exactly.
//
// Grey: 8-bit y = round(4096·G / 255), 16-bit y = G − 32768, both exactly
// invertible.
//
// The 64-bit editor's full-precision objects (premultiplied RGBA, four
// 16-bit samples a pixel) change only in chroma: see wide_rows.h for the
// rule, in both directions.
//
// YCbCr code values of bit depth b (YUV4MPEG2) map by shift and offset only,
// so every code value comes back exactly:
//   b ≤ 12:  y = (Y − 16·2^(b−8)) · 2^(12−b)    c = (C − 2^(b−1)) · 2^(12−b)
//   b > 12:  y = Y − 2^(b−1)                    c = C − 2^(b−1)
// Back: divide by 2^(12−b) rounding to nearest (halves up), add the offset,
// clamp to the code range (filtered chroma may leave it). Input samples
// above 2^b − 1 are clamped first.
#pragma once

#include <cstdint>

#include "host/aviutl_filter.h"

namespace velmora_map {

enum class rgb_matrix { bt601, bt709 };

// One RGB pixel with samples 0 … max <-> host units; max is 255 (the 8-bit
// mapping) or 65535 (the 16-bit one). The same arithmetic as the rows.
PIXEL_YC rgb_to_host(const uint16_t* rgb, int max, rgb_matrix m);
void host_to_rgb(const PIXEL_YC& p, int max, rgb_matrix m, uint16_t* rgb);

// `count` packed RGBA8 pixels (r, g, b, a bytes) <-> host pixels. Alpha is
// not read, and host_to_rgba8 leaves it as it is.
void rgba8_to_host(const uint8_t* rgba, PIXEL_YC* out, int count, rgb_matrix m);
void host_to_rgba8(const PIXEL_YC* in, uint8_t* rgba, int count, rgb_matrix m);

// Packed pixels of `step` samples (3: RGB, 4: RGBA; 1: grey, 2: grey +
// alpha for the grey rows), R, G, B or grey first; samples past those are
// not read and are left as they are.
void rgb8_to_host(const uint8_t* px, int step, PIXEL_YC* out, int count, rgb_matrix m);
void host_to_rgb8(const PIXEL_YC* in, uint8_t* px, int step, int count, rgb_matrix m);
void rgb16_to_host(const uint16_t* px, int step, PIXEL_YC* out, int count, rgb_matrix m);
void host_to_rgb16(const PIXEL_YC* in, uint16_t* px, int step, int count, rgb_matrix m);
void grey8_to_host(const uint8_t* px, int step, PIXEL_YC* out, int count);
void host_to_grey8(const PIXEL_YC* in, uint8_t* px, int step, int count);
void grey16_to_host(const uint16_t* px, int step, PIXEL_YC* out, int count);
void host_to_grey16(const PIXEL_YC* in, uint16_t* px, int step, int count);

// Full-precision premultiplied RGBA: unsigned normalised 16-bit codes
// (PA64) or half floats (HF64), r, g, b, a.
enum class wide_format { pa64, hf64 };

// `count` pixels -> host pixels, the unfiltered cb, cr also into `chroma`
// (two a pixel); pixels that do not count (a non-finite channel, alpha
// outside 0 … 1) become zero.
void wide_to_host(const uint16_t* px, wide_format f, PIXEL_YC* out, int16_t* chroma, int count,
                  rgb_matrix m);
// Adds the change from `chroma` to `filtered` to the pixels in place; alpha,
// unchanged pixels and those that did not count stay as they are.
void wide_from_host(uint16_t* px, wide_format f, const PIXEL_YC* filtered, const int16_t* chroma,
                    int count, rgb_matrix m);
// One pixel's changed R′, G′, B′ before they are stored (codes for PA64,
// values for HF64); false when the pixel stays as read. For tests.
bool wide_changed_values(const uint16_t* rgba, wide_format f, int dcb, int dcr, rgb_matrix m,
                         float* rgb);

// One YCbCr sample of bit depth bits (8 … 16) <-> host units.
int16_t luma_to_host(int code, int bits);
int16_t chroma_to_host(int code, int bits);
int luma_from_host(int v, int bits);
int chroma_from_host(int v, int bits);

// Rows of three planes (Y, Cb, Cr) of bit depth bits: one byte a sample at 8
// bits, two bytes little-endian above, as YUV4MPEG2 stores them.
void ycbcr_to_host(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int bits, PIXEL_YC* out,
                   int count);
void host_to_ycbcr(const PIXEL_YC* in, int bits, uint8_t* y, uint8_t* cb, uint8_t* cr, int count);

}  // namespace velmora_map
