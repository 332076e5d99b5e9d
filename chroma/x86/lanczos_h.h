// The horizontal Lanczos kernel of the vector variants: 4:2:2 (into the
// scratch frame) and pass 1 of 4:2:0 (into the transposed intermediate).
// Each row chunk is split into the chroma of even and odd pixels, padded by
// clamped samples, so that the taps of consecutive pairs are consecutive
// lanes. Pass 1 keeps the portable kernels' intermediate (column pair c,
// row r at c * h + r), writing a group of rows at once per column pair.
// Scratch is on the stack and bounded; rows of any width go in chunks.
#pragma once

#include "chroma/x86/lanczos_taps.h"
#include "chroma/x86/pixel_moves.h"

namespace {

// Pass 1 filters groups of rows by chunks of group_pairs column pairs and
// writes each group transposed, 4 * group_rows bytes per column: long runs
// per column keep the pages (and TLB entries) it touches at a time few.
constexpr int group_rows = 32;
constexpr int group_pairs = 128;

// 4:2:2 and pass 1: `lanes` (>= W) output lanes of a row chunk from its
// even/odd split (see filter_row_chunk for the tap positions).
template <int n, int form>
void row_lanes(const int16_t* even, const int16_t* odd, const coef_set& cs, int16_t* out,
               int lanes) {
    auto at = [&](int j) VELMORA_TAPS_LAMBDA {
        if constexpr (form == tap_centre && n == 1) {
            V::store(out + j, centre_one(V::add16(V::load(even + 2 + j), V::load(odd + 2 + j)),
                                         V::add16(V::load(odd + j), V::load(even + 4 + j)), cs));
        } else {
            sums s = no_sums();
            for_each_pair<n>([&](int m) VELMORA_TAPS_LAMBDA {
                add_pair<form>(
                    s, V::add16(V::load(even + 2 * (n - m) + j), V::load(odd + 2 * (n + m) + j)),
                    V::add16(V::load(odd + 2 * (n - m - 1) + j),
                             V::load(even + 2 * (n + m + 1) + j)),
                    cs, m);
            });
            V::store(out + j, finish<form>(s));
        }
    };
    int j = 0;
    for (; j + W <= lanes; j += W) at(j);
    // The last, partial vector overlaps the one before; same values.
    if (j < lanes) at(lanes - W);
}

using row_fn = void (*)(const int16_t*, const int16_t*, const coef_set&, int16_t*, int);
const row_fn row_kernels[tap_form_count][lanczos_max_n + 1] = VELMORA_BY_FORM(row_lanes);

// The same co-sited (make_cosited_set): the group k0 + u's even sample is
// even[2 (n + u)], the odd samples 2t - 1 away odd[2 (n + u - t)] and
// odd[2 (n + u + t - 1)].
template <int n>
void cosited_row_lanes(const int16_t* even, const int16_t* odd, const coef_set& cs, int16_t* out,
                       int lanes) {
    auto at = [&](int j) VELMORA_TAPS_LAMBDA {
        V::store(out + j, cosited_sum<n>(cs, [&](int t) VELMORA_TAPS_LAMBDA {
                     return t == 0 ? V::load(even + 2 * n + j)
                                   : V::add16(V::load(odd + 2 * (n - t) + j),
                                              V::load(odd + 2 * (n + t - 1) + j));
                 }));
    };
    int j = 0;
    for (; j + W <= lanes; j += W) at(j);
    if (j < lanes) at(lanes - W);
}

const row_fn cosited_row_kernels[lanczos_max_n + 1] = VELMORA_COSITED_BY_ORDER(cosited_row_lanes);

// Horizontal low-pass of the pairs [k0, k0 + count) of a row into out
// (ChromaPairs), centred or (Cosited, cs from make_cosited_set) co-sited,
// order n. Scratch: even/odd of (count + 2n) entries each. Returns the
// largest |sample| it read.
template <bool Cosited>
inline int filter_row_chunk(const PIXEL_YC* row, int w, int k0, int count, const coef_set& cs,
                            int n, int16_t* even, int16_t* odd, int16_t* out) {
    const int entries = count + 2 * n;
    sample_span span = {0, 0};
    split_row(row, w, k0 - n, entries, even, odd, &span);
    const bool fast = span.max_abs() <= cs.limit;
    const int16_t* a[max_taps];
    const int16_t* b[max_taps];
    if (Cosited) {
        cosited_taps(
            even + 2 * n, n, [&](int t) { return odd + 2 * (n - t); },
            [&](int t) { return odd + 2 * (n + t - 1); }, a, b);
    } else {
        for (int m = 0; m < n; ++m) {
            a[2 * m] = even + 2 * (n - m);
            b[2 * m] = odd + 2 * (n + m);
            a[2 * m + 1] = odd + 2 * (n - m - 1);
            b[2 * m + 1] = even + 2 * (n + m + 1);
        }
    }
    if (fast && 2 * count >= W) {
        if (Cosited)
            cosited_row_kernels[n](even, odd, cs, out, 2 * count);
        else
            row_kernels[cs.form][n](even, odd, cs, out, 2 * count);
    } else {
        exact_block(a, b, cs, 0, out, 0, 1, 2 * count);
    }
    return span.max_abs();
}

// Pairs of a row at dst before the first that starts on a 16-byte
// boundary: 0 .. 3 (pairs are 12 bytes), or -1 if none does.
inline int pairs_to_16(const PIXEL_YC* dst) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(dst);
    if (a & 3) return -1;
    int k = 0;
    while ((a + 12 * k) & 15) ++k;
    return k;
}

// 4:2:2 over rows [r0, r1): each row chunk filtered, then merged into
// f.temp by merge (merge_pairs' arguments), which a variant may choose.
// With align16, every chunk after a row's first starts on a 16-byte
// boundary of dst, so that a merge storing whole aligned vectors covers
// the row in one run: pieces written apart from it at each chunk's start
// would share cache lines with it.
template <bool Cosited = false, class Merge>
void lanczos422_rows(const chroma_frame& f, int r0, int r1, const int32_t* coef, int n, Merge merge,
                     bool align16 = false) {
    coef_set cs;
    make_set<Cosited>(cs, coef, n);
    int16_t even[2 * (chunk_pairs + max_taps)], odd[2 * (chunk_pairs + max_taps)];
    int16_t out[2 * chunk_pairs];
    const int cw = f.w / 2;
    for (int r = r0; r < r1; ++r) {
        const PIXEL_YC* src = f.edit + static_cast<ptrdiff_t>(r) * f.stride;
        PIXEL_YC* dst = f.temp + static_cast<ptrdiff_t>(r) * f.stride;
        // chunk_pairs is a multiple of 4: aligned once, aligned after.
        const int lead = align16 ? pairs_to_16(dst) : 0;
        const int first = lead > 0 ? chunk_pairs - 4 + lead : chunk_pairs;
        for (int k0 = 0; k0 < cw; k0 += k0 == 0 ? first : chunk_pairs) {
            const int count = min_int(k0 == 0 ? first : chunk_pairs, cw - k0);
            if (r + 2 < r1)
                prefetch_bytes(src + 2 * static_cast<ptrdiff_t>(f.stride) + 2 * k0, 12 * count);
            filter_row_chunk<Cosited>(src, f.w, k0, count, cs, n, even, odd, out);
            merge(src + 2 * k0, dst + 2 * k0, out, count);
        }
        if (f.w > 0 && (f.w & 1)) dst[f.w - 1] = src[f.w - 1];
    }
}

void simd_lanczos422(const chroma_frame& f, int r0, int r1, const int32_t* coef, int n) {
    lanczos422_rows(f, r0, r1, coef, n,
                    [](const PIXEL_YC* src, PIXEL_YC* dst, const int16_t* out, int count) {
                        merge_pairs(src, dst, out, count);
                    });
}

void simd_cosited422(const chroma_frame& f, int r0, int r1, const int32_t* coef, int n) {
    lanczos422_rows<true>(f, r0, r1, coef, n,
                          [](const PIXEL_YC* src, PIXEL_YC* dst, const int16_t* out, int count) {
                              merge_pairs(src, dst, out, count);
                          });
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

template <bool Cosited>
void lanczos420_h_rows(const chroma_frame& f, int r0, int r1, const int32_t* coef, int n) {
    coef_set cs;
    make_set<Cosited>(cs, coef, n);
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
                filter_row_chunk<Cosited>(src, f.w, k0, count, cs, n, even, odd, out[i]);
            }
            put_transposed(inter, f.h, g, rows, k0, count, out);
        }
    }
}

void simd_lanczos420_h(const chroma_frame& f, int r0, int r1, const int32_t* coef, int n) {
    lanczos420_h_rows<false>(f, r0, r1, coef, n);
}

void simd_cosited420_h(const chroma_frame& f, int r0, int r1, const int32_t* coef, int n) {
    lanczos420_h_rows<true>(f, r0, r1, coef, n);
}

}  // namespace
