// The vertical Lanczos kernel of the vector variants: pass 2 of 4:2:0. It
// transposes a block of column pairs of the intermediate back into rows of
// a small buffer and filters down the rows, so its lanes are column pairs,
// then writes the edit frame row by row. Scratch is on the stack and
// bounded; frames of any size go in chunks.
#pragma once

#include "chroma/x86/lanczos_taps.h"
#include "chroma/x86/pixel_moves.h"

namespace {

// Row pairs and column pairs per chunk.
constexpr int chunk_row_pairs = 32;
constexpr int chunk_columns = 128;

// Pass 2: output row i (one vector) from rows 2i .. 2i + 4n - 1 of buf.
template <int n, int form>
void column_lanes(const int16_t* buf, const coef_set& cs, int16_t* out, ptrdiff_t out_step,
                  int rows) {
    constexpr int taps = 2 * n;
    for (int i = 0; i < rows; ++i) {
        const int16_t* r = buf + 2 * i * W;
        if constexpr (form == tap_centre && n == 1) {
            V::store(out + i * out_step, centre_one(V::add16(V::load(r + W), V::load(r + 2 * W)),
                                                    V::add16(V::load(r), V::load(r + 3 * W)), cs));
            continue;
        }
        sums s = no_sums();
        for_each_pair<n>([&](int p) VELMORA_TAPS_LAMBDA {
            add_pair<form>(
                s, V::add16(V::load(r + (taps - 1 - 2 * p) * W), V::load(r + (taps + 2 * p) * W)),
                V::add16(V::load(r + (taps - 2 - 2 * p) * W), V::load(r + (taps + 1 + 2 * p) * W)),
                cs, p);
        });
        V::store(out + i * out_step, finish<form>(s));
    }
}

using column_fn = void (*)(const int16_t*, const coef_set&, int16_t*, ptrdiff_t, int);
const column_fn column_kernels[tap_form_count][lanczos_max_n + 1] = VELMORA_BY_FORM(column_lanes);

// The same co-sited: output row i centred on row 2i + 2n - 1 of buf.
template <int n>
void cosited_column_lanes(const int16_t* buf, const coef_set& cs, int16_t* out, ptrdiff_t out_step,
                          int rows) {
    for (int i = 0; i < rows; ++i) {
        const int16_t* r = buf + 2 * i * W;
        V::store(out + i * out_step, cosited_sum<n>(cs, [&](int t) VELMORA_TAPS_LAMBDA {
                     return t == 0 ? V::load(r + (2 * n - 1) * W)
                                   : V::add16(V::load(r + (2 * n - 2 * t) * W),
                                              V::load(r + (2 * n + 2 * t - 2) * W));
                 }));
    }
}

const column_fn cosited_column_kernels[lanczos_max_n + 1] =
    VELMORA_COSITED_BY_ORDER(cosited_column_lanes);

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

// Pass 2 for frames narrower than one block: plain exact sums (co-sited:
// the pair form, tap t at distance 2t - 1 on both sides, tap 0 the centre).
template <bool Cosited>
inline void narrow_lanczos420_v(const chroma_frame& f, int p0, int p1, const coef_set& cs) {
    const ChromaPair* inter = reinterpret_cast<const ChromaPair*>(f.temp);
    for (int c = 0; c < f.w / 2; ++c) {
        const ChromaPair* col = inter + static_cast<ptrdiff_t>(c) * f.h;
        for (int p = p0; p < p1; ++p) {
            const int r = 2 * p;
            int64_t cb = 0, cr = 0;
            for (int l = 0; l < cs.taps; ++l) {
                const int d = l == 0 ? 0 : 2 * l - 1;
                const ChromaPair& x = col[clamp_int(Cosited ? r - d : r - l, 0, f.h - 1)];
                const ChromaPair& y = col[clamp_int(Cosited ? r + d : r + 1 + l, 0, f.h - 1)];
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

template <bool Cosited>
void lanczos420_v_columns(const chroma_frame& f, int p0, int p1, const int32_t* coef, int n) {
    coef_set cs;
    make_set<Cosited>(cs, coef, n);
    const int cw = f.w / 2;
    if (cw < block_pairs) {
        narrow_lanczos420_v<Cosited>(f, p0, p1, cs);
        return;
    }
    const ChromaPair* inter = reinterpret_cast<const ChromaPair*>(f.temp);
    const int taps = 2 * n;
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
        if (Cosited) {
            cosited_taps(
                buf + (2 * n - 1) * W, n, [&](int t) { return buf + (2 * n - 2 * t) * W; },
                [&](int t) { return buf + (2 * n + 2 * t - 2) * W; }, a, b);
        } else {
            for (int l = 0; l < taps; ++l) {
                a[l] = buf + (taps - 1 - l) * W;
                b[l] = buf + (taps + l) * W;
            }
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
                if (fast && Cosited)
                    cosited_column_kernels[n](buf, cs, out0 + 2 * (c - cc), out_step, pairs);
                else if (fast)
                    column_kernels[cs.form][n](buf, cs, out0 + 2 * (c - cc), out_step, pairs);
                else
                    exact_block(a, b, cs, 2 * W, out0 + 2 * (c - cc), out_step, pairs, W);
            }
            // Rows of the edit frame written front to back.
            for (int i = 0; i < pairs; ++i) {
                PIXEL_YC* top = f.edit + static_cast<ptrdiff_t>(2 * (pa + i)) * f.stride + 2 * cc;
                merge_pair_rows(top, top + f.stride, out0 + i * out_step, count);
            }
        }
    }
}

void simd_lanczos420_v(const chroma_frame& f, int p0, int p1, const int32_t* coef, int n) {
    lanczos420_v_columns<false>(f, p0, p1, coef, n);
}

void simd_cosited420_v(const chroma_frame& f, int p0, int p1, const int32_t* coef, int n) {
    lanczos420_v_columns<true>(f, p0, p1, coef, n);
}

}  // namespace
