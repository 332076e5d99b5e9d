// The mapping's rows built for AVX2 (this file alone has -mavx2). The RGB
// rows are the portable source, vectorised by the compiler; the YCbCr rows,
// which are mostly moving samples between three planes and interleaved
// pixels, are written out with byte shuffles, sixteen pixels at a time (two
// groups of eight, one in each 128-bit lane, since the shuffles stay within
// their lane), and fall back to the portable loop for the last few.
#include <immintrin.h>

#include "mapping/rows.h"

namespace velmora_map {

namespace {

// Shuffle masks between three vectors of eight 16-bit samples (Y, Cb, Cr)
// and the same 24 samples interleaved as pixels (three vectors).
struct masks {
    alignas(16) uint8_t to_pixels[3][3][16];    // [output vector][plane]
    alignas(16) uint8_t from_pixels[3][3][16];  // [plane][input vector]
    masks() {
        for (int j = 0; j < 3; ++j)
            for (int s = 0; s < 3; ++s)
                for (int p = 0; p < 16; ++p) {
                    const int e = 8 * j + p / 2;  // the pixel sample at this byte
                    to_pixels[j][s][p] =
                        e % 3 == s ? static_cast<uint8_t>(2 * (e / 3) + p % 2) : 0x80;
                    const int f = 3 * (p / 2) + j;  // plane j's sample p/2, in pixel order
                    from_pixels[j][s][p] =
                        f / 8 == s ? static_cast<uint8_t>(2 * (f % 8) + p % 2) : 0x80;
                }
    }
};

const masks& shuffles() {
    static const masks m;
    return m;
}

// A 16-byte mask in both lanes.
inline __m256i mask(const uint8_t* m) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m)));
}

// Sixteen samples as 16-bit lanes.
template <int Bytes>
inline __m256i load16(const uint8_t* p) {
    if (Bytes == 1)
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Sixteen pixels <-> three vectors of sixteen samples (Y, Cb, Cr): pixels
// 0 … 7 in the low lane, 8 … 15 in the high one, each lane shuffled within
// its own 48 bytes.
inline void store_pixels(const __m256i (&to)[3][3], const __m256i (&planes)[3], PIXEL_YC* out) {
    auto* o = reinterpret_cast<__m128i*>(out);
    for (int j = 0; j < 3; ++j) {
        const __m256i v = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(planes[0], to[j][0]),
                                                          _mm256_shuffle_epi8(planes[1], to[j][1])),
                                          _mm256_shuffle_epi8(planes[2], to[j][2]));
        _mm_storeu_si128(o + j, _mm256_castsi256_si128(v));
        _mm_storeu_si128(o + 3 + j, _mm256_extracti128_si256(v, 1));
    }
}

inline void load_pixels(const __m256i (&from)[3][3], const PIXEL_YC* in, __m256i (&plane)[3]) {
    const auto* s = reinterpret_cast<const __m128i*>(in);
    __m256i px[3];
    for (int j = 0; j < 3; ++j)
        px[j] = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(s + j)),
                                        _mm_loadu_si128(s + 3 + j), 1);
    for (int p = 0; p < 3; ++p)
        plane[p] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(px[0], from[p][0]),
                                                   _mm256_shuffle_epi8(px[1], from[p][1])),
                                   _mm256_shuffle_epi8(px[2], from[p][2]));
}

void to_masks(const masks& m, __m256i (&to)[3][3]) {
    for (int j = 0; j < 3; ++j)
        for (int p = 0; p < 3; ++p) to[j][p] = mask(m.to_pixels[j][p]);
}

void from_masks(const masks& m, __m256i (&from)[3][3]) {
    for (int p = 0; p < 3; ++p)
        for (int j = 0; j < 3; ++j) from[p][j] = mask(m.from_pixels[p][j]);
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
        auto* o = reinterpret_cast<__m128i*>(out + i);
        for (int j = 0; j < 3; ++j) {
            const __m256i v =
                _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(planes[0], to[j][0]),
                                                _mm256_shuffle_epi8(planes[1], to[j][1])),
                                _mm256_shuffle_epi8(planes[2], to[j][2]));
            _mm_storeu_si128(o + j, _mm256_castsi256_si128(v));
            _mm_storeu_si128(o + 3 + j, _mm256_extracti128_si256(v, 1));
        }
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

// RGBA8 <-> host, eight pixels a vector of 32-bit lanes, sixteen a step:
// the portable rows' arithmetic, written out for the vector unit.
struct channel_v {
    __m256i wrg, wb, den, den2, den2_less1;  // wrg: the R and G weights, 16 bits each
    __m256 ratio;
    __m128i shift;
    explicit channel_v(const channel& c)
        : wrg(_mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(c.wg) << 16 |
                                                     (static_cast<uint32_t>(c.wr) & 0xffff)))),
          wb(_mm256_set1_epi32(c.wb & 0xffff)), den(_mm256_set1_epi32(static_cast<int32_t>(c.den))),
          den2(_mm256_set1_epi32(c.den2)), den2_less1(_mm256_set1_epi32(c.den2 - 1)),
          ratio(_mm256_set1_ps(c.ratio)), shift(_mm_cvtsi32_si128(c.shift)) {}
};

// As eval(), but the estimate is L · ratio converted in whatever rounding
// mode is set: any of them lands within one of the result, which is all the
// exact wrapping remainder needs to move it onto the result. rg holds R and
// G as the two 16-bit halves of each lane, b holds B; the weights fit 16
// bits, so one multiply-add takes R and G. The 8-bit mapping adds no offset.
inline __m256i eval8(const channel_v& c, __m256i rg, __m256i b) {
    const __m256i l = _mm256_add_epi32(_mm256_madd_epi16(rg, c.wrg), _mm256_madd_epi16(b, c.wb));
    __m256i q = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(l), c.ratio));
    const __m256i rem = _mm256_sub_epi32(_mm256_add_epi32(_mm256_sll_epi32(l, c.shift), c.den),
                                         _mm256_mullo_epi32(c.den2, q));
    q = _mm256_sub_epi32(q, _mm256_cmpgt_epi32(rem, c.den2_less1));  // rem ≥ 2·den: one more
    return _mm256_add_epi32(q, _mm256_srai_epi32(rem, 31));          // rem < 0: one less
}

void rgba8_rows_avx2(const uint8_t* px, int step, PIXEL_YC* out, int count, rgb_matrix m) {
    if (step != 4) return rgb_to_host_step(px, step, out, count, m);
    const forward f = forward_of(m, false);
    const channel_v cy(f.y), ccb(f.cb), ccr(f.cr);
    const masks& sh = shuffles();
    __m256i to[3][3];
    to_masks(sh, to);
    const __m256i byte = _mm256_set1_epi32(0xff);
    const __m256i rg_bytes =
        _mm256_setr_epi8(0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1, 0, -1, 1, -1, 4,
                         -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        __m256i y[2], cb[2], cr[2];
        for (int h = 0; h < 2; ++h) {
            const __m256i p =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + 4 * (i + 8 * h)));
            const __m256i rg = _mm256_shuffle_epi8(p, rg_bytes);
            const __m256i b = _mm256_and_si256(_mm256_srli_epi32(p, 16), byte);
            y[h] = eval8(cy, rg, b);
            cb[h] = eval8(ccb, rg, b);
            cr[h] = eval8(ccr, rg, b);
        }
        // packs clamps to int16 and interleaves the halves by lane; the
        // permute puts pixels 0 … 7 in the low lane again.
        auto pack = [](const __m256i(&v)[2]) {
            return _mm256_permute4x64_epi64(_mm256_packs_epi32(v[0], v[1]), 0xd8);
        };
        const __m256i planes[3] = {pack(y), pack(cb), pack(cr)};
        store_pixels(to, planes, out + i);
    }
    rgb_rows<uint8_t, 4>(px + 4 * i, out + i, count - i, f);
}

void host_rgba8_rows_avx2(const PIXEL_YC* in, uint8_t* px, int step, int count, rgb_matrix m) {
    if (step != 4) return host_to_rgb_step(in, px, step, count, m);
    const inverse f = inverse_of(m, false);
    const __m256 a = _mm256_set1_ps(f.a), rc = _mm256_set1_ps(f.rc), gb = _mm256_set1_ps(f.gb),
                 gr = _mm256_set1_ps(f.gr), bc = _mm256_set1_ps(f.bc),
                 offset = _mm256_set1_ps(f.offset);
    const masks& sh = shuffles();
    __m256i from[3][3];
    from_masks(sh, from);
    const __m256i alpha = _mm256_set1_epi32(static_cast<int32_t>(0xff000000u));
    // As to_code(), with the clamp left to the saturating packs: truncated
    // first, a value below 0 gives a code of 0 or less and one above
    // 255 + 1/2 a code of 255 or more, as the clamp would; the values lie
    // well within 16 bits. Four pixels a lane come out as R0…3 G0…3 B0…3,
    // and the shuffle interleaves them, leaving alpha's byte 0.
    const __m256i interleave =
        _mm256_setr_epi8(0, 4, 8, -1, 1, 5, 9, -1, 2, 6, 10, -1, 3, 7, 11, -1, 0, 4, 8, -1, 1, 5, 9,
                         -1, 2, 6, 10, -1, 3, 7, 11, -1);
    const __m256i none = _mm256_setzero_si256();
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        __m256i plane[3];
        load_pixels(from, in + i, plane);
        for (int h = 0; h < 2; ++h) {
            auto half = [&](__m256i v) {
                return _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(h ? _mm256_extracti128_si256(v, 1)
                                                                  : _mm256_castsi256_si128(v)));
            };
            const __m256 y = half(plane[0]), cb = half(plane[1]), cr = half(plane[2]);
            const __m256 l = _mm256_add_ps(_mm256_mul_ps(y, a), offset);
            const __m256i r = _mm256_cvttps_epi32(_mm256_add_ps(l, _mm256_mul_ps(cr, rc)));
            const __m256i g = _mm256_cvttps_epi32(
                _mm256_sub_ps(_mm256_sub_ps(l, _mm256_mul_ps(cb, gb)), _mm256_mul_ps(cr, gr)));
            const __m256i b = _mm256_cvttps_epi32(_mm256_add_ps(l, _mm256_mul_ps(cb, bc)));
            const __m256i codes =
                _mm256_packus_epi16(_mm256_packs_epi32(r, g), _mm256_packs_epi32(b, none));
            auto* p = reinterpret_cast<__m256i*>(px + 4 * (i + 8 * h));
            const __m256i old = _mm256_loadu_si256(p);
            _mm256_storeu_si256(p, _mm256_or_si256(_mm256_shuffle_epi8(codes, interleave),
                                                   _mm256_and_si256(old, alpha)));
        }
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
