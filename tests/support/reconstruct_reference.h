// A plain model of the reconstruction, written from its formulas: group k
// of a line sits at 2k + s (s = 1/2 centred, 0 co-sited), pixel x at
// u = (x - s) / 2; bilinear interpolates linearly between the two groups
// around u in quarters, Lanczos3 weighs the groups within 3 of u by
// sinc(d) sinc(d / 3), normalised and rounded to 2^-14 with the nearest
// group taking the remainder. Group values are those the reference filter
// left; indices are clamped to the edge group; no fast paths.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/support/reference.h"

namespace ref {

enum reconstruct { replicate = 0, bilinear = 1, lanczos3 = 2 };

struct tap {
    int group;   // before clamping
    int weight;  // bilinear: quarters; Lanczos3: 2^-14
};

inline double lanczos3_kernel(double d) { return std::fabs(d) < 3 ? sinc(d) * sinc(d / 3) : 0; }

// floor(a / b) for b > 0, also for negative a.
inline int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if (a % b != 0 && a < 0) --q;
    return q;
}

inline double position(int x, bool cosited) { return (x - (cosited ? 0.0 : 0.5)) / 2; }

// Linear interpolation between the groups on each side of u, in quarters.
inline std::vector<tap> bilinear_taps(double u) {
    const int lo = static_cast<int>(std::floor(u));
    const int frac4 = static_cast<int>(std::lround((u - lo) * 4));
    if (frac4 == 0) return {{lo, 4}};
    return {{lo, 4 - frac4}, {lo + 1, frac4}};
}

inline std::vector<tap> lanczos3_taps(double u) {
    if (u == std::floor(u)) return {{static_cast<int>(u), 1 << 14}};
    std::vector<int> groups;
    for (int i = static_cast<int>(std::floor(u)) - 3; i <= static_cast<int>(std::ceil(u)) + 3; ++i)
        if (std::fabs(u - i) < 3) groups.push_back(i);
    double sum = 0;
    for (int i : groups) sum += lanczos3_kernel(u - i);
    int nearest = groups[0];
    for (int i : groups)
        if (std::fabs(u - i) < std::fabs(u - nearest)) nearest = i;
    std::vector<tap> taps;
    int others = 0;
    for (int i : groups) {
        if (i == nearest) continue;
        const int w = static_cast<int>(std::floor((1 << 14) * lanczos3_kernel(u - i) / sum + 0.5));
        taps.push_back({i, w});
        others += w;
    }
    taps.push_back({nearest, (1 << 14) - others});
    return taps;
}

inline std::vector<tap> taps_at(reconstruct how, int x, bool cosited) {
    const double u = position(x, cosited);
    return how == lanczos3 ? lanczos3_taps(u) : bilinear_taps(u);
}

inline int16_t saturate(int64_t v) {
    return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// The filter with a siting, then each pixel's chroma made from the group
// values by `how`.
inline void filter_reconstructed(std::vector<pixel>& f, int w, int h, int stride, int track,
                                 bool mode422, siting where, reconstruct how) {
    filter_sited(f, w, h, stride, track, mode422, where);
    const int cw = w / 2, ch = mode422 ? h : h / 2;
    if ((how != bilinear && how != lanczos3) || cw == 0 || ch == 0) return;
    const bool h_cosited = where == left || where == top_left;
    const bool v_cosited = !mode422 && where == top_left;
    auto at = [&](int x, int r) -> pixel& { return f[static_cast<size_t>(r) * stride + x]; };
    const int row_step = mode422 ? 1 : 2;
    // Group (k, q) of each component.
    std::vector<int> gcb(static_cast<size_t>(cw) * ch), gcr(gcb.size());
    for (int q = 0; q < ch; ++q)
        for (int k = 0; k < cw; ++k) {
            gcb[static_cast<size_t>(q) * cw + k] = at(2 * k, row_step * q).cb;
            gcr[static_cast<size_t>(q) * cw + k] = at(2 * k, row_step * q).cr;
        }
    auto g = [&](const std::vector<int>& v, int k, int q) {
        return v[static_cast<size_t>(clampi(q, 0, ch - 1)) * cw + clampi(k, 0, cw - 1)];
    };
    std::vector<std::vector<tap>> column_taps, row_taps;
    for (int x = 0; x < 2 * cw; ++x) column_taps.push_back(taps_at(how, x, h_cosited));
    for (int r = 0; r < row_step * ch; ++r) row_taps.push_back(taps_at(how, r, v_cosited));
    // Along a row of groups: bilinear unrounded (quarters), Lanczos3 rounded
    // and saturated.
    auto along = [&](const std::vector<int>& v, int x, int q) -> int64_t {
        int64_t s = 0;
        for (const tap& t : column_taps[x]) s += int64_t{t.weight} * g(v, t.group, q);
        return how == lanczos3 ? saturate(floor_div(s + (1 << 13), 1 << 14)) : s;
    };
    for (int r = 0; r < row_step * ch; ++r)
        for (int x = 0; x < 2 * cw; ++x) {
            auto value = [&](const std::vector<int>& v) -> int16_t {
                if (mode422)
                    return how == lanczos3 ? static_cast<int16_t>(along(v, x, r))
                                           : saturate(floor_div(along(v, x, r) + 2, 4));
                int64_t s = 0;
                for (const tap& t : row_taps[r])
                    s += int64_t{t.weight} * along(v, x, clampi(t.group, 0, ch - 1));
                return how == lanczos3 ? saturate(floor_div(s + (1 << 13), 1 << 14))
                                       : saturate(floor_div(s + 8, 16));
            };
            at(x, r).cb = value(gcb);
            at(x, r).cr = value(gcr);
        }
}

}  // namespace ref
