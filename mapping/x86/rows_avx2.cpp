// The mapping's rows built for AVX2 (this file alone has -mavx2). The
// 16-bit RGB rows are the portable source, vectorised by the compiler; the
// RGBA8 rows and the YCbCr rows, which are mostly moving samples between
// planes and interleaved pixels, are written out with byte shuffles within
// each 128-bit lane, and fall back to the portable loop for the last few
// pixels. Every row gives the portable rows' codes exactly.
#include <immintrin.h>

#include "mapping/rows.h"
#include "mapping/x86/pixels_avx2.h"

namespace velmora_map {

// The full-precision rows with F16C (wide_avx2.cpp), where the CPU has it.
void use_wide_avx2(row_kernels& k);

namespace {

// Sixteen samples as 16-bit lanes.
template <int Bytes>
inline __m256i load16(const uint8_t* p) {
    if (Bytes == 1)
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

template <int Bytes>
void ycbcr_rows_avx2(const uint8_t* yp, const uint8_t* cbp, const uint8_t* crp, int bits,
                     PIXEL_YC* out, int count) {
    const depth d(bits);
    const masks& m = shuffles();
    const __m128i shift = _mm_cvtsi32_si128(d.shift);
    const __m256i max = _mm256_set1_epi16(static_cast<int16_t>(d.max));
    const __m256i luma_off = _mm256_set1_epi16(static_cast<int16_t>(d.luma_offset));
    const __m256i chroma_off = _mm256_set1_epi16(static_cast<int16_t>(d.chroma_offset));
    __m256i to[3][3];
    to_masks(m, to);
    // (v − offset) · 2^shift; wraps exactly into int16 at 16 bits.
    auto in = [&](__m256i v, __m256i offset) {
        if (Bytes == 2) v = _mm256_min_epu16(v, max);
        return _mm256_sll_epi16(_mm256_sub_epi16(v, offset), shift);
    };
    // Sixteen pixels a step: pixels 0 … 7 in the low lane, 8 … 15 in the
    // high one, each lane shuffled into its own 48 bytes of pixels.
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i planes[3] = {in(load16<Bytes>(yp + i * Bytes), luma_off),
                                   in(load16<Bytes>(cbp + i * Bytes), chroma_off),
                                   in(load16<Bytes>(crp + i * Bytes), chroma_off)};
        store_pixels(to, planes, out + i);
    }
    ycbcr_rows<Bytes>(yp + i * Bytes, cbp + i * Bytes, crp + i * Bytes, d, out + i, count - i);
}

template <int Bytes>
void host_ycbcr_rows_avx2(const PIXEL_YC* in, int bits, uint8_t* yp, uint8_t* cbp, uint8_t* crp,
                          int count) {
    const depth d(bits);
    const masks& m = shuffles();
    const __m128i shift = _mm_cvtsi32_si128(d.shift);
    const __m256i half = _mm256_set1_epi16(static_cast<int16_t>(d.half));
    const __m256i max = _mm256_set1_epi16(static_cast<int16_t>(d.max));
    const __m256i luma_off = _mm256_set1_epi16(static_cast<int16_t>(d.luma_offset));
    const __m256i chroma_off = _mm256_set1_epi16(static_cast<int16_t>(d.chroma_offset));
    const __m256i zero = _mm256_setzero_si256();
    __m256i from[3][3];
    from_masks(m, from);
    // ((v + half) >> shift) + offset, clamped to the code range. Where the
    // saturating adds stop at 32767 the exact result is beyond the range
    // too, so the clamp gives the same code; 16 bits is a plain offset.
    auto out = [&](__m256i v, __m256i offset) {
        if (bits == 16) return _mm256_xor_si256(v, _mm256_set1_epi16(-32768));
        v = _mm256_adds_epi16(_mm256_sra_epi16(_mm256_adds_epi16(v, half), shift), offset);
        if (Bytes == 1) return v;  // packus clamps to 0 … 255
        return _mm256_min_epi16(_mm256_max_epi16(v, zero), max);
    };
    auto store = [](uint8_t* p, __m256i v) {
        if (Bytes == 1) {
            const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
        }
    };
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        __m256i plane[3];
        load_pixels(from, in + i, plane);
        store(yp + i * Bytes, out(plane[0], luma_off));
        store(cbp + i * Bytes, out(plane[1], chroma_off));
        store(crp + i * Bytes, out(plane[2], chroma_off));
    }
    host_ycbcr_rows<Bytes>(in + i, d, yp + i * Bytes, cbp + i * Bytes, crp + i * Bytes, count - i);
}

// RGBA8 -> host as a multiply-high: each sample is q = floor((x·M + 2^39)
// / 2^40), x the exact integer combination of R, G, B that eval() divides
// (L = wr·R + wg·G + wb·B for y, sum·B − L and sum·R − L for cb and cr) and
// M = 2^(num + 40) / (den · scale) rounded, the weights scaled by the
// smallest power of two that keeps M a signed 32-bit multiplier (BT.709: 1,
// BT.601: 16). That is eval()'s exact rational rounding for every 8-bit
// colour of both matrices (the mapping test runs all 2^24), with no fix-up;
// the samples lie within ±4096, so the int16 clamp has nothing to do.
struct magic {
    int32_t wr, wg, wb, sum;  // the weights, scaled
    int32_t m_y, m_cb, m_cr;
};

magic magic_of(rgb_matrix m) {
    const weights k = of(m);
    const forward f = forward_of(m, false);
    auto multiplier = [](const channel& c, int scale) {
        return static_cast<double>(int64_t{1} << (c.shift + 40)) /
               (static_cast<double>(c.den2) * scale);
    };
    int scale = 1;
    while (multiplier(f.y, scale) >= 2147483647.0 || multiplier(f.cb, scale) >= 2147483647.0 ||
           multiplier(f.cr, scale) >= 2147483647.0)
        scale *= 2;
    auto round_m = [&](const channel& c) {
        return static_cast<int32_t>(multiplier(c, scale) + 0.5);
    };
    return magic{k.r * scale,  k.g * scale,   k.b * scale,  k.sum * scale,
                 round_m(f.y), round_m(f.cb), round_m(f.cr)};
}

// Eight pixels a step, in 32-bit lanes ordered P0 P2 P1 P3 within each
// 128-bit lane, so that the even and odd products come back in pixel order.
// The high half of each 64-bit product holds q · 2^8 plus fraction bits;
// adding 2^7 there is adding 2^39 to the product (its low half is
// untouched). Two pixels go out per 128-bit lane, 12 bytes with a 16-byte
// store whose last 4 bytes the next store overwrites, so the loop stops
// while a pixel of the row is left for the portable one.
void rgba8_rows_avx2(const uint8_t* px, int step, PIXEL_YC* out, int count, rgb_matrix m) {
    if (step != 4) return rgb_to_host_step(px, step, out, count, m);
    const magic k = magic_of(m);
    auto pair = [](int32_t lo, int32_t hi) {
        return _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(hi) << 16 |
                                                      (static_cast<uint32_t>(lo) & 0xffff)));
    };
    const __m256i w_rg = pair(k.wr, k.wg), w_b = pair(k.wb, 0), w_sum = pair(k.sum, 0);
    const __m256i m_y = _mm256_set1_epi32(k.m_y), m_cb = _mm256_set1_epi32(k.m_cb),
                  m_cr = _mm256_set1_epi32(k.m_cr);
    const __m256i half = _mm256_set1_epi32(128);
    const __m256i rg_bytes =
        _mm256_setr_epi8(0, -1, 1, -1, 8, -1, 9, -1, 4, -1, 5, -1, 12, -1, 13, -1, 0, -1, 1, -1, 8,
                         -1, 9, -1, 4, -1, 5, -1, 12, -1, 13, -1);
    const __m256i b_bytes =
        _mm256_setr_epi8(2, -1, -1, -1, 10, -1, -1, -1, 6, -1, -1, -1, 14, -1, -1, -1, 2, -1, -1,
                         -1, 10, -1, -1, -1, 6, -1, -1, -1, 14, -1, -1, -1);
    // From [ycb P0, ycb P1, cr P0, cr P1] and [cr P2, cr P3, ycb P2, ycb P3]
    // (cr as q · 2^8) to two pixels each.
    const __m256i first = _mm256_setr_epi8(0, 1, 2, 3, 9, 10, 4, 5, 6, 7, 13, 14, -1, -1, -1, -1, 0,
                                           1, 2, 3, 9, 10, 4, 5, 6, 7, 13, 14, -1, -1, -1, -1);
    const __m256i second =
        _mm256_setr_epi8(8, 9, 10, 11, 1, 2, 12, 13, 14, 15, 5, 6, -1, -1, -1, -1, 8, 9, 10, 11, 1,
                         2, 12, 13, 14, 15, 5, 6, -1, -1, -1, -1);
    // The high halves of x·M: pixels in order, or (swap) the lane's halves
    // exchanged.
    auto high = [](__m256i x, __m256i mul, bool swap) {
        const __m256i even = _mm256_mul_epi32(x, mul);
        const __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(x, 32), mul);
        return _mm256_castps_si256(
            swap ? _mm256_shuffle_ps(_mm256_castsi256_ps(odd), _mm256_castsi256_ps(even), 0xdd)
                 : _mm256_shuffle_ps(_mm256_castsi256_ps(even), _mm256_castsi256_ps(odd), 0xdd));
    };
    int i = 0;
    for (; i + 8 < count; i += 8) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + 4 * i));
        const __m256i rg = _mm256_shuffle_epi8(p, rg_bytes);
        const __m256i b = _mm256_shuffle_epi8(p, b_bytes);
        const __m256i l = _mm256_add_epi32(_mm256_madd_epi16(rg, w_rg), _mm256_madd_epi16(b, w_b));
        const __m256i x_cb = _mm256_sub_epi32(_mm256_madd_epi16(b, w_sum), l);
        const __m256i x_cr = _mm256_sub_epi32(_mm256_madd_epi16(rg, w_sum), l);
        const __m256i y = _mm256_srai_epi32(_mm256_add_epi32(high(l, m_y, false), half), 8);
        const __m256i cb = _mm256_slli_epi32(_mm256_add_epi32(high(x_cb, m_cb, false), half), 8);
        const __m256i cr = _mm256_add_epi32(high(x_cr, m_cr, true), half);
        const __m256i ycb = _mm256_blend_epi16(y, cb, 0xaa);
        const __m256i v1 = _mm256_shuffle_epi8(_mm256_blend_epi32(ycb, cr, 0xcc), first);
        const __m256i v2 = _mm256_shuffle_epi8(_mm256_blend_epi32(cr, ycb, 0xcc), second);
        auto* o = reinterpret_cast<uint8_t*>(out + i);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(v1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 12), _mm256_castsi256_si128(v2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 24), _mm256_extracti128_si256(v1, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 36), _mm256_extracti128_si256(v2, 1));
    }
    rgb_rows<uint8_t, 4>(px + 4 * i, out + i, count - i, forward_of(m, false));
}

// Host -> RGBA8. Sixteen pixels are three vectors of eight samples in each
// 128-bit lane (pixels 0 … 7 low, 8 … 15 high); plane p's samples lie at
// words w with (2·(p − w)) mod 3 naming the vector, so two word blends
// gather a plane and one byte shuffle orders it: pixels 0 … 3 of the lane
// in the even words, 4 … 7 in the odd ones, which widen to 32 bits with one
// instruction each.
constexpr int source_of(int p, int w) { return ((2 * (p - w)) % 3 + 3) % 3; }

constexpr int words_from(int p, int j) {
    int bits = 0;
    for (int w = 0; w < 8; ++w)
        if (source_of(p, w) == j) bits |= 1 << w;
    return bits;
}

struct plane_order {
    alignas(16) uint8_t bytes[3][16];
    plane_order() {
        for (int p = 0; p < 3; ++p)
            for (int t = 0; t < 8; ++t) {
                const int pixel = t % 2 ? t / 2 + 4 : t / 2;
                for (int w = 0; w < 8; ++w)
                    if ((8 * source_of(p, w) + w - p) / 3 == pixel) {
                        bytes[p][2 * t] = static_cast<uint8_t>(2 * w);
                        bytes[p][2 * t + 1] = static_cast<uint8_t>(2 * w + 1);
                    }
            }
    }
};

template <int P>
inline __m256i gather_plane(const __m256i (&v)[3], __m256i order) {
    return _mm256_shuffle_epi8(_mm256_blend_epi16(_mm256_blend_epi16(v[0], v[1], words_from(P, 1)),
                                                  v[2], words_from(P, 2)),
                               order);
}

void host_rgba8_rows_avx2(const PIXEL_YC* in, uint8_t* px, int step, int count, rgb_matrix m) {
    if (step != 4) return host_to_rgb_step(in, px, step, count, m);
    const inverse f = inverse_of(m, false);
    const __m256 a = _mm256_set1_ps(f.a), rc = _mm256_set1_ps(f.rc), gb = _mm256_set1_ps(f.gb),
                 gr = _mm256_set1_ps(f.gr), bc = _mm256_set1_ps(f.bc),
                 offset = _mm256_set1_ps(f.offset);
    static const plane_order order_masks;
    const __m256i order[3] = {mask(order_masks.bytes[0]), mask(order_masks.bytes[1]),
                              mask(order_masks.bytes[2])};
    const __m256i low_word = _mm256_set1_epi32(1);
    const __m256i alpha = _mm256_set1_epi32(static_cast<int32_t>(0xff000000u));
    // As to_code(), with the clamp left to the saturating packs: truncated
    // first, a value below 0 gives a code of 0 or less and one above
    // 255 + 1/2 a code of 255 or more, as the clamp would; the values lie
    // well within 16 bits. The packs leave R G B of four pixels and B of
    // four more in each lane; the shuffles interleave them, alpha's byte 0.
    const __m256i even_px = _mm256_setr_epi8(0, 4, 8, -1, 1, 5, 9, -1, 2, 6, 10, -1, 3, 7, 11, -1,
                                             0, 4, 8, -1, 1, 5, 9, -1, 2, 6, 10, -1, 3, 7, 11, -1);
    const __m256i odd_px = _mm256_setr_epi8(0, 4, 12, -1, 1, 5, 13, -1, 2, 6, 14, -1, 3, 7, 15, -1,
                                            0, 4, 12, -1, 1, 5, 13, -1, 2, 6, 14, -1, 3, 7, 15, -1);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const auto* s = reinterpret_cast<const __m128i*>(in + i);
        __m256i v[3];
        for (int j = 0; j < 3; ++j)
            v[j] = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(s + j)),
                                           _mm_loadu_si128(s + 3 + j), 1);
        const __m256i planes[3] = {gather_plane<0>(v, order[0]), gather_plane<1>(v, order[1]),
                                   gather_plane<2>(v, order[2])};
        __m256i r[2], g[2], b[2];
        for (int h = 0; h < 2; ++h) {
            // h = 0: pixels 0 … 3 and 8 … 11 (the even words); 1: the others.
            auto widen = [&](__m256i v16) {
                return _mm256_cvtepi32_ps(h ? _mm256_srai_epi32(v16, 16)
                                            : _mm256_madd_epi16(v16, low_word));
            };
            const __m256 y = widen(planes[0]), cb = widen(planes[1]), cr = widen(planes[2]);
            // Rounded step by step as host_rows() rounds, so every set gives
            // the portable codes (a fused multiply-add would move near-ties).
            const __m256 l = _mm256_add_ps(_mm256_mul_ps(y, a), offset);
            r[h] = _mm256_cvttps_epi32(_mm256_add_ps(l, _mm256_mul_ps(cr, rc)));
            g[h] = _mm256_cvttps_epi32(
                _mm256_sub_ps(_mm256_sub_ps(l, _mm256_mul_ps(cb, gb)), _mm256_mul_ps(cr, gr)));
            b[h] = _mm256_cvttps_epi32(_mm256_add_ps(l, _mm256_mul_ps(cb, bc)));
        }
        const __m256i blue = _mm256_packs_epi32(b[0], b[1]);
        const __m256i even =
            _mm256_shuffle_epi8(_mm256_packus_epi16(_mm256_packs_epi32(r[0], g[0]), blue), even_px);
        const __m256i odd =
            _mm256_shuffle_epi8(_mm256_packus_epi16(_mm256_packs_epi32(r[1], g[1]), blue), odd_px);
        auto* p = reinterpret_cast<__m256i*>(px + 4 * i);
        const __m256i codes[2] = {_mm256_permute2x128_si256(even, odd, 0x20),
                                  _mm256_permute2x128_si256(even, odd, 0x31)};
        for (int h = 0; h < 2; ++h)
            _mm256_storeu_si256(p + h,
                                _mm256_blendv_epi8(codes[h], _mm256_loadu_si256(p + h), alpha));
    }
    host_rows<uint8_t, 4>(in + i, px + 4 * i, count - i, f);
}

void ycbcr_avx2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int bits, PIXEL_YC* out,
                int count) {
    if (bits > 8)
        ycbcr_rows_avx2<2>(y, cb, cr, bits, out, count);
    else
        ycbcr_rows_avx2<1>(y, cb, cr, bits, out, count);
}

void host_ycbcr_avx2(const PIXEL_YC* in, int bits, uint8_t* y, uint8_t* cb, uint8_t* cr,
                     int count) {
    if (bits > 8)
        host_ycbcr_rows_avx2<2>(in, bits, y, cb, cr, count);
    else
        host_ycbcr_rows_avx2<1>(in, bits, y, cb, cr, count);
}

row_kernels avx2_build() {
    row_kernels k = this_build("avx2");
    use_wide_avx2(k);
    k.ycbcr_to_host = ycbcr_avx2;
    k.host_to_ycbcr = host_ycbcr_avx2;
    k.rgb8_to_host = rgba8_rows_avx2;
    k.host_to_rgb8 = host_rgba8_rows_avx2;
    return k;
}

}  // namespace

extern const row_kernels avx2_rows;
const row_kernels avx2_rows = avx2_build();

}  // namespace velmora_map
