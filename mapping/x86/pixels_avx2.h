// Host pixels (PIXEL_YC: y, cb, cr, 6 bytes) <-> three vectors of sixteen
// 16-bit samples, one a plane: pixels 0 … 7 in the low 128-bit lane, 8 … 15
// in the high one, each lane shuffled from or into its own 48 bytes. For the
// files built for AVX2 only.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "host/aviutl_filter.h"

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

inline const masks& shuffles() {
    static const masks m;
    return m;
}

// A 16-byte mask in both lanes.
inline __m256i mask(const uint8_t* m) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m)));
}

inline void to_masks(const masks& m, __m256i (&to)[3][3]) {
    for (int j = 0; j < 3; ++j)
        for (int p = 0; p < 3; ++p) to[j][p] = mask(m.to_pixels[j][p]);
}

inline void from_masks(const masks& m, __m256i (&from)[3][3]) {
    for (int p = 0; p < 3; ++p)
        for (int j = 0; j < 3; ++j) from[p][j] = mask(m.from_pixels[p][j]);
}

// Sixteen pixels -> their three planes.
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

// Three planes -> sixteen pixels.
inline void store_pixels(const __m256i (&to)[3][3], const __m256i (&plane)[3], PIXEL_YC* out) {
    auto* o = reinterpret_cast<__m128i*>(out);
    for (int j = 0; j < 3; ++j) {
        const __m256i v = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(plane[0], to[j][0]),
                                                          _mm256_shuffle_epi8(plane[1], to[j][1])),
                                          _mm256_shuffle_epi8(plane[2], to[j][2]));
        _mm_storeu_si128(o + j, _mm256_castsi256_si128(v));
        _mm_storeu_si128(o + 3 + j, _mm256_extracti128_si256(v, 1));
    }
}

}  // namespace

}  // namespace velmora_map
