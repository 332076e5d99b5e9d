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
    for (int j = 0; j < 3; ++j)
        for (int p = 0; p < 3; ++p) to[j][p] = mask(m.to_pixels[j][p]);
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
    for (int p = 0; p < 3; ++p)
        for (int j = 0; j < 3; ++j) from[p][j] = mask(m.from_pixels[p][j]);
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
        const auto* s = reinterpret_cast<const __m128i*>(in + i);
        __m256i px[3];
        for (int j = 0; j < 3; ++j)
            px[j] = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(s + j)),
                                            _mm_loadu_si128(s + 3 + j), 1);
        __m256i plane[3];
        for (int p = 0; p < 3; ++p)
            plane[p] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(px[0], from[p][0]),
                                                       _mm256_shuffle_epi8(px[1], from[p][1])),
                                       _mm256_shuffle_epi8(px[2], from[p][2]));
        store(yp + i * Bytes, out(plane[0], luma_off));
        store(cbp + i * Bytes, out(plane[1], chroma_off));
        store(crp + i * Bytes, out(plane[2], chroma_off));
    }
    host_ycbcr_rows<Bytes>(in + i, d, yp + i * Bytes, cbp + i * Bytes, crp + i * Bytes, count - i);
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
    return k;
}

}  // namespace

extern const row_kernels avx2_rows;
const row_kernels avx2_rows = avx2_build();

}  // namespace velmora_map
