// Sixteen pixels (96 bytes, three 256-bit vectors) at a time, for the AVX2
// level only: the chroma of the even and of the odd pixels as eight
// ChromaPairs each, the merge of eight ChromaPairs back into both pixels of
// each pair, the box kernels built from the two with nothing in between in
// memory, and the 4:2:2 Lanczos kernel with streaming stores for large
// frames. Included by avx2.cpp after the vector kernels.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "chroma/x86/box.h"
#include "chroma/x86/lanczos_h.h"
#include "chroma/x86/pixel_moves.h"

namespace {

inline __m256i load256(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void store256(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

struct pixels16 {
    __m256i x0, x1, x2;  // the 96 bytes as read
    __m256i even, odd;   // chroma of pixels 2t and 2t + 1, t < 8
};

// Pixel 2t + 1's chroma is the 32-bit word 3t + 2 of the bytes, pixel 2t's
// the word 3t of the bytes two further on: two blends gather every third
// word and one permute puts them in order. Reads two bytes past the 96, so
// the pixel after the sixteen must be there.
inline pixels16 split16(const PIXEL_YC* px) {
    const char* b = reinterpret_cast<const char*>(px);
    pixels16 p;
    p.x0 = load256(b);
    p.x1 = load256(b + 32);
    p.x2 = load256(b + 64);
    const __m256i y0 = load256(b + 2), y1 = load256(b + 34), y2 = load256(b + 66);
    const __m256i e = _mm256_blend_epi32(_mm256_blend_epi32(y0, y1, 0x92), y2, 0x24);
    const __m256i o = _mm256_blend_epi32(_mm256_blend_epi32(p.x1, p.x2, 0x92), p.x0, 0x24);
    p.even = _mm256_permutevar8x32_epi32(e, _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
    p.odd = _mm256_permutevar8x32_epi32(o, _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
    return p;
}

// The 16-bit words an immediate of pblendw selects, as a byte mask.
inline __m128i blend_words(int imm) {
    auto w = [&](int i) { return static_cast<short>((imm >> i) & 1 ? -1 : 0); };
    return _mm_setr_epi16(w(0), w(1), w(2), w(3), w(4), w(5), w(6), w(7));
}

// Each 16-byte block of eight pixels takes the chroma of its group of four
// pairs by one of three shuffles (as merge8 in avx2.cpp); the three output
// vectors hold the blocks (0, 1), (2, 0) and (1, 2).
struct merge16_masks {
    __m256i shuffle[3], words[3];
};

inline merge16_masks make_merge16_masks() {
    const __m128i m0 = _mm_setr_epi8(-1, -1, 0, 1, 2, 3, -1, -1, 0, 1, 2, 3, -1, -1, 4, 5);
    const __m128i m1 = _mm_setr_epi8(6, 7, -1, -1, 4, 5, 6, 7, -1, -1, 8, 9, 10, 11, -1, -1);
    const __m128i m2 = _mm_setr_epi8(8, 9, 10, 11, -1, -1, 12, 13, 14, 15, -1, -1, 12, 13, 14, 15);
    const __m128i b0 = blend_words(0xB6), b1 = blend_words(0x6D), b2 = blend_words(0xDB);
    return {{_mm256_setr_m128i(m0, m1), _mm256_setr_m128i(m2, m0), _mm256_setr_m128i(m1, m2)},
            {_mm256_setr_m128i(b0, b1), _mm256_setr_m128i(b2, b0), _mm256_setr_m128i(b1, b2)}};
}

// Eight ChromaPairs c spread to where the chroma of sixteen pixels lies in
// their 96 bytes, for blending into any number of rows.
struct spread16 {
    __m256i v[3];
};

inline spread16 spread_chroma16(const merge16_masks& m, __m256i c) {
    const __m256i lo = _mm256_permute2x128_si256(c, c, 0x00);
    const __m256i hi = _mm256_permute2x128_si256(c, c, 0x11);
    return {{_mm256_shuffle_epi8(lo, m.shuffle[0]), _mm256_shuffle_epi8(c, m.shuffle[1]),
             _mm256_shuffle_epi8(hi, m.shuffle[2])}};
}

// Sixteen pixels: luma from x0 .. x2, the spread chroma s, to dst.
inline void blend16(const merge16_masks& m, const spread16& s, __m256i x0, __m256i x1, __m256i x2,
                    PIXEL_YC* dst) {
    char* d = reinterpret_cast<char*>(dst);
    store256(d, _mm256_blendv_epi8(x0, s.v[0], m.words[0]));
    store256(d + 32, _mm256_blendv_epi8(x1, s.v[1], m.words[1]));
    store256(d + 64, _mm256_blendv_epi8(x2, s.v[2], m.words[2]));
}

// Sixteen pixels: luma from x0 .. x2, chroma c (eight ChromaPairs), to dst.
inline void merge16(const merge16_masks& m, __m256i c, __m256i x0, __m256i x1, __m256i x2,
                    PIXEL_YC* dst) {
    blend16(m, spread_chroma16(m, c), x0, x1, x2, dst);
}

// Sixteen pixels of dst in place: chroma spread in s.
inline void blend16_in_place(const merge16_masks& m, const spread16& s, PIXEL_YC* dst) {
    const char* d = reinterpret_cast<const char*>(dst);
    blend16(m, s, load256(d), load256(d + 32), load256(d + 64), dst);
}

// The same with streaming stores, for a dst 16-byte aligned.
inline void merge16_stream(const merge16_masks& m, __m256i c, const PIXEL_YC* src, PIXEL_YC* dst) {
    const char* s = reinterpret_cast<const char*>(src);
    __m128i* d = reinterpret_cast<__m128i*>(dst);
    const __m256i lo = _mm256_permute2x128_si256(c, c, 0x00);
    const __m256i hi = _mm256_permute2x128_si256(c, c, 0x11);
    const __m256i o[3] = {
        _mm256_blendv_epi8(load256(s), _mm256_shuffle_epi8(lo, m.shuffle[0]), m.words[0]),
        _mm256_blendv_epi8(load256(s + 32), _mm256_shuffle_epi8(c, m.shuffle[1]), m.words[1]),
        _mm256_blendv_epi8(load256(s + 64), _mm256_shuffle_epi8(hi, m.shuffle[2]), m.words[2])};
    for (int i = 0; i < 3; ++i) {
        _mm_stream_si128(d + 2 * i, _mm256_castsi256_si128(o[i]));
        _mm_stream_si128(d + 2 * i + 1, _mm256_extracti128_si256(o[i], 1));
    }
}

// merge_pairs of up to 8 pairs into a dst 4-byte aligned, by streaming
// 4-byte stores: ordinary stores into the lines the vector streaming stores
// fill would make the processor write those lines out part by part.
inline void merge_pairs_stream_words(const PIXEL_YC* src, PIXEL_YC* dst, const int16_t* out,
                                     int count) {
    PIXEL_YC px[16];
    merge_pairs(src, px, out, count);
    int* d = reinterpret_cast<int*>(dst);
    for (int i = 0; i < 3 * count; ++i) {
        int v;
        std::memcpy(&v, reinterpret_cast<const char*>(px) + 4 * i, 4);
        _mm_stream_si32(d + i, v);
    }
}

// merge_pairs into another frame, streaming where dst's alignment allows:
// 16-byte streaming stores from the first 16-byte boundary on, 4-byte ones
// for the few pairs before it and the tail.
inline void merge_pairs_streaming(const PIXEL_YC* src, PIXEL_YC* dst, const int16_t* out,
                                  int count) {
    if ((reinterpret_cast<uintptr_t>(dst) & 3) != 0) {
        merge_pairs(src, dst, out, count);
        return;
    }
    int k = 0;
    while (k < count && (reinterpret_cast<uintptr_t>(dst + 2 * k) & 15) != 0) ++k;
    if (k > 0) merge_pairs_stream_words(src, dst, out, k);
    const merge16_masks m = make_merge16_masks();
    for (; k + 8 <= count; k += 8)
        merge16_stream(m, load256(out + 2 * k), src + 2 * k, dst + 2 * k);
    if (k < count) merge_pairs_stream_words(src + 2 * k, dst + 2 * k, out + 2 * k, count - k);
}

// Frames from this size on are written to the scratch frame with streaming
// stores: they do not fit the caches with their source, and each ordinary
// store would first read the line it overwrites.
constexpr size_t stream_bytes = size_t{8} << 20;

// The 4:2:2 Lanczos kernels of lanczos_h.h, centred or co-sited, writing
// large frames streaming.
template <bool Cosited>
void avx2_rows422(const chroma_frame& f, int r0, int r1, const int32_t* coef, int n) {
    const bool stream =
        static_cast<size_t>(f.stride) * static_cast<size_t>(f.h) * sizeof(PIXEL_YC) >= stream_bytes;
    if (!stream) {
        (Cosited ? simd_cosited422 : simd_lanczos422)(f, r0, r1, coef, n);
        return;
    }
    lanczos422_rows<Cosited>(
        f, r0, r1, coef, n,
        [](const PIXEL_YC* src, PIXEL_YC* dst, const int16_t* out, int count) {
            merge_pairs_streaming(src, dst, out, count);
        },
        true);
    // Streaming stores are weakly ordered: done before the worker returns.
    _mm_sfence();
}

void avx2_lanczos422(const chroma_frame& f, int r0, int r1, const int32_t* coef, int n) {
    avx2_rows422<false>(f, r0, r1, coef, n);
}

void avx2_cosited422(const chroma_frame& f, int r0, int r1, const int32_t* coef, int n) {
    avx2_rows422<true>(f, r0, r1, coef, n);
}

// The box means of mean2 and mean4 (box.h), on registers.
inline __m256i mean2_16(__m256i x, __m256i y) {
    const __m256i d = _mm256_xor_si256(x, y);
    const __m256i fl = _mm256_add_epi16(_mm256_and_si256(x, y), _mm256_srai_epi16(d, 1));
    return _mm256_add_epi16(fl, _mm256_and_si256(d, _mm256_srli_epi16(fl, 15)));
}

inline __m256i mean4_16(__m256i a, __m256i b, __m256i c, __m256i d) {
    const __m256i ones = _mm256_set1_epi16(1), three = _mm256_set1_epi32(3);
    __m256i s0 = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), ones),
                                  _mm256_madd_epi16(_mm256_unpacklo_epi16(c, d), ones));
    __m256i s1 = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), ones),
                                  _mm256_madd_epi16(_mm256_unpackhi_epi16(c, d), ones));
    s0 = _mm256_srai_epi32(_mm256_add_epi32(s0, _mm256_and_si256(_mm256_srai_epi32(s0, 31), three)),
                           2);
    s1 = _mm256_srai_epi32(_mm256_add_epi32(s1, _mm256_and_si256(_mm256_srai_epi32(s1, 31), three)),
                           2);
    return _mm256_packs_epi32(s0, s1);
}

// Pairs of a row that sixteen-pixel steps cover: the pixel after each step
// must lie inside the row.
inline int pairs_by_16(int w) { return w > 16 ? (w - 1) / 16 * 8 : 0; }

// The co-sited triangles of sixteen pixels on registers (box.h): the odd
// pixels' chroma moved up one pair, the pair left of the sixteen (as read)
// in front, gives each group's left neighbour.
struct triangles16 {
    __m256i left_of;  // element 7: the chroma left of the next sixteen

    static __m256i up_one(__m256i v) {
        return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6));
    }
    __m256i run(const pixels16& x) {
        const __m256i left = _mm256_blend_epi32(up_one(x.odd), up_one(left_of), 0x01);
        left_of = x.odd;
        return mean_floor16(mean_floor16(left, x.odd), x.even);
    }
    static __m256i mean_floor16(__m256i a, __m256i b) {
        return _mm256_add_epi16(_mm256_and_si256(a, b),
                                _mm256_srai_epi16(_mm256_xor_si256(a, b), 1));
    }
    // The chroma left of the next pixels, for the chunk kernels.
    void left_chroma(int16_t* out) const {
        int16_t v[16];
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v), left_of);
        out[0] = v[14];
        out[1] = v[15];
    }
};

// Column 0 is its own left neighbour: the first pixel's chroma in every
// element, so element 7 holds it.
inline triangles16 first_triangles(const PIXEL_YC* row) {
    int32_t c;
    std::memcpy(&c, &row->cb, 4);
    return {_mm256_set1_epi32(c)};
}

void avx2_triangle422(const chroma_frame& f, int r0, int r1) {
    const merge16_masks m = make_merge16_masks();
    const int cw = f.w / 2, bulk = pairs_by_16(f.w);
    for (int r = r0; r < r1 && cw > 0; ++r) {
        PIXEL_YC* p = f.edit + static_cast<ptrdiff_t>(r) * f.stride;
        triangles16 t = first_triangles(p);
        int k = 0;
        for (; k < bulk; k += 8) {
            const pixels16 x = split16(p + 2 * k);
            merge16(m, t.run(x), x.x0, x.x1, x.x2, p + 2 * k);
        }
        if (k == cw) continue;
        chunk_triangles c(p);
        if (k > 0) t.left_chroma(c.left);
        for (; k < cw; k += 8) {
            const int count = min_int(8, cw - k);
            c.run(p + 2 * k, count);
            merge_pairs(p + 2 * k, p + 2 * k, c.t, count);
        }
    }
}

void avx2_box420_left(const chroma_frame& f, int p0, int p1) {
    const merge16_masks m = make_merge16_masks();
    const int cw = f.w / 2, bulk = pairs_by_16(f.w);
    int16_t out[16];
    for (int q = p0; q < p1 && cw > 0; ++q) {
        PIXEL_YC* a = f.edit + static_cast<ptrdiff_t>(2 * q) * f.stride;
        PIXEL_YC* b = a + f.stride;
        triangles16 ta = first_triangles(a), tb = first_triangles(b);
        int k = 0;
        for (; k < bulk; k += 8) {
            const pixels16 x = split16(a + 2 * k), y = split16(b + 2 * k);
            const __m256i c = mean2_16(ta.run(x), tb.run(y));
            merge16(m, c, x.x0, x.x1, x.x2, a + 2 * k);
            merge16(m, c, y.x0, y.x1, y.x2, b + 2 * k);
        }
        if (k == cw) continue;
        chunk_triangles ca(a), cb(b);
        if (k > 0) {
            ta.left_chroma(ca.left);
            tb.left_chroma(cb.left);
        }
        for (; k < cw; k += 8) {
            const int count = min_int(8, cw - k);
            ca.run(a + 2 * k, count);
            cb.run(b + 2 * k, count);
            mean2(ca.t, cb.t, out, 2 * count);
            merge_pairs(a + 2 * k, a + 2 * k, out, count);
            merge_pairs(b + 2 * k, b + 2 * k, out, count);
        }
    }
}

// 4:2:0 top-left at N = 0 (box.h's simd_box420_topleft), with the steps
// of sixteen pixels on registers. Column chunks start at multiples of
// chunk_pairs and go from the right; in each row pair the pairs past the
// sixteen-pixel steps go first, since the steps overwrite the sample left
// of them. t[] holds the triangles of the row above the next pair.
void avx2_box420_topleft(const chroma_frame& f, int p0, int p1) {
    const merge16_masks m = make_merge16_masks();
    const int cw = f.w / 2, units = f.h / 2, bulk = pairs_by_16(f.w);
    int16_t above[2 * chunk_pairs], tail_out[16];
    chunk_triangles tail_a, tail_b;
    for (int k0 = (cw - 1) / chunk_pairs * chunk_pairs; k0 >= 0 && cw > 0; k0 -= chunk_pairs) {
        const int kend = min_int(k0 + chunk_pairs, cw);
        // Sixteen-pixel steps [k0, kb), the rest [kb, kend).
        const int kb = max_int(k0, min_int(kend, k0 + (bulk - k0 > 0 ? (bulk - k0) / 8 * 8 : 0)));
        auto row_of = [&](int r) { return f.edit + static_cast<ptrdiff_t>(r) * f.stride; };
        auto left_of = [&](const PIXEL_YC* p) {
            int32_t c;
            std::memcpy(&c, &p[k0 > 0 ? 2 * k0 - 1 : 0].cb, 4);
            return triangles16{_mm256_set1_epi32(c)};
        };
        // The triangles of one row's chunk into t (2 (kend - k0) lanes).
        auto row_triangles = [&](const PIXEL_YC* p, int16_t* t, chunk_triangles& c) {
            if (kb < kend) {
                get_chroma(p + (kb > 0 ? 2 * kb - 1 : 0), c.left);
                c.run(p + 2 * kb, kend - kb);
                std::memcpy(t + 2 * (kb - k0), c.t, 4 * static_cast<size_t>(kend - kb));
            }
            triangles16 s = left_of(p);
            for (int k = k0; k < kb; k += 8) store256(t + 2 * (k - k0), s.run(split16(p + 2 * k)));
        };
        auto keep = [&](int p, int row, const int16_t* t) {
            std::memcpy(topleft_seam(f, p) + row * cw + k0, t, 4 * static_cast<size_t>(kend - k0));
        };
        int q = p0;
        if (p0 > 0) {
            int16_t mid[2 * chunk_pairs];
            row_triangles(row_of(2 * p0), mid, tail_a);
            row_triangles(row_of(2 * p0 + 1), above, tail_b);
            keep(p0, 1, mid);
            keep(p0, 2, above);
            if (++q == p1 && p1 < units) keep(p1, 0, above);
        } else {
            row_triangles(row_of(0), above, tail_a);
        }
        for (; q < p1; ++q) {
            PIXEL_YC* a = row_of(2 * q);
            PIXEL_YC* b = a + f.stride;
            if (kb < kend) {
                // The pairs past the steps: their triangles, the result, and
                // the rows' triangles kept as the next pair's above.
                get_chroma(a + (kb > 0 ? 2 * kb - 1 : 0), tail_a.left);
                get_chroma(b + (kb > 0 ? 2 * kb - 1 : 0), tail_b.left);
                for (int k = kb; k < kend; k += 8) {
                    const int count = min_int(8, kend - k);
                    tail_a.run(a + 2 * k, count);
                    tail_b.run(b + 2 * k, count);
                    int16_t* up = above + 2 * (k - k0);
                    down_triangles(up, tail_a.t, tail_b.t, tail_out, count);
                    std::memcpy(up, tail_b.t, 4 * static_cast<size_t>(count));
                    merge_pairs(a + 2 * k, a + 2 * k, tail_out, count);
                    merge_pairs(b + 2 * k, b + 2 * k, tail_out, count);
                }
            }
            triangles16 ta = left_of(a), tb = left_of(b);
            for (int k = k0; k < kb; k += 8) {
                const pixels16 x = split16(a + 2 * k), y = split16(b + 2 * k);
                const __m256i mid = ta.run(x), below = tb.run(y);
                int16_t* up = above + 2 * (k - k0);
                const __m256i c =
                    triangles16::mean_floor16(triangles16::mean_floor16(load256(up), below), mid);
                store256(up, below);
                merge16(m, c, x.x0, x.x1, x.x2, a + 2 * k);
                merge16(m, c, y.x0, y.x1, y.x2, b + 2 * k);
            }
            if (q + 1 == p1 && p1 < units) keep(p1, 0, above);
        }
    }
}

void avx2_box422(const chroma_frame& f, int r0, int r1) {
    const merge16_masks m = make_merge16_masks();
    const int cw = f.w / 2, bulk = pairs_by_16(f.w);
    int16_t even[16], odd[16], out[16];
    for (int r = r0; r < r1; ++r) {
        PIXEL_YC* p = f.edit + static_cast<ptrdiff_t>(r) * f.stride;
        int k = 0;
        for (; k < bulk; k += 8) {
            const pixels16 x = split16(p + 2 * k);
            merge16(m, mean2_16(x.even, x.odd), x.x0, x.x1, x.x2, p + 2 * k);
        }
        for (; k < cw; k += 8) {
            const int count = min_int(8, cw - k);
            split_all(p + 2 * k, even, odd, count);
            mean2(even, odd, out, 2 * count);
            merge_pairs(p + 2 * k, p + 2 * k, out, count);
        }
    }
}

void avx2_box420(const chroma_frame& f, int p0, int p1) {
    const merge16_masks m = make_merge16_masks();
    const int cw = f.w / 2, bulk = pairs_by_16(f.w);
    int16_t ea[16], oa[16], eb[16], ob[16], out[16];
    for (int q = p0; q < p1; ++q) {
        PIXEL_YC* a = f.edit + static_cast<ptrdiff_t>(2 * q) * f.stride;
        PIXEL_YC* b = a + f.stride;
        int k = 0;
        for (; k < bulk; k += 8) {
            const pixels16 x = split16(a + 2 * k), y = split16(b + 2 * k);
            const __m256i c = mean4_16(x.even, x.odd, y.even, y.odd);
            merge16(m, c, x.x0, x.x1, x.x2, a + 2 * k);
            merge16(m, c, y.x0, y.x1, y.x2, b + 2 * k);
        }
        for (; k < cw; k += 8) {
            const int count = min_int(8, cw - k);
            split_all(a + 2 * k, ea, oa, count);
            split_all(b + 2 * k, eb, ob, count);
            mean4(ea, oa, eb, ob, out, 2 * count);
            merge_pairs(a + 2 * k, a + 2 * k, out, count);
            merge_pairs(b + 2 * k, b + 2 * k, out, count);
        }
    }
}

}  // namespace
