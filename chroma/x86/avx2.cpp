// The AVX2 kernels, for CPUs (and systems) that run 256-bit vectors. Built
// with -mavx2 on their own and chosen only where the CPU and the system
// support AVX2.
#include <immintrin.h>

#include <cstdint>

#include "chroma/kernels.h"

namespace {

struct V {
    using reg = __m256i;
    static constexpr int lanes = 16;
    static reg load(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static reg load32(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void store(int16_t* p, reg v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static reg zero() { return _mm256_setzero_si256(); }
    static reg set1_16(int16_t v) { return _mm256_set1_epi16(v); }
    static reg set1_32(int32_t v) { return _mm256_set1_epi32(v); }
    static reg add16(reg a, reg b) { return _mm256_add_epi16(a, b); }
    static reg add32(reg a, reg b) { return _mm256_add_epi32(a, b); }
    static reg and_(reg a, reg b) { return _mm256_and_si256(a, b); }
    static reg xor_(reg a, reg b) { return _mm256_xor_si256(a, b); }
    template <int k> static reg srai16(reg a) { return _mm256_srai_epi16(a, k); }
    template <int k> static reg srli16(reg a) { return _mm256_srli_epi16(a, k); }
    template <int k> static reg srai32(reg a) { return _mm256_srai_epi32(a, k); }
    template <int k> static reg slli32(reg a) { return _mm256_slli_epi32(a, k); }
    // Within each 128-bit half; packs32 of the two halves restores the order.
    static reg unpacklo16(reg a, reg b) { return _mm256_unpacklo_epi16(a, b); }
    static reg unpackhi16(reg a, reg b) { return _mm256_unpackhi_epi16(a, b); }
    static reg madd(reg a, reg b) { return _mm256_madd_epi16(a, b); }
    static reg packs32(reg a, reg b) { return _mm256_packs_epi32(a, b); }
    static reg max16(reg a, reg b) { return _mm256_max_epi16(a, b); }
    static reg min16(reg a, reg b) { return _mm256_min_epi16(a, b); }
    static int hmax16(reg v) {
        __m128i x = _mm_max_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        x = _mm_max_epi16(x, _mm_srli_si128(x, 8));
        x = _mm_max_epi16(x, _mm_srli_si128(x, 4));
        x = _mm_max_epi16(x, _mm_srli_si128(x, 2));
        return static_cast<int16_t>(_mm_cvtsi128_si32(x));
    }
    static int hmin16(reg v) {
        __m128i x = _mm_min_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        x = _mm_min_epi16(x, _mm_srli_si128(x, 8));
        x = _mm_min_epi16(x, _mm_srli_si128(x, 4));
        x = _mm_min_epi16(x, _mm_srli_si128(x, 2));
        return static_cast<int16_t>(_mm_cvtsi128_si32(x));
    }
};

}  // namespace

#include "chroma/x86/engine.h"

namespace {

int split_pairs(const PIXEL_YC* px, int16_t* even, int16_t* odd, int count) {
    return generic_split_pairs(px, even, odd, count);
}
void merge_pairs(const PIXEL_YC* src, PIXEL_YC* dst, const int16_t* out, int count) {
    generic_merge_pairs(src, dst, out, count);
}
void spread_blocks(PIXEL_YC* top, int stride, const int16_t* out, int pairs) {
    generic_spread_blocks(top, stride, out, pairs);
}

}  // namespace

extern const chroma_kernels avx2_kernels = {
    "avx2",          simd_box422,       simd_box420,
    simd_lanczos422, simd_lanczos420_h, simd_lanczos420_v,
};
