// The SSE2 kernels: every x86 CPU that runs the host has SSE2. Built with
// -msse2 on its own; nothing else in the module assumes it.
#include <emmintrin.h>

#include <cstdint>

#include "chroma/kernels.h"

namespace {

struct V {
    using reg = __m128i;
    static constexpr int lanes = 8;
    static reg load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static reg load32(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(int16_t* p, reg v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static reg zero() { return _mm_setzero_si128(); }
    static reg set1_16(int16_t v) { return _mm_set1_epi16(v); }
    static reg set1_32(int32_t v) { return _mm_set1_epi32(v); }
    static reg add16(reg a, reg b) { return _mm_add_epi16(a, b); }
    static reg add32(reg a, reg b) { return _mm_add_epi32(a, b); }
    static reg and_(reg a, reg b) { return _mm_and_si128(a, b); }
    static reg xor_(reg a, reg b) { return _mm_xor_si128(a, b); }
    template <int k> static reg srai16(reg a) { return _mm_srai_epi16(a, k); }
    template <int k> static reg srli16(reg a) { return _mm_srli_epi16(a, k); }
    template <int k> static reg srai32(reg a) { return _mm_srai_epi32(a, k); }
    template <int k> static reg slli32(reg a) { return _mm_slli_epi32(a, k); }
    static reg unpacklo16(reg a, reg b) { return _mm_unpacklo_epi16(a, b); }
    static reg unpackhi16(reg a, reg b) { return _mm_unpackhi_epi16(a, b); }
    static reg madd(reg a, reg b) { return _mm_madd_epi16(a, b); }
    static reg packs32(reg a, reg b) { return _mm_packs_epi32(a, b); }
    static reg max16(reg a, reg b) { return _mm_max_epi16(a, b); }
    static reg min16(reg a, reg b) { return _mm_min_epi16(a, b); }
    static int hmax16(reg v) {
        v = _mm_max_epi16(v, _mm_srli_si128(v, 8));
        v = _mm_max_epi16(v, _mm_srli_si128(v, 4));
        v = _mm_max_epi16(v, _mm_srli_si128(v, 2));
        return static_cast<int16_t>(_mm_cvtsi128_si32(v));
    }
    static int hmin16(reg v) {
        v = _mm_min_epi16(v, _mm_srli_si128(v, 8));
        v = _mm_min_epi16(v, _mm_srli_si128(v, 4));
        v = _mm_min_epi16(v, _mm_srli_si128(v, 2));
        return static_cast<int16_t>(_mm_cvtsi128_si32(v));
    }
};

}  // namespace

#include "chroma/x86/engine.h"

namespace {

// Without byte shuffles, pixels are moved one ChromaPair at a time.
int split_pairs(const PIXEL_YC* px, int16_t* even, int16_t* odd, int count, sample_span* span) {
    return generic_split_pairs(px, even, odd, count, span);
}
void merge_pairs(const PIXEL_YC* src, PIXEL_YC* dst, const int16_t* out, int count) {
    generic_merge_pairs(src, dst, out, count);
}
}  // namespace

extern const chroma_kernels sse2_kernels = {
    "sse2",         simd_box422,       simd_box420,
    simd_lanczos422, simd_lanczos420_h, simd_lanczos420_v,
};
