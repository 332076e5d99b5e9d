// The arithmetic of the ways a result can be shown besides itself, shared by
// every front-end and written for any precision (float overloads for a
// float pipeline, double for the references and the stand-in host).
//
// Difference view: luma sits in the middle of the format's black-to-white
// range and chroma is d = (filtered − original) · gain. Where d would take
// the pixel out of the format's range, d is scaled as a whole by the
// largest s in (0, 1] that keeps it in: its hue (the direction of d) is
// kept, never clamped per component. Unchanged pixels are flat grey.
//
//   RGB, normalised units (Y′ in 0 … 1, cb and cr −0.5 … 0.5 nominal, i.e.
//   the 8-bit RGB mapping's host units / 4096), with Kr, Kb of the matrix:
//     R′ = Y + s·2(1 − Kr)·dcr
//     B′ = Y + s·2(1 − Kb)·dcb
//     G′ = Y − s·(2Kr(1 − Kr)·dcr + 2Kb(1 − Kb)·dcb) / Kg
//   Each channel is Y + s·e_i; s = min(1, min over e_i > 0 of (1 − Y) / e_i,
//   min over e_i < 0 of Y / (−e_i)). The view's luma is Y = 0.5.
//
//   YCbCr codes at bit depth b (limited-range luma, chroma centred on
//   2^(b−1)): the view's luma is halfway between black (16·2^(b−8)) and
//   white (235·2^(b−8)), rounded up: (black + white + 1) / 2, 126 at 8
//   bits; chroma is 2^(b−1) + s·d with d in codes and
//     s = min(1, min over d_i > 0 of (2^(b−1) − 1) / d_i,
//             min over d_i < 0 of 2^(b−1) / (−d_i))
//   so both codes stay within 0 … 2^b − 1.
//
// Split view: with P the split in per cent (clamped to 0 … 100),
//   b = ⌊round(10·P) · w / 1000⌋
// columns x < b show the original and the rest the result; then a line one
// pixel wide is drawn at column min(b, w − 1), opaque, in runs of 4 frame
// rows (for interlaced pictures too) alternating white and black: rows
// 0 … 3 white, 4 … 7 black, and so on, so the line starts light at the top
// of the frame where dark letterbox bars are common.
#pragma once

#include <cstdint>

#include "mapping/host_mapping.h"

namespace velmora_map {

// The matrix's luma weights: Y′ = Kr·R′ + Kg·G′ + Kb·B′.
struct luma_weights {
    double kr, kg, kb;
};
luma_weights weights_of(rgb_matrix m);

// R′G′B′ (0 … 1) -> normalised cb, cr by the matrix, and a chroma vector
// (dcb, dcr) -> what it adds to R′, G′, B′.
void rgb_to_chroma(double r, double g, double b, rgb_matrix m, double& cb, double& cr);
void rgb_to_chroma(float r, float g, float b, rgb_matrix m, float& cb, float& cr);
void chroma_to_rgb_offsets(double dcb, double dcr, rgb_matrix m, double* rgb);
void chroma_to_rgb_offsets(float dcb, float dcr, rgb_matrix m, float* rgb);

// The luma of the RGB difference view (normalised).
constexpr double difference_luma = 0.5;

// The factor s in (0, 1] for the chroma vector (dcb, dcr), gain applied,
// in normalised units, at luma y (0 < y < 1; at y = 0 or 1 a non-zero
// vector gets s = 0); 1 where the vector fits as it is.
double difference_scale(double y, double dcb, double dcr, rgb_matrix m);
float difference_scale(float y, float dcb, float dcr, rgb_matrix m);

// The view's pixel: R′G′B′ = y + s·(the vector's offsets), within 0 … 1 up
// to rounding (callers clamp when they quantise).
void difference_rgb(double y, double dcb, double dcr, rgb_matrix m, double* rgb);
void difference_rgb(float y, float dcb, float dcr, rgb_matrix m, float* rgb);

// The difference view's pixel for 8-bit RGB codes, from the original colour
// and the result's: mid grey where the result's codes equal the original's,
// else difference_rgb of (result's chroma − original's) · gain, each taken
// from the codes / 255 by the matrix, every channel rounded half up and
// clamped to 0 … 255. velmora-run's PNG view and the frei0r filter's.
void difference_rgb8(const uint8_t* original, const uint8_t* result, int gain, rgb_matrix m,
                     uint8_t* out);
// The same for codes 0 … max (255 or 65535); out may be result.
void difference_rgb_codes(const uint16_t* original, const uint16_t* result, int max, int gain,
                          rgb_matrix m, uint16_t* out);

// YCbCr codes at bits (8 … 16): the view's luma code, and s for the code
// vector (dcb, dcr), gain applied.
int difference_luma_code(int bits);
double difference_code_scale(double dcb, double dcr, int bits);
// Chroma codes of the view for code differences (dcb, dcr) times gain:
// 2^(b−1) + round(s·gain·d), rounded half away from zero, so opposite
// changes show as opposite hues of equal strength.
void difference_codes(int dcb, int dcr, int gain, int bits, int& cb, int& cr);

// The split in tenths of a per cent, round(10·P) (halves up), clamped to
// 0 … 1000; NaN counts as the default, 50 %.
int split_tenths(double percent);
// b = ⌊tenths · w / 1000⌋: the first column that shows the result.
int split_column(int tenths, int width);
// The line's column, min(b, w − 1) (0 for an empty width).
int split_line_column(int tenths, int width);
// Whether the line is white at frame row `row` (else black).
bool split_line_white(int64_t row);

}  // namespace velmora_map
