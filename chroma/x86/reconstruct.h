// The reconstruction kernels of the vector variants. A row chunk's group
// values (the chroma of its even pixels) are gathered with a halo of
// clamped groups on each side, so that group k's neighbours are the same
// lanes of loads one group to the left or right; each tap pair is one
// pmaddwd of two such loads, interleaved. The even and the odd pixel of
// each pair come out as two vectors of group order, interleaved into pixel
// order and merged into the pixels by the level's own moves. Scratch is on
// the stack and bounded; rows of any width go in chunks.
#pragma once

#include "chroma/x86/pixel_moves.h"

namespace {

// Groups per row chunk, and the clamped groups kept on each side of it.
constexpr int recon_chunk = 256;
constexpr int recon_halo = 4;
// Group values of a chunk with its halo, and a vector of slack past them.
constexpr int recon_group_lanes = 2 * (recon_chunk + 2 * recon_halo) + W;

// The pixel moves each level defines: put_pixel_chroma merges per-pixel
// chroma into pixels (luma from src, which may be dst; chroma c[2x],
// c[2x + 1] for pixel x < count); gather_even takes the chroma of the even
// pixels 2t, t < count, into g[2t].
void put_pixel_chroma(const PIXEL_YC* src, PIXEL_YC* dst, const int16_t* c, int count);
void gather_even(const PIXEL_YC* px, int16_t* g, int count);

inline void generic_gather_even(const PIXEL_YC* px, int16_t* g, int count) {
    for (int t = 0; t < count; ++t) get_chroma(px + 2 * t, g + 2 * t);
}

inline void generic_put_pixel_chroma(const PIXEL_YC* src, PIXEL_YC* dst, const int16_t* c,
                                     int count) {
    for (int x = 0; x < count; ++x) {
        dst[x].y = src[x].y;
        put_chroma(dst + x, c + 2 * x);
    }
}

// The group values k0 - recon_halo .. k1 + recon_halo - 1 of a row of
// `groups` groups, clamped, into g (two lanes a group), the slack zeroed.
inline void gather_groups(const PIXEL_YC* row, int groups, int k0, int k1, int16_t* g) {
    const int lo = k0 - recon_halo, hi = k1 + recon_halo;
    const int in_lo = max_int(lo, 0), in_hi = min_int(hi, groups);
    gather_even(row + 2 * in_lo, g + 2 * (in_lo - lo), in_hi - in_lo);
    for (int k = lo; k < in_lo; ++k) get_chroma(row, g + 2 * (k - lo));
    for (int k = in_hi; k < hi; ++k) get_chroma(row + 2 * (groups - 1), g + 2 * (k - lo));
    std::memset(g + 2 * (hi - lo), 0, sizeof(int16_t) * W);
}

using vreg = typename V::reg;

// The pmaddwd weights of a tap pair: a on the first load's lanes, b on the
// second's.
inline vreg tap_weights(int a, int b) {
    return V::set1_32(static_cast<int32_t>(static_cast<uint16_t>(a)) |
                      static_cast<int32_t>(static_cast<uint32_t>(b) << 16));
}

// Low and high halves of a 32-bit sum in pmaddwd order.
struct sum32 {
    vreg lo, hi;
};

inline void add_taps(sum32& s, vreg a, vreg b, vreg w) {
    s.lo = V::add32(s.lo, V::madd(V::unpacklo16(a, b), w));
    s.hi = V::add32(s.hi, V::madd(V::unpackhi16(a, b), w));
}

// Shifted, saturated to int16 in group order.
template <int shift>
inline vreg finish_sum(const sum32& s) {
    return V::packs32(V::srai32<shift>(s.lo), V::srai32<shift>(s.hi));
}

// The even pixels' and the odd pixels' chroma of W / 2 groups, into pixel
// order at c (W pixels, two lanes each).
inline void store_pixel_pairs(int16_t* c, vreg even, vreg odd) {
    auto* p = reinterpret_cast<ChromaPair*>(c);
    V::store_columns(p, 2, V::unpacklo32(even, odd));
    V::store_columns(p + 4, 2, V::unpackhi32(even, odd));
}

// Lanczos3 along one chunk: g from gather_groups for [k0, k1), c the chroma
// of the pixels 2 k0 .. 2 k1 - 1 (and up to a vector past them).
inline void lanczos3_chunk(const int16_t* g, int count, const int16_t* w, int16_t* c) {
    const vreg we[3] = {tap_weights(w[0], w[1]), tap_weights(w[2], w[3]), tap_weights(w[4], w[5])};
    const vreg wo[3] = {tap_weights(w[6], w[7]), tap_weights(w[8], w[9]),
                        tap_weights(w[10], w[11])};
    const vreg round = V::set1_32(1 << (recon_shift - 1));
    for (int k = 0; k < count; k += W / 2) {
        // xd holds the groups k + d - 3 of each lane.
        const int16_t* p = g + 2 * (k + recon_halo - 3);
        const vreg x0 = V::load(p), x1 = V::load(p + 2), x2 = V::load(p + 4), x3 = V::load(p + 6),
                   x4 = V::load(p + 8), x5 = V::load(p + 10), x6 = V::load(p + 12);
        sum32 e = {round, round}, o = {round, round};
        add_taps(e, x0, x1, we[0]);
        add_taps(e, x2, x3, we[1]);
        add_taps(e, x4, x5, we[2]);
        add_taps(o, x1, x2, wo[0]);
        add_taps(o, x3, x4, wo[1]);
        add_taps(o, x5, x6, wo[2]);
        store_pixel_pairs(c + 4 * k, finish_sum<recon_shift>(e), finish_sum<recon_shift>(o));
    }
}

template <bool cosited, bool two_rows>
void bilinear_lanes(const int16_t* a, const int16_t* b, int va, int vb, int count, int16_t* c) {
    const vreg round = V::set1_32(8);
    const vreg near_a = cosited ? tap_weights(4 * va, 4 * vb) : tap_weights(3 * va, va);
    const vreg near_b = tap_weights(3 * vb, vb);
    const vreg half_a = tap_weights(2 * va, 2 * va), half_b = tap_weights(2 * vb, 2 * vb);
    for (int k = 0; k < count; k += W / 2) {
        const int16_t* pa = a + 2 * (k + recon_halo);
        const int16_t* pb = b + 2 * (k + recon_halo);
        const vreg a0 = V::load(pa), ap = V::load(pa + 2);
        sum32 e = {round, round}, o = {round, round};
        if (cosited) {
            // Even: the group itself; odd: the group and the next, halves.
            const vreg b0 = two_rows ? V::load(pb) : a0;
            add_taps(e, a0, b0, near_a);
            add_taps(o, a0, ap, half_a);
            if (two_rows) add_taps(o, b0, V::load(pb + 2), half_b);
        } else {
            // Even: 3 own + 1 left; odd: 3 own + 1 right.
            add_taps(e, a0, V::load(pa - 2), near_a);
            add_taps(o, a0, ap, near_a);
            if (two_rows) {
                const vreg b0 = V::load(pb);
                add_taps(e, b0, V::load(pb - 2), near_b);
                add_taps(o, b0, V::load(pb + 2), near_b);
            }
        }
        store_pixel_pairs(c + 4 * k, finish_sum<4>(e), finish_sum<4>(o));
    }
}

// Bilinear along one chunk of two rows of groups, a weighing va and b vb
// quarters (vb = 0: b is not read): c = floor((sum + 8) / 16) of the
// quarter products.
inline void bilinear_chunk(const int16_t* a, const int16_t* b, int va, int vb, bool cosited,
                           int count, int16_t* c) {
    if (cosited)
        (vb ? bilinear_lanes<true, true> : bilinear_lanes<true, false>)(a, b, va, vb, count, c);
    else
        (vb ? bilinear_lanes<false, true> : bilinear_lanes<false, false>)(a, b, va, vb, count, c);
}

// The vertical bilinear taps of row r of rows of groups: a, va, b, vb.
struct row_taps {
    int a, b, va, vb;
};
inline row_taps bilinear_rows(int r, int rows_of_groups, bool cosited) {
    const int q = r >> 1;
    if (!(r & 1)) return cosited ? row_taps{q, q, 4, 0} : row_taps{q, max_int(q - 1, 0), 3, 1};
    const int next = min_int(q + 1, rows_of_groups - 1);
    return cosited ? row_taps{q, next, 2, 2} : row_taps{q, next, 3, 1};
}

// 4:2:2: each row of f.edit into f.temp, a chunk of groups at a time;
// chunk(g, n, c) makes the chroma c of the n groups' pixels from the
// gathered groups g.
template <class Chunk>
inline void recon_rows422(const chroma_frame& f, int r0, int r1, Chunk chunk) {
    const int groups = f.w / 2;
    alignas(32) int16_t g[recon_group_lanes];
    alignas(32) int16_t c[4 * recon_chunk + 2 * W];
    for (int r = r0; r < r1; ++r) {
        const PIXEL_YC* src = f.edit + static_cast<ptrdiff_t>(r) * f.stride;
        PIXEL_YC* dst = f.temp + static_cast<ptrdiff_t>(r) * f.stride;
        for (int k0 = 0; k0 < groups; k0 += recon_chunk) {
            const int k1 = min_int(k0 + recon_chunk, groups);
            gather_groups(src, groups, k0, k1, g);
            chunk(g, k1 - k0, c);
            put_pixel_chroma(src + 2 * k0, dst + 2 * k0, c, 2 * (k1 - k0));
        }
        if (f.w & 1) dst[f.w - 1] = src[f.w - 1];
    }
}

void simd_recon_bilinear422(const chroma_frame& f, int r0, int r1, bool cosited) {
    recon_rows422(f, r0, r1, [cosited](const int16_t* g, int n, int16_t* c) {
        bilinear_chunk(g, g, 4, 0, cosited, n, c);
    });
}

void simd_recon_gather420(const chroma_frame& f, int q0, int q1) {
    const int groups = f.w / 2;
    for (int q = q0; q < q1; ++q)
        gather_even(f.edit + static_cast<ptrdiff_t>(2 * q) * f.stride,
                    reinterpret_cast<int16_t*>(f.temp) + 2 * static_cast<ptrdiff_t>(q) * groups,
                    groups);
}

// A chunk of a row of gathered groups with its clamped halo, as
// gather_groups lays it out.
inline void pad_groups(const int16_t* row, int groups, int k0, int k1, int16_t* g) {
    const int lo = k0 - recon_halo, hi = k1 + recon_halo;
    const int in_lo = max_int(lo, 0), in_hi = min_int(hi, groups);
    std::memcpy(g + 2 * (in_lo - lo), row + 2 * in_lo,
                sizeof(int16_t) * 2 * static_cast<size_t>(in_hi - in_lo));
    for (int k = lo; k < in_lo; ++k) std::memcpy(g + 2 * (k - lo), row, 4);
    for (int k = in_hi; k < hi; ++k) std::memcpy(g + 2 * (k - lo), row + 2 * (groups - 1), 4);
    std::memset(g + 2 * (hi - lo), 0, sizeof(int16_t) * W);
}

// 4:2:0 from the gathered groups, each row in place.
void simd_recon_bilinear420(const chroma_frame& f, int r0, int r1, bool h_cosited, bool v_cosited) {
    const int groups = f.w / 2, rows_of_groups = f.h / 2;
    const auto* g = reinterpret_cast<const int16_t*>(f.temp);
    alignas(32) int16_t ga[recon_group_lanes], gb[recon_group_lanes];
    alignas(32) int16_t c[4 * recon_chunk + 2 * W];
    for (int r = r0; r < r1; ++r) {
        PIXEL_YC* dst = f.edit + static_cast<ptrdiff_t>(r) * f.stride;
        const row_taps t = bilinear_rows(r, rows_of_groups, v_cosited);
        const int16_t* ra = g + 2 * static_cast<ptrdiff_t>(t.a) * groups;
        const int16_t* rb = g + 2 * static_cast<ptrdiff_t>(t.b) * groups;
        for (int k0 = 0; k0 < groups; k0 += recon_chunk) {
            const int k1 = min_int(k0 + recon_chunk, groups);
            pad_groups(ra, groups, k0, k1, ga);
            if (t.vb) pad_groups(rb, groups, k0, k1, gb);
            bilinear_chunk(ga, gb, t.va, t.vb, h_cosited, k1 - k0, c);
            put_pixel_chroma(dst + 2 * k0, dst + 2 * k0, c, 2 * (k1 - k0));
        }
    }
}

void simd_recon_lanczos422(const chroma_frame& f, int r0, int r1, const int16_t* w) {
    recon_rows422(f, r0, r1,
                  [w](const int16_t* g, int n, int16_t* c) { lanczos3_chunk(g, n, w, c); });
}

void simd_recon_lanczos420_h(const chroma_frame& f, int q0, int q1, const int16_t* w) {
    const int groups = f.w / 2, len = 2 * groups;
    alignas(32) int16_t g[recon_group_lanes];
    alignas(32) int16_t c[4 * recon_chunk + 2 * W];
    for (int q = q0; q < q1; ++q) {
        const PIXEL_YC* src = f.edit + static_cast<ptrdiff_t>(2 * q) * f.stride;
        int16_t* dst = reinterpret_cast<int16_t*>(f.temp) + 2 * static_cast<ptrdiff_t>(q) * len;
        for (int k0 = 0; k0 < groups; k0 += recon_chunk) {
            const int k1 = min_int(k0 + recon_chunk, groups);
            gather_groups(src, groups, k0, k1, g);
            lanczos3_chunk(g, k1 - k0, w, c);
            std::memcpy(dst + 4 * k0, c, sizeof(int16_t) * 4 * static_cast<size_t>(k1 - k0));
        }
    }
}

void simd_recon_lanczos420_v(const chroma_frame& f, int r0, int r1, const int16_t* w) {
    const int len = f.w & ~1, rows_of_groups = f.h / 2;
    const auto* in = reinterpret_cast<const int16_t*>(f.temp);
    alignas(32) int16_t c[4 * recon_chunk];
    const vreg round = V::set1_32(1 << (recon_shift - 1));
    for (int r = r0; r < r1; ++r) {
        const int base = (r >> 1) - 3 + (r & 1);
        const int16_t* wr = w + 6 * (r & 1);
        const int16_t* rows[6];
        for (int j = 0; j < 6; ++j)
            rows[j] =
                in + 2 * static_cast<ptrdiff_t>(clamp_int(base + j, 0, rows_of_groups - 1)) * len;
        const vreg wt[3] = {tap_weights(wr[0], wr[1]), tap_weights(wr[2], wr[3]),
                            tap_weights(wr[4], wr[5])};
        PIXEL_YC* dst = f.edit + static_cast<ptrdiff_t>(r) * f.stride;
        for (int x0 = 0; x0 < len; x0 += 2 * recon_chunk) {
            const int count = min_int(2 * recon_chunk, len - x0);
            int x = 0;
            const int16_t *r0p = rows[0] + 2 * x0, *r1p = rows[1] + 2 * x0, *r2p = rows[2] + 2 * x0,
                          *r3p = rows[3] + 2 * x0, *r4p = rows[4] + 2 * x0, *r5p = rows[5] + 2 * x0;
            for (; x + W / 2 <= count; x += W / 2) {
                const int at = 2 * x;
                sum32 s = {round, round};
                add_taps(s, V::load(r0p + at), V::load(r1p + at), wt[0]);
                add_taps(s, V::load(r2p + at), V::load(r3p + at), wt[1]);
                add_taps(s, V::load(r4p + at), V::load(r5p + at), wt[2]);
                V::store(c + at, finish_sum<recon_shift>(s));
            }
            for (; x < count; ++x)
                for (int ch = 0; ch < 2; ++ch) {
                    int32_t s = 1 << (recon_shift - 1);
                    for (int j = 0; j < 6; ++j) s += wr[j] * rows[j][2 * (x0 + x) + ch];
                    s >>= recon_shift;
                    c[2 * x + ch] = static_cast<int16_t>(s < -32768  ? -32768
                                                         : s > 32767 ? 32767
                                                                     : s);
                }
            put_pixel_chroma(dst + x0, dst + x0, c, count);
        }
    }
}

}  // namespace
