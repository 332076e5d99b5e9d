// The rows of the 64-bit editor's full-precision objects: four 16-bit
// samples a pixel (r, g, b, a), premultiplied, as unsigned normalised codes
// (PA64) or half floats (HF64). Included by rows.h, so compiled once for each
// instruction set like the other rows; the half conversions are a template
// parameter, so a set with F16C swaps in its instructions and must give the
// same bits (the portable ones round exactly as F16C does).
//
// Forward: colour stays premultiplied (the matrix is linear, so filtering
// premultiplied Y′CbCr subsamples each pixel's contribution to what the
// object is drawn over):
//   y = 4096·Y′   cb = 4096·(B′ − Y′) / (2(1 − Kb))   cr = 4096·(R′ − Y′) / (2(1 − Kr))
// in single precision, saturated to int16 and rounded to nearest (even). A
// pixel with a non-finite channel or an alpha outside 0 … 1 counts as zero.
// The unfiltered cb, cr go into a plane of their own.
//
// Back: the filter's change is added, nothing is re-encoded:
//   R′ += 2(1 − Kr)·Δcr/4096   B′ += 2(1 − Kb)·Δcb/4096
//   G′ −= (Kr·2(1 − Kr)·Δcr + Kb·2(1 − Kb)·Δcb) / (4096·Kg)
// so luma keeps its value to float rounding. Alpha, pixels with Δ = 0 and
// pixels that counted as zero are left as they were read. Half floats keep
// values beyond 0 … 1; codes are rounded to nearest and clamped.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mapping/host_mapping.h"

namespace velmora_map {

namespace {

inline uint32_t bits_of(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
inline float float_of(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// Half -> float, exact (NaN stays NaN).
inline float half_to_float(uint16_t h) {
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000) << 16;
    const uint32_t exp = (h >> 10) & 0x1f, mant = h & 0x3ff;
    float v;
    if (exp == 0)
        v = static_cast<float>(mant) * (1.0f / 16777216.0f);  // zero or subnormal: mant · 2^−24
    else if (exp == 31)
        v = float_of(0x7f800000u | mant << 13 | (mant ? 0x400000u : 0));
    else
        v = float_of((exp + 112) << 23 | mant << 13);
    return float_of(bits_of(v) | sign);
}

// Float -> half, rounded to nearest even, overflow to infinity, as F16C
// does in that rounding mode.
inline uint16_t float_to_half(float f) {
    uint32_t u = bits_of(f);
    const uint32_t sign = (u >> 16) & 0x8000;
    u &= 0x7fffffffu;
    uint32_t o;
    if (u >= 0x47800000u) {  // 65536 and up, infinity, NaN
        o = u > 0x7f800000u ? 0x7e00u | ((u >> 13) & 0x3ff) : 0x7c00u;
    } else if (u < 0x38800000u) {  // below 2^−14: a subnormal half or zero
        // Adding 0.5 moves the value's bits to where the half's mantissa
        // is, rounded by the addition itself.
        const float magic = float_of(126u << 23);
        o = bits_of(float_of(u) + magic) - bits_of(magic);
    } else {
        const uint32_t odd = (u >> 13) & 1;
        o = (u - (112u << 23) + 0xfffu + odd) >> 13;  // a carry may reach infinity
    }
    return static_cast<uint16_t>(o | sign);
}

struct portable_halves {
    static void to_float(const uint16_t* h, float* f, int n) {
        for (int i = 0; i < n; ++i) f[i] = half_to_float(h[i]);
    }
    static void to_half(const float* f, uint16_t* h, int n) {
        for (int i = 0; i < n; ++i) h[i] = float_to_half(f[i]);
    }
};

// The rule's constants in single precision.
struct wide_matrix {
    float yr, yg, yb;     // 4096·K
    float br, bg, bb;     // cb
    float rr, rg, rb;     // cr
    float dr, dgr, dgb, db;  // per host unit of Δcr, Δcb: R′, G′ (from Δcr, Δcb), B′
};

inline wide_matrix wide_matrix_of(rgb_matrix m, float scale) {
    const double kr = m == rgb_matrix::bt709 ? 0.2126 : 0.299;
    const double kb = m == rgb_matrix::bt709 ? 0.0722 : 0.114;
    const double kg = 1 - kr - kb;
    const double cb = 4096 / (2 * (1 - kb)), cr = 4096 / (2 * (1 - kr));
    auto f = [](double v) { return static_cast<float>(v); };
    return wide_matrix{f(4096 * kr),
                       f(4096 * kg),
                       f(4096 * kb),
                       f(-kr * cb),
                       f(-kg * cb),
                       f((1 - kb) * cb),
                       f((1 - kr) * cr),
                       f(-kg * cr),
                       f(-kb * cr),
                       f(scale * 2 * (1 - kr) / 4096),
                       f(-scale * kr * 2 * (1 - kr) / (4096 * kg)),
                       f(-scale * kb * 2 * (1 - kb) / (4096 * kg)),
                       f(scale * 2 * (1 - kb) / 4096)};
}

// To the nearest integer, ties to even, for |v| ≤ 2^22.
inline float round_even(float v) {
    const float big = 12582912.0f;  // 1.5 · 2^23
    return (v + big) - big;
}
inline float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }
inline int16_t host_unit(float v) {
    return static_cast<int16_t>(round_even(clampf(v, -32768.0f, 32767.0f)));
}

constexpr int wide_block = 64;

// A block's samples as floats, the channels apart: PA64 codes over 65535
// are kept as codes (scale 65535), half floats as their values.
template <typename Halves>
inline void load_wide(const uint16_t* px, wide_format f, int n, float (&c)[4][wide_block]) {
    uint16_t s[4][wide_block] = {};
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < 4; ++k) s[k][j] = px[4 * j + k];
    for (int k = 0; k < 4; ++k) {
        if (f == wide_format::hf64)
            Halves::to_float(s[k], c[k], wide_block);
        else
            for (int j = 0; j < wide_block; ++j) c[k][j] = static_cast<float>(s[k][j]);
    }
}

// Counts for its neighbours: every channel finite, alpha within 0 … 1.
inline bool counts(float r, float g, float b, float a) {
    return std::isfinite(r) && std::isfinite(g) && std::isfinite(b) && a >= 0.0f && a <= 1.0f;
}

template <typename Halves>
void wide_rows(const uint16_t* px, wide_format f, PIXEL_YC* out, int16_t* chroma, int count,
               rgb_matrix m) {
    const bool half = f == wide_format::hf64;
    const float unit = half ? 1.0f : 1.0f / 65535.0f;
    const wide_matrix k = wide_matrix_of(m, 1.0);
    for (int i0 = 0; i0 < count; i0 += wide_block) {
        const int n = count - i0 < wide_block ? count - i0 : wide_block;
        float c[4][wide_block];
        load_wide<Halves>(px + 4 * static_cast<ptrdiff_t>(i0), f, n, c);
        for (int j = 0; j < n; ++j) {
            float r = c[0][j] * unit, g = c[1][j] * unit, b = c[2][j] * unit;
            const float a = half ? c[3][j] : 0.0f;
            if (!counts(r, g, b, a)) r = g = b = 0.0f;
            PIXEL_YC& o = out[i0 + j];
            o.y = host_unit(r * k.yr + g * k.yg + b * k.yb);
            o.cb = host_unit(r * k.br + g * k.bg + b * k.bb);
            o.cr = host_unit(r * k.rr + g * k.rg + b * k.rb);
            chroma[2 * (i0 + j)] = o.cb;
            chroma[2 * (i0 + j) + 1] = o.cr;
        }
    }
}

// The changed R′, G′, B′ of one pixel before they are stored (codes for
// PA64, values for HF64), or false when the pixel is left as read.
inline bool changed_pixel(const float* rgba, bool half, int dcb, int dcr, const wide_matrix& k,
                          float* rgb) {
    const float unit = half ? 1.0f : 1.0f / 65535.0f;
    const float a = half ? rgba[3] : 0.0f;
    if ((dcb | dcr) == 0 || !counts(rgba[0] * unit, rgba[1] * unit, rgba[2] * unit, a))
        return false;
    const float cb = static_cast<float>(dcb), cr = static_cast<float>(dcr);
    rgb[0] = rgba[0] + cr * k.dr;
    rgb[1] = rgba[1] + (cr * k.dgr + cb * k.dgb);
    rgb[2] = rgba[2] + cb * k.db;
    return true;
}

template <typename Halves>
void wide_back_rows(uint16_t* px, wide_format f, const PIXEL_YC* filtered, const int16_t* chroma,
                    int count, rgb_matrix m) {
    const bool half = f == wide_format::hf64;
    const wide_matrix k = wide_matrix_of(m, half ? 1.0f : 65535.0f);
    for (int i0 = 0; i0 < count; i0 += wide_block) {
        const int n = count - i0 < wide_block ? count - i0 : wide_block;
        uint16_t* p = px + 4 * static_cast<ptrdiff_t>(i0);
        float c[4][wide_block];
        load_wide<Halves>(p, f, n, c);
        float v[3][wide_block] = {};
        bool changed[wide_block] = {};
        for (int j = 0; j < n; ++j) {
            const float rgba[4] = {c[0][j], c[1][j], c[2][j], c[3][j]};
            float rgb[3] = {};
            changed[j] = changed_pixel(rgba, half, filtered[i0 + j].cb - chroma[2 * (i0 + j)],
                                       filtered[i0 + j].cr - chroma[2 * (i0 + j) + 1], k, rgb);
            for (int q = 0; q < 3; ++q) v[q][j] = rgb[q];
        }
        uint16_t s[3][wide_block];
        for (int q = 0; q < 3; ++q) {
            if (half)
                Halves::to_half(v[q], s[q], wide_block);
            else
                for (int j = 0; j < wide_block; ++j)
                    s[q][j] = static_cast<uint16_t>(round_even(clampf(v[q][j], 0.0f, 65535.0f)));
        }
        for (int j = 0; j < n; ++j)
            if (changed[j])
                for (int q = 0; q < 3; ++q) p[4 * j + q] = s[q][j];
    }
}

}  // namespace

}  // namespace velmora_map
