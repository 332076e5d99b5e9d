// Pixel moves of the vector kernels: the chroma of a row's even and odd
// pixels into two arrays (so the taps of consecutive pairs are consecutive
// lanes), padded by clamped samples at the row's ends, and results back
// into pixel pairs. The instruction-set files define split_pairs,
// merge_pairs and merge_pair_rows; the generic_ versions serve where
// shuffles do not help.
#pragma once

#include "chroma/x86/vector_ops.h"

namespace {

// Pixel moves each instruction set file defines after including this
// file (the generic_ versions below serve where shuffles do not help):
// split_pairs: chroma of pixels 2t and 2t + 1 into even[2t], odd[2t] for
//   t < count, as far as it gets, widening *span (if not null) by what it
//   wrote; returns how many it did.
int split_pairs(const PIXEL_YC* px, int16_t* even, int16_t* odd, int count, sample_span* span);
// merge_pairs: count pixel pairs of dst get luma from src (which may be
//   dst) and the ChromaPair out[2k] as the chroma of both pixels.
void merge_pairs(const PIXEL_YC* src, PIXEL_YC* dst, const int16_t* out, int count);
// merge_pair_rows: merge_pairs of the same out into two rows, in place.
void merge_pair_rows(PIXEL_YC* top, PIXEL_YC* bottom, const int16_t* out, int count);

inline int generic_split_pairs(const PIXEL_YC* px, int16_t* even, int16_t* odd, int count,
                               sample_span* span) {
    for (int t = 0; t < count; ++t) {
        get_chroma(px + 2 * t, even + 2 * t);
        get_chroma(px + 2 * t + 1, odd + 2 * t);
    }
    if (span) {
        span->add(even, 2 * count);
        span->add(odd, 2 * count);
    }
    return count;
}

inline void generic_merge_pairs(const PIXEL_YC* src, PIXEL_YC* dst, const int16_t* out, int count) {
    for (int k = 0; k < count; ++k) {
        dst[2 * k].y = src[2 * k].y;
        dst[2 * k + 1].y = src[2 * k + 1].y;
        put_chroma(dst + 2 * k, out + 2 * k);
        put_chroma(dst + 2 * k + 1, out + 2 * k);
    }
}

// Chroma of the pixels 2q and 2q + 1 for q in [q0, q0 + count), clamped
// to the row, into even[] and odd[] (two lanes per entry).
inline void split_row(const PIXEL_YC* row, int w, int q0, int count, int16_t* even, int16_t* odd,
                      sample_span* span) {
    int t = 0;
    // Entries whose two pixels lie inside the row need no clamping.
    const int inner_lo = clamp_int(-q0, 0, count);
    const int inner_hi = clamp_int(w / 2 - q0, inner_lo, count);
    auto clamped = [&](int t0, int t1) {
        for (int u = t0; u < t1; ++u) {
            get_chroma(row + clamp_int(2 * (q0 + u), 0, w - 1), even + 2 * u);
            get_chroma(row + clamp_int(2 * (q0 + u) + 1, 0, w - 1), odd + 2 * u);
        }
        span->add(even + 2 * t0, 2 * (t1 - t0));
        span->add(odd + 2 * t0, 2 * (t1 - t0));
    };
    clamped(0, inner_lo);
    t = inner_lo;
    t += split_pairs(row + 2 * (q0 + t), even + 2 * t, odd + 2 * t, inner_hi - t, span);
    t += generic_split_pairs(row + 2 * (q0 + t), even + 2 * t, odd + 2 * t, inner_hi - t, span);
    clamped(t, count);
}

inline void split_all(const PIXEL_YC* px, int16_t* even, int16_t* odd, int count) {
    const int t = split_pairs(px, even, odd, count, nullptr);
    generic_split_pairs(px + 2 * t, even + 2 * t, odd + 2 * t, count - t, nullptr);
}

}  // namespace
