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

// ---- sitings ------------------------------------------------------------

enum siting { center = 0, left = 1, top_left = 2 };

inline double sinc(double x) {
    const double pi = 3.14159265358979323846;
    return x == 0 ? 1.0 : std::sin(pi * x) / (pi * x);
}

// Co-sited weights for order n (1 .. 8): w[d] for the distances d = 0 ..
// 2n - 1 from the group's even sample, in units of 2^-18; the taps at -d
// weigh the same. r(d) = L(d / 2), L(x) = sinc(x) sinc(x / n); each outer
// weight rounded half up, the centre takes what makes the sum 2^18.
inline std::vector<int32_t> cosited_table(int n) {
    std::vector<double> r(2 * n);
    double sum = 0;
    for (int d = 0; d < 2 * n; ++d) {
        r[d] = sinc(d / 2.0) * sinc(d / 2.0 / n);
        sum += d == 0 ? r[d] : 2 * r[d];
    }
    std::vector<int32_t> w(2 * n);
    int32_t outer = 0;
    for (int d = 1; d < 2 * n; ++d) {
        w[d] = static_cast<int32_t>(std::floor(262144.0 * r[d] / sum + 0.5));
        outer += 2 * w[d];
    }
    w[0] = 262144 - outer;
    return w;
}

// Co-sited low-pass of a line at its sample i: every tap from i - (2n - 1)
// to i + (2n - 1), clamped.
template <class Get>
inline int16_t cosited_lowpass(const std::vector<int32_t>& w, int i, int len, Get get) {
    const int reach = static_cast<int>(w.size()) - 1;
    int64_t s = 0;
    for (int d = -reach; d <= reach; ++d)
        s += static_cast<int64_t>(w[d < 0 ? -d : d]) * get(clampi(i + d, 0, len - 1));
    return finish(s);
}

// floor((a + 2b + c) / 4), by division.
inline int16_t triangle(int a, int b, int c) {
    const int s = a + 2 * b + c;
    return static_cast<int16_t>(s >= 0 ? s / 4 : -((-s + 3) / 4));
}

// The filter with a siting. center is filter() itself. left: co-sited
// with the even column (4:2:0: vertically the centred filter of the two
// rows); top_left: co-sited with the even column and row (4:2:2: as left).
// N = 0: the triangle in a co-sited direction; a centred direction at
// N = 0 takes the mean of its two, truncating toward zero. 4:2:0 filters
// the rows first, then the columns of what the rows gave.
inline void filter_sited(std::vector<pixel>& f, int w, int h, int stride, int track, bool mode422,
                         siting where) {
    if (where != left && where != top_left) {
        filter(f, w, h, stride, track, mode422 ? 1 : 0, mode422 ? 0 : 1);
        return;
    }
    const int n = track < 0 ? 0 : track > 8 ? 8 : track;
    const auto wc = cosited_table(n < 1 ? 1 : n);
    auto at = [&](int x, int r) -> pixel& { return f[static_cast<size_t>(r) * stride + x]; };
    const int cw = w / 2;
    // Each group's value along its row: [r * cw + k].
    std::vector<int16_t> hcb(static_cast<size_t>(cw) * h), hcr(hcb.size());
    for (int r = 0; r < h; ++r)
        for (int k = 0; k < cw; ++k) {
            auto cb = [&](int x) { return int{at(x, r).cb}; };
            auto cr = [&](int x) { return int{at(x, r).cr}; };
            const int j = 2 * k, l = clampi(j - 1, 0, w - 1);
            const size_t i = static_cast<size_t>(r) * cw + k;
            hcb[i] = n == 0 ? triangle(cb(l), cb(j), cb(j + 1)) : cosited_lowpass(wc, j, w, cb);
            hcr[i] = n == 0 ? triangle(cr(l), cr(j), cr(j + 1)) : cosited_lowpass(wc, j, w, cr);
        }
    if (mode422) {
        for (int r = 0; r < h; ++r)
            for (int k = 0; k < cw; ++k)
                for (int dx = 0; dx < 2; ++dx) {
                    at(2 * k + dx, r).cb = hcb[static_cast<size_t>(r) * cw + k];
                    at(2 * k + dx, r).cr = hcr[static_cast<size_t>(r) * cw + k];
                }
        return;
    }
    const auto wl = lanczos_table(n < 1 ? 1 : n);
    for (int r = 0; r + 1 < h; r += 2)
        for (int k = 0; k < cw; ++k) {
            auto down = [&](const std::vector<int16_t>& v) -> int16_t {
                auto get = [&](int y) { return int{v[static_cast<size_t>(y) * cw + k]}; };
                if (where == left)
                    return n == 0 ? static_cast<int16_t>((get(r) + get(r + 1)) / 2)
                                  : lowpass(wl, r, h, get);
                return n == 0 ? triangle(get(clampi(r - 1, 0, h - 1)), get(r), get(r + 1))
                              : cosited_lowpass(wc, r, h, get);
            };
            const int16_t cb = down(hcb), cr = down(hcr);
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    at(2 * k + dx, r + dy).cb = cb;
                    at(2 * k + dx, r + dy).cr = cr;
                }
        }
}

}  // namespace ref
