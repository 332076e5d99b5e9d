// The Lanczos low-pass of one line of chroma, centred on each sample pair
// or co-sited with its first sample. Shared by the horizontal kernel (a row of PIXEL_YC) and both
// passes of the separable kernel (a row of pixels, then a column of ChromaPair); anything with cb
// and cr members is a sample.
#pragma once

#include <cstdint>

#include "chroma/kernels.h"

namespace lanczos_line {

struct sums {
    int64_t cb;
    int64_t cr;
};

// Weighted sum for the pair (i, i + 1) of a line of `len` samples, taps
// clamped to the line's ends. Sums are exact (64 bits): the 32-bit sum the
// fixed point was laid out for overflows with large samples.
//   ClampLo: the leftmost tap i - (taps - 1) falls before sample 0.
//   ClampHi: the rightmost tap i + taps falls past sample len - 1.
// Pairs clear of both ends step plain pointers and never clamp.
template <bool ClampLo, bool ClampHi, class Sample>
inline sums pair_sums(const Sample* line, int i, int len, const int32_t* coef, int taps) {
    sums s = {0, 0};
    if (!ClampLo && !ClampHi) {
        const Sample* left = line + i;
        const Sample* right = line + i + 1;
        for (int l = 0; l < taps; ++l, --left, ++right) {
            s.cb += static_cast<int64_t>(coef[l]) * (left->cb + right->cb);
            s.cr += static_cast<int64_t>(coef[l]) * (left->cr + right->cr);
        }
        return s;
    }
    for (int l = 0; l < taps; ++l) {
        int a = i - l;
        int b = i + 1 + l;
        if (ClampLo && a < 0) a = 0;
        if (ClampHi && b > len - 1) b = len - 1;
        s.cb += static_cast<int64_t>(coef[l]) * (line[a].cb + line[b].cb);
        s.cr += static_cast<int64_t>(coef[l]) * (line[a].cr + line[b].cr);
    }
    return s;
}

// Filters the pairs starting at i = 2 * k for k in [k0, k1) of a line of
// `len` samples (2 * k1 <= len) and hands each result to out(i, cb, cr).
template <class Sample, class Out>
inline void filter_pairs(const Sample* line, int len, int k0, int k1, const int32_t* coef, int n,
                         Out out) {
    const int taps = 2 * n;
    for (int k = k0; k < k1; ++k) {
        const int i = 2 * k;
        const bool lo = i - (taps - 1) < 0;
        const bool hi = i + taps > len - 1;
        sums s;
        if (!lo && !hi)
            s = pair_sums<false, false>(line, i, len, coef, taps);
        else if (lo && !hi)
            s = pair_sums<true, false>(line, i, len, coef, taps);
        else if (!lo && hi)
            s = pair_sums<false, true>(line, i, len, coef, taps);
        else
            s = pair_sums<true, true>(line, i, len, coef, taps);
        out(i, store_filtered(s.cb), store_filtered(s.cr));
    }
}

// The co-sited sum for the group whose even sample is i: taps at
// distances 0 .. taps - 1 on both sides, clamped to the line's ends.
//   ClampLo: i - (taps - 1) falls before sample 0.
//   ClampHi: i + taps - 1 falls past sample len - 1.
template <bool ClampLo, bool ClampHi, class Sample>
inline sums cosited_sums(const Sample* line, int i, int len, const int32_t* coef, int taps) {
    sums s = {static_cast<int64_t>(coef[0]) * line[i].cb,
              static_cast<int64_t>(coef[0]) * line[i].cr};
    for (int d = 1; d < taps; ++d) {
        int a = i - d;
        int b = i + d;
        if (ClampLo && a < 0) a = 0;
        if (ClampHi && b > len - 1) b = len - 1;
        s.cb += static_cast<int64_t>(coef[d]) * (line[a].cb + line[b].cb);
        s.cr += static_cast<int64_t>(coef[d]) * (line[a].cr + line[b].cr);
    }
    return s;
}

// Filters the groups whose even sample is i = 2 * k for k in [k0, k1) of a
// line of `len` samples (2 * k1 <= len) with the co-sited weights of order
// n (the tap layout) and hands each result to out(i, cb, cr).
template <class Sample, class Out>
inline void filter_cosited(const Sample* line, int len, int k0, int k1, const int32_t* coef, int n,
                           Out out) {
    const int taps = 2 * n;
    for (int k = k0; k < k1; ++k) {
        const int i = 2 * k;
        const bool lo = i - (taps - 1) < 0;
        const bool hi = i + taps - 1 > len - 1;
        sums s;
        if (!lo && !hi)
            s = cosited_sums<false, false>(line, i, len, coef, taps);
        else if (lo && !hi)
            s = cosited_sums<true, false>(line, i, len, coef, taps);
        else if (!lo && hi)
            s = cosited_sums<false, true>(line, i, len, coef, taps);
        else
            s = cosited_sums<true, true>(line, i, len, coef, taps);
        out(i, store_filtered(s.cb), store_filtered(s.cr));
    }
}

// Either filter, by siting.
template <class Sample, class Out>
inline void filter_groups(bool cosited, const Sample* line, int len, int k0, int k1,
                          const int32_t* coef, int n, Out out) {
    if (cosited)
        filter_cosited(line, len, k0, k1, coef, n, out);
    else
        filter_pairs(line, len, k0, k1, coef, n, out);
}

}  // namespace lanczos_line
