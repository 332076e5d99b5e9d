// The vector kernels, written once over a small set of vector operations
// (`V`) and compiled once per instruction set: sse2.cpp and avx2.cpp each
// define V and include this file. Everything here lives in the including
// file's anonymous namespace, so no function compiled for one instruction
// set can stand in for another at link time; for the same reason nothing
// here calls an inline function of the shared headers.
//
// Every Lanczos kernel reduces to one operation on lanes of int16 (the cb
// and cr of ChromaPairs side by side, both weighed alike):
//   out[j] = sum over l < 2N of coef[l] * (a_l[j] + b_l[j]),
// floored by 2^18. The vector path computes it in 32 bits with pmaddwd,
// two taps per pmaddwd: the first pair's weights (over 32767) are split as
// coef = hi * 2^15 + lo, both int16, and the two partial sums joined once
// per output; the other weights fit int16 as they are.
// Products and sums wrap modulo 2^32, so the result is exact whenever the
// true sum fits 32 bits; that is checked per chunk from the largest |sample|
// the chunk reads (2 * max * sum |coef| < 2^31, and pair sums fit int16).
// Chunks that fail the check take the exact 64-bit path, which saturates
// like the portable kernels.
//
// 4:2:2 and pass 1 split each row chunk into the chroma of even and odd
// pixels, padded by clamped samples, so that the taps of consecutive pairs
// are consecutive lanes. Pass 1 keeps the transposed intermediate of the
// portable kernels (column pair c, row r at c * h + r), writing a group of
// rows at once per column pair. Pass 2 transposes a block of column pairs
// back into rows of a small buffer and filters down the rows, so its lanes
// are column pairs, then writes the edit frame row by row. All scratch is
// on the stack and bounded (about 20 KiB); rows of any width are processed
// in chunks.
#pragma once

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "chroma/kernels.h"

namespace {

constexpr int W = V::lanes;  // int16 lanes per vector
constexpr int max_taps = 2 * lanczos_max_n;
constexpr int coef_split = 15;
// Output pairs per row chunk (4:2:2 and pass 1) and row pairs per chunk of
// pass 2.
constexpr int chunk_pairs = 256;
constexpr int chunk_row_pairs = 32;
// Column pairs per chunk of pass 2.
constexpr int chunk_columns = 128;
// Pass 1 filters groups of rows by chunks of group_pairs column pairs and
// writes each group transposed, 4 * group_rows bytes per column: long runs
// per column keep the pages (and TLB entries) it touches at a time few.
constexpr int group_rows = 32;
constexpr int group_pairs = 128;
// Column pairs per block of pass 2: one vector of ChromaPairs.
constexpr int block_pairs = W / 2;

inline int min_int(int a, int b) { return a < b ? a : b; }
inline int max_int(int a, int b) { return a > b ? a : b; }
inline int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// floor(acc / 2^18) saturated to int16, as the portable kernels store it.
inline int16_t finish_exact(int64_t acc) {
    const int64_t v = acc >> lanczos_shift;
    return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// The chroma of a pixel as two int16 lanes.
inline void get_chroma(const PIXEL_YC* p, int16_t* out) { std::memcpy(out, &p->cb, 4); }
inline void put_chroma(PIXEL_YC* p, const int16_t* in) { std::memcpy(&p->cb, in, 4); }

// The smallest and largest sample seen, for the fast path's check.
struct sample_span {
    int hi, lo;
    void add(const int16_t* v, int count) {
        for (int i = 0; i < count; ++i) {
            hi = v[i] > hi ? v[i] : hi;
            lo = v[i] < lo ? v[i] : lo;
        }
    }
    int max_abs() const { return hi > -lo ? hi : -lo; }
};

// Pixel moves each instruction set file defines after including this
// file (the generic_ versions below serve where shuffles do not help):
// split_pairs: chroma of pixels 2t and 2t + 1 into even[2t], odd[2t] for
//   t < count, as far as it gets, widening *span (if not null) by what it
//   wrote; returns how many it did.
int split_pairs(const PIXEL_YC* px, int16_t* even, int16_t* odd, int count, sample_span* span);
// merge_pairs: count pixel pairs of dst get luma from src (which may be
//   dst) and the ChromaPair out[2k] as the chroma of both pixels.
void merge_pairs(const PIXEL_YC* src, PIXEL_YC* dst, const int16_t* out, int count);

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

// Asks for the cache lines of [p, p + bytes) ahead of use: the frame is
// read and written in row segments that the hardware prefetcher, with the
// compute in between, does not fetch early enough. Harmless past the end.
inline void prefetch_bytes(const void* p, ptrdiff_t bytes) {
    const char* c = static_cast<const char*>(p);
    for (ptrdiff_t i = 0; i < bytes; i += 64) _mm_prefetch(c + i, _MM_HINT_T0);
}

struct coef_set {
    int taps;
    int limit;  // largest max |sample| for which the vector path is exact
    int32_t coef[max_taps];
    // For taps (2p, 2p + 1): the int16 pair (hi or lo of coef[2p], of
    // coef[2p + 1]) repeated across a vector. Where both weights fit int16
    // (every pair but the first, for the Lanczos weights) lo holds them
    // whole, hi is zero and one pmaddwd per half does.
    int32_t hi[lanczos_max_n][W / 2];
    int32_t lo[lanczos_max_n][W / 2];
    bool whole_tail;  // every pair after the first is held whole
};

inline void make_coef_set(coef_set& cs, const int32_t* coef, int n) {
    cs.taps = 2 * n;
    int64_t abs_sum = 0;
    for (int l = 0; l < cs.taps; ++l) {
        cs.coef[l] = coef[l];
        abs_sum += coef[l] < 0 ? -static_cast<int64_t>(coef[l]) : coef[l];
    }
    const int64_t limit = abs_sum > 0 ? 0x7fffffffLL / (2 * abs_sum) : 16383;
    cs.limit = static_cast<int>(limit < 16383 ? limit : 16383);
    cs.whole_tail = true;
    for (int p = 0; p < n; ++p) {
        const int32_t c0 = coef[2 * p], c1 = coef[2 * p + 1];
        const bool whole = p > 0 && c0 >= -32768 && c0 <= 32767 && c1 >= -32768 && c1 <= 32767;
        if (p > 0 && !whole) cs.whole_tail = false;
        const uint32_t h0 = whole ? 0u : static_cast<uint16_t>(c0 >> coef_split);
        const uint32_t h1 = whole ? 0u : static_cast<uint16_t>(c1 >> coef_split);
        const uint32_t l0 = whole ? static_cast<uint16_t>(c0) : static_cast<uint32_t>(c0) & 0x7fffu;
        const uint32_t l1 = whole ? static_cast<uint16_t>(c1) : static_cast<uint32_t>(c1) & 0x7fffu;
        for (int i = 0; i < W / 2; ++i) {
            cs.hi[p][i] = static_cast<int32_t>(h0 | h1 << 16);
            cs.lo[p][i] = static_cast<int32_t>(l0 | l1 << 16);
        }
    }
}

// Largest |v| over count int16 values.
inline int range_of(const int16_t* p, int count) {
    int j = 0;
    int hi = 0, lo = 0;
    if (count >= W) {
        typename V::reg mx = V::load(p), mn = mx;
        for (j = W; j + W <= count; j += W) {
            const typename V::reg v = V::load(p + j);
            mx = V::max16(mx, v);
            mn = V::min16(mn, v);
        }
        hi = V::hmax16(mx);
        lo = V::hmin16(mn);
    }
    for (; j < count; ++j) {
        hi = max_int(hi, p[j]);
        lo = min_int(lo, p[j]);
    }
    return max_int(hi, -lo);
}

// Lanes [j0, j1) of one output row, exactly (64-bit sums).
inline void exact_lanes(const int16_t* const* a, const int16_t* const* b, const coef_set& cs,
                        ptrdiff_t off, int16_t* out, int j0, int j1) {
    for (int j = j0; j < j1; ++j) {
        int64_t s = 0;
        for (int l = 0; l < cs.taps; ++l)
            s += static_cast<int64_t>(cs.coef[l]) * (a[l][off + j] + b[l][off + j]);
        out[j] = finish_exact(s);
    }
}

// The vector path: 32-bit sums of the split weights, two taps per pmaddwd.
struct sums {
    typename V::reg h0, h1, l0, l1;
};

inline sums no_sums() { return {V::zero(), V::zero(), V::zero(), V::zero()}; }

// Taps 2p and 2p + 1, given their pair sums s0 and s1.
inline void add_taps(sums& s, typename V::reg s0, typename V::reg s1, const coef_set& cs, int p) {
    const typename V::reg u0 = V::unpacklo16(s0, s1);
    const typename V::reg u1 = V::unpackhi16(s0, s1);
    const typename V::reg ch = V::load32(cs.hi[p]);
    const typename V::reg cl = V::load32(cs.lo[p]);
    s.h0 = V::add32(s.h0, V::madd(u0, ch));
    s.h1 = V::add32(s.h1, V::madd(u1, ch));
    s.l0 = V::add32(s.l0, V::madd(u0, cl));
    s.l1 = V::add32(s.l1, V::madd(u1, cl));
}

// The same for a pair held whole.
inline void add_whole_taps(sums& s, typename V::reg s0, typename V::reg s1, const coef_set& cs,
                           int p) {
    const typename V::reg c = V::load32(cs.lo[p]);
    s.l0 = V::add32(s.l0, V::madd(V::unpacklo16(s0, s1), c));
    s.l1 = V::add32(s.l1, V::madd(V::unpackhi16(s0, s1), c));
}

// Taps 2p and 2p + 1 by the pair's kind.
template <bool whole_tail>
inline void add_pair(sums& s, typename V::reg s0, typename V::reg s1, const coef_set& cs, int p) {
    if (whole_tail && p > 0)
        add_whole_taps(s, s0, s1, cs, p);
    else
        add_taps(s, s0, s1, cs, p);
}

inline typename V::reg finish(const sums& s) {
    const typename V::reg r0 =
        V::template srai32<lanczos_shift>(V::add32(V::template slli32<coef_split>(s.h0), s.l0));
    const typename V::reg r1 =
        V::template srai32<lanczos_shift>(V::add32(V::template slli32<coef_split>(s.h1), s.l1));
    return V::packs32(r0, r1);
}

// 4:2:2 and pass 1: `lanes` (>= W) output lanes of a row chunk from its
// even/odd split (see filter_row_chunk for the tap positions).
template <int n, bool whole_tail>
void row_lanes(const int16_t* even, const int16_t* odd, const coef_set& cs, int16_t* out,
               int lanes) {
    auto at = [&](int j) {
        sums s = no_sums();
        for (int m = 0; m < n; ++m)
            add_pair<whole_tail>(
                s, V::add16(V::load(even + 2 * (n - m) + j), V::load(odd + 2 * (n + m) + j)),
                V::add16(V::load(odd + 2 * (n - m - 1) + j), V::load(even + 2 * (n + m + 1) + j)),
                cs, m);
        V::store(out + j, finish(s));
    };
    int j = 0;
    for (; j + W <= lanes; j += W) at(j);
    // The last, partial vector overlaps the one before; same values.
    if (j < lanes) at(lanes - W);
}

// Pass 2: output row i (one vector) from rows 2i .. 2i + 4n - 1 of buf.
template <int n, bool whole_tail>
void column_lanes(const int16_t* buf, const coef_set& cs, int16_t* out, ptrdiff_t out_step,
                  int rows) {
    constexpr int taps = 2 * n;
    for (int i = 0; i < rows; ++i) {
        const int16_t* r = buf + 2 * i * W;
        sums s = no_sums();
        for (int p = 0; p < n; ++p)
            add_pair<whole_tail>(
                s, V::add16(V::load(r + (taps - 1 - 2 * p) * W), V::load(r + (taps + 2 * p) * W)),
                V::add16(V::load(r + (taps - 2 - 2 * p) * W), V::load(r + (taps + 1 + 2 * p) * W)),
                cs, p);
        V::store(out + i * out_step, finish(s));
    }
}

using row_fn = void (*)(const int16_t*, const int16_t*, const coef_set&, int16_t*, int);
using column_fn = void (*)(const int16_t*, const coef_set&, int16_t*, ptrdiff_t, int);
// Indexed by whole_tail and N: the tap loops unrolled for each order.
#define VELMORA_BY_ORDER(f, whole)                                                             \
    {                                                                                          \
        nullptr, f<1, whole>, f<2, whole>, f<3, whole>, f<4, whole>, f<5, whole>, f<6, whole>, \
            f<7, whole>, f<8, whole>                                                           \
    }
const row_fn row_kernels[2][lanczos_max_n + 1] = {VELMORA_BY_ORDER(row_lanes, false),
                                                  VELMORA_BY_ORDER(row_lanes, true)};
const column_fn column_kernels[2][lanczos_max_n + 1] = {VELMORA_BY_ORDER(column_lanes, false),
                                                        VELMORA_BY_ORDER(column_lanes, true)};
#undef VELMORA_BY_ORDER

// The exact path: `rows` output rows of `lanes` lanes; row i reads
// a_l + i * in_step and b_l + i * in_step and writes out + i * out_step.
inline void exact_block(const int16_t* const* a, const int16_t* const* b, const coef_set& cs,
                        ptrdiff_t in_step, int16_t* out, ptrdiff_t out_step, int rows, int lanes) {
    for (int i = 0; i < rows; ++i) exact_lanes(a, b, cs, i * in_step, out + i * out_step, 0, lanes);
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

// Horizontal low-pass of the pairs [k0, k0 + count) of a row into out
// (ChromaPairs). Scratch: even/odd of (count + 2n) entries each.
inline void filter_row_chunk(const PIXEL_YC* row, int w, int k0, int count, const coef_set& cs,
                             int16_t* even, int16_t* odd, int16_t* out) {
    const int n = cs.taps / 2;
    const int entries = count + 2 * n;
    sample_span span = {0, 0};
    split_row(row, w, k0 - n, entries, even, odd, &span);
    const bool fast = span.max_abs() <= cs.limit;
    const int16_t* a[max_taps];
    const int16_t* b[max_taps];
    for (int m = 0; m < n; ++m) {
        a[2 * m] = even + 2 * (n - m);
        b[2 * m] = odd + 2 * (n + m);
        a[2 * m + 1] = odd + 2 * (n - m - 1);
        b[2 * m + 1] = even + 2 * (n + m + 1);
    }
    if (fast && 2 * count >= W)
        row_kernels[cs.whole_tail][n](even, odd, cs, out, 2 * count);
    else
        exact_block(a, b, cs, 0, out, 0, 1, 2 * count);
}

void simd_lanczos422(const chroma_frame& f, int r0, int r1, const int32_t* coef, int n) {
    coef_set cs;
    make_coef_set(cs, coef, n);
    int16_t even[2 * (chunk_pairs + max_taps)], odd[2 * (chunk_pairs + max_taps)];
    int16_t out[2 * chunk_pairs];
    const int cw = f.w / 2;
    for (int r = r0; r < r1; ++r) {
        const PIXEL_YC* src = f.edit + static_cast<ptrdiff_t>(r) * f.stride;
        PIXEL_YC* dst = f.temp + static_cast<ptrdiff_t>(r) * f.stride;
        for (int k0 = 0; k0 < cw; k0 += chunk_pairs) {
            const int count = min_int(chunk_pairs, cw - k0);
            if (r + 2 < r1)
                prefetch_bytes(src + 2 * static_cast<ptrdiff_t>(f.stride) + 2 * k0, 12 * count);
            filter_row_chunk(src, f.w, k0, count, cs, even, odd, out);
            merge_pairs(src + 2 * k0, dst + 2 * k0, out, count);
        }
        if (f.w > 0 && (f.w & 1)) dst[f.w - 1] = src[f.w - 1];
    }
}

// Writes rows [r, r + rows) of the pairs [k0, k0 + count) into the
// transposed intermediate, four rows by four column pairs at a time.
inline void put_transposed(ChromaPair* inter, int h, int r, int rows, int k0, int count,
                           const int16_t (*buf)[2 * group_pairs]) {
    int i = 0;
    for (; i + 4 <= rows; i += 4) {
        int k = 0;
        // A 4 x 4 transpose of ChromaPairs per 128 bits: columns k .. k + 3
        // in the lower half, k + 4 .. k + 7 in the upper, where there is one.
        for (; k + block_pairs <= count; k += block_pairs) {
            const typename V::reg x0 = V::load(buf[i] + 2 * k);
            const typename V::reg x1 = V::load(buf[i + 1] + 2 * k);
            const typename V::reg x2 = V::load(buf[i + 2] + 2 * k);
            const typename V::reg x3 = V::load(buf[i + 3] + 2 * k);
            const typename V::reg t0 = V::unpacklo32(x0, x1), t1 = V::unpackhi32(x0, x1);
            const typename V::reg t2 = V::unpacklo32(x2, x3), t3 = V::unpackhi32(x2, x3);
            ChromaPair* col = inter + static_cast<ptrdiff_t>(k0 + k) * h + r + i;
            V::store_columns(col, h, V::unpacklo64(t0, t2));
            V::store_columns(col + h, h, V::unpackhi64(t0, t2));
            V::store_columns(col + 2 * h, h, V::unpacklo64(t1, t3));
            V::store_columns(col + 3 * h, h, V::unpackhi64(t1, t3));
        }
        for (; k < count; ++k) {
            ChromaPair* col = inter + static_cast<ptrdiff_t>(k0 + k) * h + r + i;
            for (int j = 0; j < 4; ++j) std::memcpy(col + j, buf[i + j] + 2 * k, 4);
        }
    }
    for (; i < rows; ++i)
        for (int k = 0; k < count; ++k)
            std::memcpy(inter + static_cast<ptrdiff_t>(k0 + k) * h + r + i, buf[i] + 2 * k, 4);
}

void simd_lanczos420_h(const chroma_frame& f, int r0, int r1, const int32_t* coef, int n) {
    coef_set cs;
    make_coef_set(cs, coef, n);
    int16_t even[2 * (group_pairs + max_taps)], odd[2 * (group_pairs + max_taps)];
    int16_t out[group_rows][2 * group_pairs];
    ChromaPair* inter = reinterpret_cast<ChromaPair*>(f.temp);
    const int cw = f.w / 2;
    for (int g = r0; g < r1; g += group_rows) {
        const int rows = min_int(group_rows, r1 - g);
        for (int k0 = 0; k0 < cw; k0 += group_pairs) {
            const int count = min_int(group_pairs, cw - k0);
            for (int i = 0; i < rows; ++i) {
                const PIXEL_YC* src = f.edit + static_cast<ptrdiff_t>(g + i) * f.stride;
                // The row chunk read two steps after this one.
                int pi = i + 2, pk = k0, pg = g;
                if (pi >= rows) {
                    pi -= rows;
                    pk += group_pairs;
                    if (pk >= cw) {
                        pk = 0;
                        pg += group_rows;
                    }
                }
                if (pg + pi < r1)
                    prefetch_bytes(f.edit + static_cast<ptrdiff_t>(pg + pi) * f.stride + 2 * pk,
                                   12 * min_int(group_pairs, cw - pk));
                // And a few of the column runs this chunk writes, so that the
                // transposed stores find their lines.
                const int per_row = (count + rows - 1) / rows;
                for (int c = i * per_row; c < (i + 1) * per_row && c < count; ++c)
                    prefetch_bytes(inter + static_cast<ptrdiff_t>(k0 + c) * f.h + g, 4 * rows);
                filter_row_chunk(src, f.w, k0, count, cs, even, odd, out[i]);
            }
            put_transposed(inter, f.h, g, rows, k0, count, out);
        }
    }
}

// Rows [y0, y0 + count) of the column pairs [c0, c0 + block_pairs) of the
// intermediate, rows clamped to the frame, as rows of block_pairs
// ChromaPairs (W lanes) in buf.
inline void gather_columns(const ChromaPair* inter, int h, int c0, int y0, int count,
                           int16_t* buf) {
    const int inner_lo = clamp_int(-y0, 0, count);
    const int inner_hi = clamp_int(h - y0, inner_lo, count);
    auto one_row = [&](int t) {
        const int y = clamp_int(y0 + t, 0, h - 1);
        for (int c = 0; c < block_pairs; ++c)
            std::memcpy(buf + t * W + 2 * c, inter + static_cast<ptrdiff_t>(c0 + c) * h + y, 4);
    };
    int t = 0;
    for (; t < inner_lo; ++t) one_row(t);
    for (; t + 4 <= inner_hi; t += 4) {
        // Four rows of the block's columns: a 4 x 4 transpose of ChromaPairs
        // per 128 bits (columns 4 to 7 in the upper half, where there is one).
        const ChromaPair* col = inter + static_cast<ptrdiff_t>(c0) * h + y0 + t;
        const typename V::reg x0 = V::load_columns(col, h);
        const typename V::reg x1 = V::load_columns(col + h, h);
        const typename V::reg x2 = V::load_columns(col + 2 * h, h);
        const typename V::reg x3 = V::load_columns(col + 3 * h, h);
        const typename V::reg t0 = V::unpacklo32(x0, x1), t1 = V::unpackhi32(x0, x1);
        const typename V::reg t2 = V::unpacklo32(x2, x3), t3 = V::unpackhi32(x2, x3);
        int16_t* o = buf + t * W;
        V::store(o, V::unpacklo64(t0, t2));
        V::store(o + W, V::unpackhi64(t0, t2));
        V::store(o + 2 * W, V::unpacklo64(t1, t3));
        V::store(o + 3 * W, V::unpackhi64(t1, t3));
    }
    for (; t < count; ++t) one_row(t);
}

// Pass 2 for frames narrower than one block: plain exact sums.
inline void narrow_lanczos420_v(const chroma_frame& f, int p0, int p1, const coef_set& cs) {
    const ChromaPair* inter = reinterpret_cast<const ChromaPair*>(f.temp);
    for (int c = 0; c < f.w / 2; ++c) {
        const ChromaPair* col = inter + static_cast<ptrdiff_t>(c) * f.h;
        for (int p = p0; p < p1; ++p) {
            const int r = 2 * p;
            int64_t cb = 0, cr = 0;
            for (int l = 0; l < cs.taps; ++l) {
                const ChromaPair& x = col[clamp_int(r - l, 0, f.h - 1)];
                const ChromaPair& y = col[clamp_int(r + 1 + l, 0, f.h - 1)];
                cb += static_cast<int64_t>(cs.coef[l]) * (x.cb + y.cb);
                cr += static_cast<int64_t>(cs.coef[l]) * (x.cr + y.cr);
            }
            const int16_t v[2] = {finish_exact(cb), finish_exact(cr)};
            PIXEL_YC* a = f.edit + static_cast<ptrdiff_t>(r) * f.stride + 2 * c;
            PIXEL_YC* b = a + f.stride;
            put_chroma(a, v);
            put_chroma(a + 1, v);
            put_chroma(b, v);
            put_chroma(b + 1, v);
        }
    }
}

void simd_lanczos420_v(const chroma_frame& f, int p0, int p1, const int32_t* coef, int n) {
    coef_set cs;
    make_coef_set(cs, coef, n);
    const int cw = f.w / 2;
    if (cw < block_pairs) {
        narrow_lanczos420_v(f, p0, p1, cs);
        return;
    }
    const ChromaPair* inter = reinterpret_cast<const ChromaPair*>(f.temp);
    const int taps = cs.taps;
    int16_t buf[(2 * chunk_row_pairs + 2 * max_taps) * W];
    // Results of a chunk, row pair by row pair; the block that overlaps at
    // the frame's right end may start up to a block before the chunk.
    constexpr int out_step = 2 * (chunk_columns + block_pairs);
    int16_t out[chunk_row_pairs * out_step];
    int16_t* const out0 = out + 2 * block_pairs;
    for (int pa = p0; pa < p1; pa += chunk_row_pairs) {
        const int pairs = min_int(chunk_row_pairs, p1 - pa);
        // Rows 2pa - (taps - 1) .. 2(pa + pairs) - 1 + taps.
        const int y0 = 2 * pa - (taps - 1);
        const int rows = 2 * pairs + 2 * taps - 1;
        const int16_t* a[max_taps];
        const int16_t* b[max_taps];
        for (int l = 0; l < taps; ++l) {
            a[l] = buf + (taps - 1 - l) * W;
            b[l] = buf + (taps + l) * W;
        }
        for (int cc = 0; cc < cw; cc += chunk_columns) {
            const int count = min_int(chunk_columns, cw - cc);
            for (int c0 = cc; c0 < cc + count; c0 += block_pairs) {
                // The edit rows of this chunk, a few per block, before they
                // are written.
                const int blocks = (count + block_pairs - 1) / block_pairs;
                const int per_block = (2 * pairs + blocks - 1) / blocks;
                const int first = (c0 - cc) / block_pairs * per_block;
                for (int pr = first; pr < first + per_block && pr < 2 * pairs; ++pr)
                    prefetch_bytes(f.edit + static_cast<ptrdiff_t>(2 * pa + pr) * f.stride + 2 * cc,
                                   12 * count);
                // The last block overlaps the one before; same values.
                const int c = min_int(c0, cw - block_pairs);
                gather_columns(inter, f.h, c, y0, rows, buf);
                const bool fast = range_of(buf, rows * W) <= cs.limit;
                if (fast)
                    column_kernels[cs.whole_tail][n](buf, cs, out0 + 2 * (c - cc), out_step, pairs);
                else
                    exact_block(a, b, cs, 2 * W, out0 + 2 * (c - cc), out_step, pairs, W);
            }
            // Rows of the edit frame written front to back.
            for (int i = 0; i < pairs; ++i) {
                PIXEL_YC* top = f.edit + static_cast<ptrdiff_t>(2 * (pa + i)) * f.stride + 2 * cc;
                merge_pairs(top, top, out0 + i * out_step, count);
                merge_pairs(top + f.stride, top + f.stride, out0 + i * out_step, count);
            }
        }
    }
}

// Box means over lanes: of two (4:2:2) or four (4:2:0) int16 arrays,
// truncating toward zero like signed division.
inline void mean2(const int16_t* a, const int16_t* b, int16_t* out, int count) {
    int j = 0;
    for (; j + W <= count; j += W) {
        // floor((a + b) / 2) without overflow, plus one where that is
        // negative and the sum odd.
        const typename V::reg x = V::load(a + j), y = V::load(b + j);
        const typename V::reg d = V::xor_(x, y);
        const typename V::reg fl = V::add16(V::and_(x, y), V::template srai16<1>(d));
        V::store(out + j, V::add16(fl, V::and_(d, V::template srli16<15>(fl))));
    }
    for (; j < count; ++j) out[j] = static_cast<int16_t>((a[j] + b[j]) / 2);
}

inline void mean4(const int16_t* a, const int16_t* b, const int16_t* c, const int16_t* d,
                  int16_t* out, int count) {
    int j = 0;
    const typename V::reg ones = V::set1_16(1), three = V::set1_32(3);
    for (; j + W <= count; j += W) {
        const typename V::reg xa = V::load(a + j), xb = V::load(b + j);
        const typename V::reg xc = V::load(c + j), xd = V::load(d + j);
        typename V::reg s0 =
            V::add32(V::madd(V::unpacklo16(xa, xb), ones), V::madd(V::unpacklo16(xc, xd), ones));
        typename V::reg s1 =
            V::add32(V::madd(V::unpackhi16(xa, xb), ones), V::madd(V::unpackhi16(xc, xd), ones));
        s0 = V::template srai32<2>(V::add32(s0, V::and_(V::template srai32<31>(s0), three)));
        s1 = V::template srai32<2>(V::add32(s1, V::and_(V::template srai32<31>(s1), three)));
        V::store(out + j, V::packs32(s0, s1));
    }
    for (; j < count; ++j) out[j] = static_cast<int16_t>((a[j] + b[j] + c[j] + d[j]) / 4);
}

inline void split_all(const PIXEL_YC* px, int16_t* even, int16_t* odd, int count) {
    const int t = split_pairs(px, even, odd, count, nullptr);
    generic_split_pairs(px + 2 * t, even + 2 * t, odd + 2 * t, count - t, nullptr);
}

void simd_box422(const chroma_frame& f, int r0, int r1) {
    int16_t even[2 * chunk_pairs], odd[2 * chunk_pairs], out[2 * chunk_pairs];
    const int cw = f.w / 2;
    for (int r = r0; r < r1; ++r) {
        PIXEL_YC* p = f.edit + static_cast<ptrdiff_t>(r) * f.stride;
        for (int k0 = 0; k0 < cw; k0 += chunk_pairs) {
            const int count = min_int(chunk_pairs, cw - k0);
            if (r + 2 < r1)
                prefetch_bytes(p + 2 * static_cast<ptrdiff_t>(f.stride) + 2 * k0, 12 * count);
            split_all(p + 2 * k0, even, odd, count);
            mean2(even, odd, out, 2 * count);
            merge_pairs(p + 2 * k0, p + 2 * k0, out, count);
        }
    }
}

void simd_box420(const chroma_frame& f, int p0, int p1) {
    int16_t ea[2 * chunk_pairs], oa[2 * chunk_pairs], eb[2 * chunk_pairs], ob[2 * chunk_pairs];
    int16_t out[2 * chunk_pairs];
    const int cw = f.w / 2;
    for (int k = p0; k < p1; ++k) {
        PIXEL_YC* a = f.edit + static_cast<ptrdiff_t>(2 * k) * f.stride;
        PIXEL_YC* b = a + f.stride;
        for (int k0 = 0; k0 < cw; k0 += chunk_pairs) {
            const int count = min_int(chunk_pairs, cw - k0);
            if (k + 2 < p1) {
                prefetch_bytes(a + 4 * static_cast<ptrdiff_t>(f.stride) + 2 * k0, 12 * count);
                prefetch_bytes(b + 4 * static_cast<ptrdiff_t>(f.stride) + 2 * k0, 12 * count);
            }
            split_all(a + 2 * k0, ea, oa, count);
            split_all(b + 2 * k0, eb, ob, count);
            mean4(ea, oa, eb, ob, out, 2 * count);
            merge_pairs(a + 2 * k0, a + 2 * k0, out, count);
            merge_pairs(b + 2 * k0, b + 2 * k0, out, count);
        }
    }
}

}  // namespace
