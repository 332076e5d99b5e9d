// The one-sweep 4:2:0 kernel over the vector type V (vector_kernels.h).
// Rows go through the horizontal chunk kernel straight into the ring; a
// pair is filtered down its ring rows with the lanes over column pairs (so
// no transpose at all) and merged into both frame rows. Only the rows next
// to a slice's inner boundaries are scattered into the intermediate.
#pragma once

#include "chroma/fused420.h"
#include "chroma/x86/lanczos_h.h"
#include "chroma/x86/lanczos_taps.h"
#include "chroma/x86/pixel_moves.h"
#include "chroma/x86/vector_ops.h"

namespace {

// Lanes [off, off + lanes) of one output row from the tap rows a[l], b[l].
template <int n, int form>
void ring_lanes(const int16_t* const* a, const int16_t* const* b, ptrdiff_t off, const coef_set& cs,
                int16_t* out, int lanes) {
    auto at = [&](int j) VELMORA_TAPS_LAMBDA {
        if constexpr (form == tap_centre && n == 1) {
            V::store(out + j,
                     centre_one(V::add16(V::load(a[0] + off + j), V::load(b[0] + off + j)),
                                V::add16(V::load(a[1] + off + j), V::load(b[1] + off + j)), cs));
        } else {
            sums s = no_sums();
            for_each_pair<n>([&](int p) VELMORA_TAPS_LAMBDA {
                add_pair<form>(
                    s, V::add16(V::load(a[2 * p] + off + j), V::load(b[2 * p] + off + j)),
                    V::add16(V::load(a[2 * p + 1] + off + j), V::load(b[2 * p + 1] + off + j)), cs,
                    p);
            });
            V::store(out + j, finish<form>(s));
        }
    };
    int j = 0;
    for (; j + W <= lanes; j += W) at(j);
    // The last, partial vector overlaps the one before; same values.
    if (j < lanes) at(lanes - W);
}

using ring_fn = void (*)(const int16_t* const*, const int16_t* const*, ptrdiff_t, const coef_set&,
                         int16_t*, int);
const ring_fn ring_kernels[tap_form_count][lanczos_max_n + 1] = VELMORA_BY_FORM(ring_lanes);

// The same co-sited down the column: the centre row a[0] = row 2p, the
// rows 2t - 1 away a[2t - 1] and b[2t - 2].
template <int n>
void cosited_ring_lanes(const int16_t* const* a, const int16_t* const* b, ptrdiff_t off,
                        const coef_set& cs, int16_t* out, int lanes) {
    auto at = [&](int j) VELMORA_TAPS_LAMBDA {
        V::store(out + j, cosited_sum<n>(cs, [&](int t) VELMORA_TAPS_LAMBDA {
                     return t == 0 ? V::load(a[0] + off + j)
                                   : V::add16(V::load(a[2 * t - 1] + off + j),
                                              V::load(b[2 * t - 2] + off + j));
                 }));
    };
    int j = 0;
    for (; j + W <= lanes; j += W) at(j);
    if (j < lanes) at(lanes - W);
}

const ring_fn cosited_ring_kernels[lanczos_max_n + 1] =
    VELMORA_COSITED_BY_ORDER(cosited_ring_lanes);

// Whether filter_row asks for the row two ahead. The rows are read front
// to back; the 64-bit build measured faster leaving them to the hardware
// prefetcher (at 3840x2160 by a sixth), the 32-bit DLL slower.
constexpr bool prefetch_rows = sizeof(void*) == 4;

// HCo, VCo: co-sited along rows (hcs from make_cosited_set), down columns.
template <bool HCo, bool VCo>
struct simd_sweep_ops {
    const chroma_frame& f;
    const coef_set& hcs;
    const coef_set& cs;  // down columns
    int n;
    int row_end;
    int64_t gain;  // 2 * sum |hcs.coef|: the most a row's filter multiplies by
    int16_t even[2 * (chunk_pairs + max_taps)];
    int16_t odd[2 * (chunk_pairs + max_taps)];
    int16_t out[2 * chunk_pairs];

    int filter_row(int y, int16_t* row) {
        const PIXEL_YC* src = f.edit + static_cast<ptrdiff_t>(y) * f.stride;
        const int cw = f.w / 2;
        int in_abs = 0;
        for (int k0 = 0; k0 < cw; k0 += chunk_pairs) {
            const int count = min_int(chunk_pairs, cw - k0);
            if (prefetch_rows && y + 2 < row_end)
                prefetch_bytes(src + 2 * static_cast<ptrdiff_t>(f.stride) + 2 * k0, 12 * count);
            in_abs = max_int(in_abs, filter_row_chunk<HCo>(src, f.w, k0, count, hcs, n, even, odd,
                                                           row + 2 * k0));
        }
        // |out| <= floor(in_abs * 2 sum|coef| / 2^18) + 1, saturated or not.
        const int64_t bound = (static_cast<int64_t>(in_abs) * gain >> lanczos_shift) + 1;
        return bound < 32767 ? static_cast<int>(bound) : 32767;
    }

    void keep_rows(int y0, int count, const int16_t* const* rows) {
        ChromaPair* inter = reinterpret_cast<ChromaPair*>(f.temp);
        const int cw = f.w / 2;
        int i = 0;
        // Four rows by four column pairs per 4 x 4 transpose of ChromaPairs.
        for (; i + 4 <= count; i += 4) {
            int c = 0;
            for (; c + 4 <= cw; c += 4) {
                const __m128i x0 =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[i] + 2 * c));
                const __m128i x1 =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[i + 1] + 2 * c));
                const __m128i x2 =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[i + 2] + 2 * c));
                const __m128i x3 =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[i + 3] + 2 * c));
                const __m128i t0 = _mm_unpacklo_epi32(x0, x1), t1 = _mm_unpackhi_epi32(x0, x1);
                const __m128i t2 = _mm_unpacklo_epi32(x2, x3), t3 = _mm_unpackhi_epi32(x2, x3);
                ChromaPair* col = inter + static_cast<ptrdiff_t>(c) * f.h + y0 + i;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(col), _mm_unpacklo_epi64(t0, t2));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(col + f.h), _mm_unpackhi_epi64(t0, t2));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(col + 2 * f.h),
                                 _mm_unpacklo_epi64(t1, t3));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(col + 3 * f.h),
                                 _mm_unpackhi_epi64(t1, t3));
            }
            for (; c < cw; ++c)
                for (int j = 0; j < 4; ++j)
                    std::memcpy(inter + static_cast<ptrdiff_t>(c) * f.h + y0 + i + j,
                                rows[i + j] + 2 * c, 4);
        }
        for (int c = 0; c < cw && i < count; ++c)
            for (int j = i; j < count; ++j)
                std::memcpy(inter + static_cast<ptrdiff_t>(c) * f.h + y0 + j, rows[j] + 2 * c, 4);
    }

    void finish_pair(int p, const int16_t* const* a, const int16_t* const* b, int max_abs) {
        PIXEL_YC* top = f.edit + static_cast<ptrdiff_t>(2 * p) * f.stride;
        PIXEL_YC* bottom = top + f.stride;
        const int cw = f.w / 2;
        const bool fast = max_abs <= cs.limit;
        // The exact path reads the pair form.
        const int16_t* ca[max_taps];
        const int16_t* cb[max_taps];
        if (VCo) {
            cosited_taps(
                a[0], n, [&](int t) { return a[2 * t - 1]; }, [&](int t) { return b[2 * t - 2]; },
                ca, cb);
        }
        const int16_t* const* ea = VCo ? ca : a;
        const int16_t* const* eb = VCo ? cb : b;
        for (int k0 = 0; k0 < cw; k0 += chunk_pairs) {
            const int count = min_int(chunk_pairs, cw - k0);
            const int lanes = 2 * count;
            if (fast && lanes >= W) {
                if (VCo)
                    cosited_ring_kernels[n](a, b, 2 * k0, cs, out, lanes);
                else
                    ring_kernels[cs.form][n](a, b, 2 * k0, cs, out, lanes);
            } else {
                exact_lanes(ea, eb, cs, 2 * k0, out, 0, lanes);
            }
            merge_pair_rows(top + 2 * k0, bottom + 2 * k0, out, count);
        }
    }
};

template <bool HCo, bool VCo>
void sweep_with(const chroma_frame& f, const sweep_slice& s, const int32_t* hcoef,
                const int32_t* vcoef, int n) {
    coef_set hcs, vcs;
    make_set<HCo>(hcs, hcoef, n);
    make_set<VCo>(vcs, vcoef, n);
    int64_t gain = 0;
    for (int l = 0; l < hcs.taps; ++l)
        gain += 2 * static_cast<int64_t>(hcs.coef[l] < 0 ? -hcs.coef[l] : hcs.coef[l]);
    simd_sweep_ops<HCo, VCo> ops{f, hcs, vcs, n, s.row_end, gain, {}, {}, {}};
    sweep_rows(f, s, n, ops);
}

void simd_lanczos420_sweep(const chroma_frame& f, const sweep_slice& s, const int32_t* coef,
                           int n) {
    sweep_with<false, false>(f, s, coef, coef, n);
}

void simd_cosited420_sweep(const chroma_frame& f, const sweep_slice& s, const int32_t* hcoef,
                           const int32_t* vcoef, int n, bool v_cosited) {
    if (v_cosited)
        sweep_with<true, true>(f, s, hcoef, vcoef, n);
    else
        sweep_with<true, false>(f, s, hcoef, vcoef, n);
}

}  // namespace
