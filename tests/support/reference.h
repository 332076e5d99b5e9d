// A plain model of the filter, written straight from its formulas and kept
// apart from the module's code: its own types, its own weight table, 64-bit
// sums, clamped indices everywhere, no fast paths. Tests compare the module
// (native objects or velmora.auf) against it bit for bit.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ref {

struct pixel {
    int16_t y, cb, cr;
};
static_assert(sizeof(pixel) == 6, "same layout as the host's pixel");

inline bool operator==(const pixel& a, const pixel& b) {
    return a.y == b.y && a.cb == b.cb && a.cr == b.cr;
}

// Weights for order n (1 .. 8), entries 0 .. 2n-1, in units of 2^-18.
inline std::vector<int32_t> lanczos_table(int n) {
    const double pi = 3.14159265358979323846;
    std::vector<double> v(2 * n);
    double sum = 0;
    for (int i = 0; i < 2 * n; ++i) {
        const double a = (i + 0.5) * pi / 2;
        v[i] = n * std::sin(a) * std::sin(a / n) / (a * a);
        sum += 2 * v[i];
    }
    std::vector<int32_t> c(2 * n);
    int32_t total = 0;
    for (int i = 0; i < 2 * n; ++i) {
        const double x = v[i] * (262144.0 / sum);
        c[i] = static_cast<int32_t>(x >= 0 ? x + 0.5 : x - 0.5);
        total += c[i];
    }
    c[0] += 131072 - total;
    return c;
}

inline int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Exact filtered value: floor(sum / 2^18), saturated to int16.
inline int16_t finish(int64_t sum) {
    int64_t v = sum / 262144;
    if (sum % 262144 != 0 && sum < 0) --v;
    if (v < -32768) v = -32768;
    if (v > 32767) v = 32767;
    return static_cast<int16_t>(v);
}

// Low-pass of line[] (len samples) for the pair (i, i + 1).
template <class Get>
inline int16_t lowpass(const std::vector<int32_t>& c, int i, int len, Get get) {
    int64_t s = 0;
    for (int l = 0; l < static_cast<int>(c.size()); ++l)
        s += static_cast<int64_t>(c[l]) *
             (get(clampi(i - l, 0, len - 1)) + get(clampi(i + 1 + l, 0, len - 1)));
    return finish(s);
}

// The whole filter on one frame of w x h pixels, rows `stride` apart.
// `track` and the check values are taken as the host hands them.
inline void filter(std::vector<pixel>& f, int w, int h, int stride, int track, int check0,
                   int check1) {
    const int n = track < 0 ? 0 : track > 8 ? 8 : track;
    const bool mode422 = check0 != 0 && check1 == 0;
    auto at = [&](int x, int r) -> pixel& { return f[static_cast<size_t>(r) * stride + x]; };

    if (mode422 && n == 0) {
        for (int r = 0; r < h; ++r)
            for (int j = 0; j + 1 < w; j += 2) {
                const int16_t cb = static_cast<int16_t>((at(j, r).cb + at(j + 1, r).cb) / 2);
                const int16_t cr = static_cast<int16_t>((at(j, r).cr + at(j + 1, r).cr) / 2);
                at(j, r).cb = at(j + 1, r).cb = cb;
                at(j, r).cr = at(j + 1, r).cr = cr;
            }
    } else if (n == 0) {
        for (int r = 0; r + 1 < h; r += 2)
            for (int j = 0; j + 1 < w; j += 2) {
                const int16_t cb = static_cast<int16_t>(
                    (at(j, r).cb + at(j + 1, r).cb + at(j, r + 1).cb + at(j + 1, r + 1).cb) / 4);
                const int16_t cr = static_cast<int16_t>(
                    (at(j, r).cr + at(j + 1, r).cr + at(j, r + 1).cr + at(j + 1, r + 1).cr) / 4);
                at(j, r).cb = at(j + 1, r).cb = at(j, r + 1).cb = at(j + 1, r + 1).cb = cb;
                at(j, r).cr = at(j + 1, r).cr = at(j, r + 1).cr = at(j + 1, r + 1).cr = cr;
            }
    } else if (mode422) {
        const auto c = lanczos_table(n);
        for (int r = 0; r < h; ++r) {
            std::vector<pixel> row(f.begin() + static_cast<ptrdiff_t>(r) * stride,
                                   f.begin() + static_cast<ptrdiff_t>(r) * stride + w);
            for (int j = 0; j + 1 < w; j += 2) {
                const int16_t cb = lowpass(c, j, w, [&](int x) { return int{row[x].cb}; });
                const int16_t cr = lowpass(c, j, w, [&](int x) { return int{row[x].cr}; });
                at(j, r).cb = at(j + 1, r).cb = cb;
                at(j, r).cr = at(j + 1, r).cr = cr;
            }
        }
    } else {
        const auto c = lanczos_table(n);
        const int cw = w / 2;
        std::vector<int16_t> icb(static_cast<size_t>(cw) * h), icr(icb.size());
        for (int r = 0; r < h; ++r)
            for (int k = 0; k < cw; ++k) {
                icb[static_cast<size_t>(r) * cw + k] =
                    lowpass(c, 2 * k, w, [&](int x) { return int{at(x, r).cb}; });
                icr[static_cast<size_t>(r) * cw + k] =
                    lowpass(c, 2 * k, w, [&](int x) { return int{at(x, r).cr}; });
            }
        for (int r = 0; r + 1 < h; r += 2)
            for (int k = 0; k < cw; ++k) {
                const int16_t cb = lowpass(
                    c, r, h, [&](int y) { return int{icb[static_cast<size_t>(y) * cw + k]}; });
                const int16_t cr = lowpass(
                    c, r, h, [&](int y) { return int{icr[static_cast<size_t>(y) * cw + k]}; });
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        at(2 * k + dx, r + dy).cb = cb;
                        at(2 * k + dx, r + dy).cr = cr;
                    }
            }
    }
}

}  // namespace ref
