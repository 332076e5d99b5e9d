// The SSE2 kernels: every x86 CPU that runs the host has SSE2. Built with
// -msse2 on its own; nothing else in the module assumes it.
#if !defined(__SSE2__)
#error "sse2.cpp holds the SSE2 kernels: compile it with -msse2"
#endif

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>

#include "chroma/x86/x86_kernels.h"

namespace {

struct V {
    using reg = __m128i;
    static constexpr int lanes = 8;
    static reg load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const reg*>(p)); }
    static reg load32(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const reg*>(p)); }
    static void store(int16_t* p, reg v) { _mm_storeu_si128(reinterpret_cast<reg*>(p), v); }
    static reg zero() { return _mm_setzero_si128(); }
    static reg set1_16(int16_t v) { return _mm_set1_epi16(v); }
    static reg set1_32(int32_t v) { return _mm_set1_epi32(v); }
    static reg add16(reg a, reg b) { return _mm_add_epi16(a, b); }
    static reg add32(reg a, reg b) { return _mm_add_epi32(a, b); }
    static reg sub16(reg a, reg b) { return _mm_sub_epi16(a, b); }
    static reg mulhi16(reg a, reg b) { return _mm_mulhi_epi16(a, b); }
    static reg and_(reg a, reg b) { return _mm_and_si128(a, b); }
    static reg xor_(reg a, reg b) { return _mm_xor_si128(a, b); }
    template <int k>
    static reg srai16(reg a) {
        return _mm_srai_epi16(a, k);
    }
    template <int k>
    static reg srli16(reg a) {
        return _mm_srli_epi16(a, k);
    }
    template <int k>
    static reg srai32(reg a) {
        return _mm_srai_epi32(a, k);
    }
    template <int k>
    static reg slli32(reg a) {
        return _mm_slli_epi32(a, k);
    }
    static reg unpacklo32(reg a, reg b) { return _mm_unpacklo_epi32(a, b); }
    static reg unpackhi32(reg a, reg b) { return _mm_unpackhi_epi32(a, b); }
    static reg unpacklo64(reg a, reg b) { return _mm_unpacklo_epi64(a, b); }
    static reg unpackhi64(reg a, reg b) { return _mm_unpackhi_epi64(a, b); }
    // Four ChromaPairs of one column run (a block is four columns wide),
    // and back.
    static reg load_columns(const ChromaPair* a, ptrdiff_t) {
        return _mm_loadu_si128(reinterpret_cast<const reg*>(a));
    }
    static void store_columns(ChromaPair* a, ptrdiff_t, reg v) {
        _mm_storeu_si128(reinterpret_cast<reg*>(a), v);
    }
    static reg unpacklo16(reg a, reg b) { return _mm_unpacklo_epi16(a, b); }
    static reg unpackhi16(reg a, reg b) { return _mm_unpackhi_epi16(a, b); }
    static reg madd(reg a, reg b) { return _mm_madd_epi16(a, b); }
    static reg packs32(reg a, reg b) { return _mm_packs_epi32(a, b); }
    static reg max16(reg a, reg b) { return _mm_max_epi16(a, b); }
    static reg min16(reg a, reg b) { return _mm_min_epi16(a, b); }
    // Folds the 8 lanes into one with op (max or min).
    template <class Op>
    static int fold16(reg v, Op op) {
        v = op(v, _mm_srli_si128(v, 8));
        v = op(v, _mm_srli_si128(v, 4));
        v = op(v, _mm_srli_si128(v, 2));
        return static_cast<int16_t>(_mm_cvtsi128_si32(v));
    }
    static int hmax16(reg v) {
        return fold16(v, [](reg a, reg b) { return _mm_max_epi16(a, b); });
    }
    static int hmin16(reg v) {
        return fold16(v, [](reg a, reg b) { return _mm_min_epi16(a, b); });
    }
};

}  // namespace

#include "chroma/x86/vector_kernels.h"

namespace {

inline __m128i load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void store128(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// Two 32-bit units of a and two of b: (a[i], a[j], b[k], b[l]).
template <int i, int j, int k, int l>
inline __m128i pick(__m128i a, __m128i b) {
    return _mm_castps_si128(
        _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(l, k, j, i)));
}

// Eight pixels at a time, as 32-bit units: the odd pixels' chroma are the
// units 2, 5, 8 and 11 of the 48 bytes, the even pixels' the units 0, 3, 6
// and 9 of the same bytes read one sample later (so the last load reaches
// two bytes into the next pixel, which must be there: t + 4 < count).
int split_pairs(const PIXEL_YC* px, int16_t* even, int16_t* odd, int count, sample_span* span) {
    const char* bytes = reinterpret_cast<const char*>(px);
    int t = 0;
    __m128i hi = _mm_setzero_si128(), lo = hi;
    for (; t + 4 < count; t += 4) {
        const char* b = bytes + 12 * t;
        const __m128i x0 = load128(b), x1 = load128(b + 16), x2 = load128(b + 32);
        const __m128i y0 = load128(b + 2), y1 = load128(b + 18), y2 = load128(b + 34);
        const __m128i o = pick<0, 2, 0, 3>(pick<2, 2, 1, 1>(x0, x1), x2);
        const __m128i e = pick<0, 3, 0, 2>(y0, pick<2, 2, 1, 1>(y1, y2));
        store128(even + 2 * t, e);
        store128(odd + 2 * t, o);
        hi = _mm_max_epi16(hi, _mm_max_epi16(e, o));
        lo = _mm_min_epi16(lo, _mm_min_epi16(e, o));
    }
    if (span && t > 0) {
        int16_t h[8], l[8];
        store128(h, hi);
        store128(l, lo);
        span->add(h, 8);
        span->add(l, 8);
    }
    return t;
}
void merge_pairs(const PIXEL_YC* src, PIXEL_YC* dst, const int16_t* out, int count) {
    generic_merge_pairs(src, dst, out, count);
}
void merge_pair_rows(PIXEL_YC* top, PIXEL_YC* bottom, const int16_t* out, int count) {
    generic_merge_pairs(top, top, out, count);
    generic_merge_pairs(bottom, bottom, out, count);
}
void put_pixel_chroma(const PIXEL_YC* src, PIXEL_YC* dst, const int16_t* c, int count) {
    generic_put_pixel_chroma(src, dst, c, count);
}
void gather_even(const PIXEL_YC* px, int16_t* g, int count) { generic_gather_even(px, g, count); }
}  // namespace

void init_sse2_chroma_kernels(chroma_kernels& k) { set_vector_entries(k); }
