// The AVX2 kernels, for CPUs (and systems) that run 256-bit vectors. Built
// with -mavx2 on their own and chosen only where the CPU and the system
// support AVX2.
#if !defined(__AVX2__)
#error "avx2.cpp holds the AVX2 kernels: compile it with -mavx2"
#endif

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "chroma/x86/x86_kernels.h"

namespace {

// Loads and stores here are the unaligned forms, so no pointer needs 32-byte alignment. The
// additions and subtractions wrap on overflow; only packs32 saturates.
struct V {
    using reg = __m256i;
    static constexpr int lanes = 16;
    static reg load(const int16_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const reg*>(p));
    }
    static reg load32(const int32_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const reg*>(p));
    }
    static void store(int16_t* p, reg v) { _mm256_storeu_si256(reinterpret_cast<reg*>(p), v); }
    static reg zero() { return _mm256_setzero_si256(); }
    static reg set1_16(int16_t v) { return _mm256_set1_epi16(v); }
    static reg set1_32(int32_t v) { return _mm256_set1_epi32(v); }
    static reg add16(reg a, reg b) { return _mm256_add_epi16(a, b); }
    static reg add32(reg a, reg b) { return _mm256_add_epi32(a, b); }
    static reg sub16(reg a, reg b) { return _mm256_sub_epi16(a, b); }
    // Keeps the high half of each signed 32-bit product, which is a * b / 65536 rounded down:
    // 16384 * 8 gives 2, and -1 * 1 gives -1, not 0.
    static reg mulhi16(reg a, reg b) { return _mm256_mulhi_epi16(a, b); }
    static reg and_(reg a, reg b) { return _mm256_and_si256(a, b); }
    static reg xor_(reg a, reg b) { return _mm256_xor_si256(a, b); }
    // The count is a template parameter because the shift takes it as an immediate. The sign is
    // kept, so the result rounds down: -3 shifted by 1 is -2.
    template <int k>
    static reg srai16(reg a) {
        return _mm256_srai_epi16(a, k);
    }
    // Shifts zeros in, so a count of 15 leaves 1 in a negative lane and 0 in the others.
    template <int k>
    static reg srli16(reg a) {
        return _mm256_srli_epi16(a, k);
    }
    template <int k>
    static reg srai32(reg a) {
        return _mm256_srai_epi32(a, k);
    }
    template <int k>
    static reg slli32(reg a) {
        return _mm256_slli_epi32(a, k);
    }
    // Unpacks work within each 128-bit half; packs32 of the two halves
    // restores the order.
    static reg unpacklo32(reg a, reg b) { return _mm256_unpacklo_epi32(a, b); }
    // For a0..a7 and b0..b7, the low unpack gives a0 b0 a1 b1 | a4 b4 a5 b5 and this one a2 b2 a3
    // b3 | a6 b6 a7 b7.
    static reg unpackhi32(reg a, reg b) { return _mm256_unpackhi_epi32(a, b); }
    static reg unpacklo64(reg a, reg b) { return _mm256_unpacklo_epi64(a, b); }
    static reg unpackhi64(reg a, reg b) { return _mm256_unpackhi_epi64(a, b); }
    // Four ChromaPairs of the column run at a in the lower half, of the run
    // four columns (runs of h) further in the upper (a block is eight wide),
    // and back.
    static reg load_columns(const ChromaPair* a, ptrdiff_t h) {
        // The offset counts ChromaPairs, not bytes: with h = 1080 the upper half comes from 4320
        // pairs further on. The cast leaves the upper half undefined until the insert fills it.
        return _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 4 * h)), 1);
    }
    static void store_columns(ChromaPair* a, ptrdiff_t h, reg v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a), _mm256_castsi256_si128(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a + 4 * h), _mm256_extracti128_si256(v, 1));
    }
    static reg unpacklo16(reg a, reg b) { return _mm256_unpacklo_epi16(a, b); }
    static reg unpackhi16(reg a, reg b) { return _mm256_unpackhi_epi16(a, b); }
    // Multiplies signed 16-bit lanes and adds neighbouring products into one 32-bit lane: (3, 5)
    // with (2, 4) gives 6 + 20 = 26. After unpacking two inputs together, that is a weighted sum
    // of the two.
    static reg madd(reg a, reg b) { return _mm256_madd_epi16(a, b); }
    // Saturates to the 16-bit range: 40000 becomes 32767 instead of wrapping to a negative sample.
    static reg packs32(reg a, reg b) { return _mm256_packs_epi32(a, b); }
    static reg max16(reg a, reg b) { return _mm256_max_epi16(a, b); }
    static reg min16(reg a, reg b) { return _mm256_min_epi16(a, b); }
    // Folds the 16 lanes into one with op (max or min).
    template <class Op>
    static int fold16(reg v, Op op) {
        // Halves the candidates each time: 16 lanes, 8, 4, 2, 1. The byte shifts bring zeros into
        // the upper lanes, but lane 0 meets only real lanes, so the maximum of all-negative input
        // stays negative.
        __m128i x = op(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        x = op(x, _mm_srli_si128(x, 8));
        x = op(x, _mm_srli_si128(x, 4));
        x = op(x, _mm_srli_si128(x, 2));
        // The 32-bit move also carries lane 1; the cast drops it and restores lane 0's sign.
        return static_cast<int16_t>(_mm_cvtsi128_si32(x));
    }
    static int hmax16(reg v) {
        return fold16(v, [](__m128i a, __m128i b) { return _mm_max_epi16(a, b); });
    }
    static int hmin16(reg v) {
        return fold16(v, [](__m128i a, __m128i b) { return _mm_min_epi16(a, b); });
    }
};

}  // namespace

#include "chroma/x86/vector_kernels.h"
#include "chroma/x86/avx2_pixels.h"

namespace {

// Eight pixels (48 bytes, three vectors) at a time with byte shuffles:
// the chroma of the even pixels, of the odd ones, and back.
inline __m128i load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void store128(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// Counts are in pixel pairs, and even and odd each receive two samples per pair. Returns how many
// pairs were done, a multiple of four; up to three at the end are left to the caller.
int split_pairs(const PIXEL_YC* px, int16_t* even, int16_t* odd, int count, sample_span* span) {
    const char* bytes = reinterpret_cast<const char*>(px);
    // An index of -1 yields a zero byte, so the three shuffled parts can be joined with OR. Pixels
    // are 6 bytes with chroma in bytes 2 to 5: pixel 2's chroma lies at bytes 14 to 17, so e0
    // takes its first half and e1 its second.
    const __m128i e0 = _mm_setr_epi8(2, 3, 4, 5, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i e1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 0, 1, 10, 11, 12, 13, -1, -1, -1, -1);
    const __m128i e2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 6, 7, 8, 9);
    const __m128i o0 = _mm_setr_epi8(8, 9, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i o1 = _mm_setr_epi8(-1, -1, -1, -1, 4, 5, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i o2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 12, 13, 14, 15);
    int t = 0;
    // The extremes start at zero, so the range handed to span includes zero: for samples from 100
    // to 200, lo stays 0.
    __m256i hi16 = _mm256_setzero_si256(), lo16 = hi16;
    // Strictly less, because split16 reads two bytes past its sixteen pixels. With count = 16 one
    // step runs here and the last eight pairs go to the loop below.
    for (; t + 8 < count; t += 8) {
        const pixels16 x = split16(px + 2 * t);
        store256(even + 2 * t, x.even);
        store256(odd + 2 * t, x.odd);
        hi16 = _mm256_max_epi16(hi16, _mm256_max_epi16(x.even, x.odd));
        lo16 = _mm256_min_epi16(lo16, _mm256_min_epi16(x.even, x.odd));
    }
    // Folds the halves together so that the next loop carries on the same running extremes.
    __m128i hi = _mm_max_epi16(_mm256_castsi256_si128(hi16), _mm256_extracti128_si256(hi16, 1));
    __m128i lo = _mm_min_epi16(_mm256_castsi256_si128(lo16), _mm256_extracti128_si256(lo16, 1));
    // Reads exactly the 48 bytes of its eight pixels, so it may run right up to the end.
    for (; t + 4 <= count; t += 4) {
        const char* b = bytes + 12 * t;
        const __m128i x0 = load128(b), x1 = load128(b + 16), x2 = load128(b + 32);
        const __m128i e =
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(x0, e0), _mm_shuffle_epi8(x1, e1)),
                         _mm_shuffle_epi8(x2, e2));
        const __m128i o =
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(x0, o0), _mm_shuffle_epi8(x1, o1)),
                         _mm_shuffle_epi8(x2, o2));
        store128(even + 2 * t, e);
        store128(odd + 2 * t, o);
        hi = _mm_max_epi16(hi, _mm_max_epi16(e, o));
        lo = _mm_min_epi16(lo, _mm_min_epi16(e, o));
    }
    // The lanes hold extremes per position, so sixteen values stand for all the samples split
    // here. If no step ran, span is left untouched.
    if (span && t > 0) {
        int16_t h[8], l[8];
        store128(h, hi);
        store128(l, lo);
        span->add(h, 8);
        span->add(l, 8);
    }
    return t;
}

// Eight pixels of dst: luma from src, the ChromaPairs of c (one per pixel
// pair) as chroma. src may be dst.
struct merge_masks {
    __m128i m0, m1, m2;
};

inline merge_masks make_merge_masks() {
    // Each pair is written twice, once per pixel. Pair 0 (bytes 0 to 3) goes to bytes 2 to 5 and 8
    // to 11; pair 1 starts at byte 14, so its first copy is cut between the first two masks.
    return {_mm_setr_epi8(-1, -1, 0, 1, 2, 3, -1, -1, 0, 1, 2, 3, -1, -1, 4, 5),
            _mm_setr_epi8(6, 7, -1, -1, 4, 5, 6, 7, -1, -1, 8, 9, 10, 11, -1, -1),
            _mm_setr_epi8(8, 9, 10, 11, -1, -1, 12, 13, 14, 15, -1, -1, 12, 13, 14, 15)};
}

inline void merge8(const merge_masks& m, __m128i c, const PIXEL_YC* src, PIXEL_YC* dst) {
    const char* s = reinterpret_cast<const char*>(src);
    char* d = reinterpret_cast<char*>(dst);
    const __m128i x0 = load128(s), x1 = load128(s + 16), x2 = load128(s + 32);
    // A set bit takes that 16-bit word from the chroma. 0xB6 leaves words 0, 3 and 6, the luma of
    // pixels 0 to 2; 0x6D leaves 1, 4 and 7, and 0xDB leaves 2 and 5.
    store128(d, _mm_blend_epi16(x0, _mm_shuffle_epi8(c, m.m0), 0xB6));
    store128(d + 16, _mm_blend_epi16(x1, _mm_shuffle_epi8(c, m.m1), 0x6D));
    store128(d + 32, _mm_blend_epi16(x2, _mm_shuffle_epi8(c, m.m2), 0xDB));
}

// Works in place as well, since each step loads its pixels before storing them. A count of 15 runs
// as 8 pairs, then 4, then 3 in the generic code.
void merge_pairs(const PIXEL_YC* src, PIXEL_YC* dst, const int16_t* out, int count) {
    const merge16_masks m16 = make_merge16_masks();
    int k = 0;
    for (; k + 8 <= count; k += 8) {
        const char* s = reinterpret_cast<const char*>(src + 2 * k);
        merge16(m16, load256(out + 2 * k), load256(s), load256(s + 32), load256(s + 64),
                dst + 2 * k);
    }
    const merge_masks m = make_merge_masks();
    for (; k + 4 <= count; k += 4) merge8(m, load128(out + 2 * k), src + 2 * k, dst + 2 * k);
    generic_merge_pairs(src + 2 * k, dst + 2 * k, out + 2 * k, count - k);
}

// Both rows get the same chroma, so it is spread once per step and blended twice. The last pairs,
// at most seven, go through merge_pairs in place.
void merge_pair_rows(PIXEL_YC* top, PIXEL_YC* bottom, const int16_t* out, int count) {
    const merge16_masks m = make_merge16_masks();
    int k = 0;
    for (; k + 8 <= count; k += 8) {
        const spread16 s = spread_chroma16(m, load256(out + 2 * k));
        blend16_in_place(m, s, top + 2 * k);
        blend16_in_place(m, s, bottom + 2 * k);
    }
    merge_pairs(top + 2 * k, top + 2 * k, out + 2 * k, count - k);
    merge_pairs(bottom + 2 * k, bottom + 2 * k, out + 2 * k, count - k);
}

// Sixteen pixels of dst a step, then eight: luma from src, chroma the next
// ChromaPairs of c. Each 16 bytes of pixels takes its chroma from the 16
// bytes of c that start where its first chroma does (a 64-bit permute
// lines them up), one byte shuffle, and a blend with the luma.
void put_pixel_chroma(const PIXEL_YC* src, PIXEL_YC* dst, const int16_t* c, int count) {
    // One ChromaPair per pixel here, so none is repeated. Pixel 2's chroma is split at byte 16: m0
    // takes bytes 8 and 9 of a load starting at pair 0, m1 bytes 2 and 3 of one starting at pair
    // 2.
    const __m128i m0 = _mm_setr_epi8(-1, -1, 0, 1, 2, 3, -1, -1, 4, 5, 6, 7, -1, -1, 8, 9);
    const __m128i m1 = _mm_setr_epi8(2, 3, -1, -1, 4, 5, 6, 7, -1, -1, 8, 9, 10, 11, -1, -1);
    const __m128i m2 = _mm_setr_epi8(4, 5, 6, 7, -1, -1, 8, 9, 10, 11, -1, -1, 12, 13, 14, 15);
    const merge16_masks words = make_merge16_masks();
    // Byte shuffles stay within 128-bit halves, so the six 16-byte blocks of a step take m0, m1,
    // m2 twice over, paired in the same order as the blend masks.
    const __m256i s0 = _mm256_setr_m128i(m0, m1), s1 = _mm256_setr_m128i(m2, m0),
                  s2 = _mm256_setr_m128i(m1, m2);
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m256i c0 = load256(c + 2 * x), c1 = load256(c + 2 * x + 16);
        // A quad is two ChromaPairs, so a holds pairs 0 to 3 and 2 to 5, the runs that m0 and m1
        // expect.
        const __m256i a = _mm256_permute4x64_epi64(c0, 0x94);  // quads 0 1 1 2
        // The upper half of c0 and the lower half of c1: pairs 4 to 7 for m2, then 8 to 11 for m0.
        const __m256i b = _mm256_permute2x128_si256(c0, c1, 0x21);
        const __m256i d = _mm256_permute4x64_epi64(c1, 0xE9);  // quads 1 2 2 3
        const char* sp = reinterpret_cast<const char*>(src + x);
        char* dp = reinterpret_cast<char*>(dst + x);
        const __m256i x0 = load256(sp), x1 = load256(sp + 32), x2 = load256(sp + 64);
        store256(dp, _mm256_blendv_epi8(x0, _mm256_shuffle_epi8(a, s0), words.words[0]));
        store256(dp + 32, _mm256_blendv_epi8(x1, _mm256_shuffle_epi8(b, s1), words.words[1]));
        store256(dp + 64, _mm256_blendv_epi8(x2, _mm256_shuffle_epi8(d, s2), words.words[2]));
    }
    for (; x + 8 <= count; x += 8) {
        const __m128i lo = load128(c + 2 * x), hi = load128(c + 2 * x + 8);
        // Pairs 2 to 5, straddling the two loads, as m1 expects.
        const __m128i mid = _mm_alignr_epi8(hi, lo, 8);
        const char* sp = reinterpret_cast<const char*>(src + x);
        char* dp = reinterpret_cast<char*>(dst + x);
        const __m128i x0 = load128(sp), x1 = load128(sp + 16), x2 = load128(sp + 32);
        store128(dp, _mm_blend_epi16(x0, _mm_shuffle_epi8(lo, m0), 0xB6));
        store128(dp + 16, _mm_blend_epi16(x1, _mm_shuffle_epi8(mid, m1), 0x6D));
        store128(dp + 32, _mm_blend_epi16(x2, _mm_shuffle_epi8(hi, m2), 0xDB));
    }
    generic_put_pixel_chroma(src + x, dst + x, c + 2 * x, count - x);
}

// Sixteen pixels a step, as split16 without the odd pixels. Reads two bytes
// past the 96, so the pixel after the sixteen must be there: t + 8 < count.
void gather_even(const PIXEL_YC* px, int16_t* g, int count) {
    const __m256i order = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
    int t = 0;
    for (; t + 8 < count; t += 8) {
        const char* b = reinterpret_cast<const char*>(px + 2 * t);
        const __m256i y0 = load256(b + 2), y1 = load256(b + 34), y2 = load256(b + 66);
        // Counting 32-bit words from byte 2, the wanted ones are 0, 3, 6 and so on to 21. The
        // blends leave them as 0, 9, 18, 3, 12, 21, 6, 15, and order sorts them.
        const __m256i e = _mm256_blend_epi32(_mm256_blend_epi32(y0, y1, 0x92), y2, 0x24);
        store256(g + 2 * t, _mm256_permutevar8x32_epi32(e, order));
    }
    generic_gather_even(px + 2 * t, g + 2 * t, count - t);
}

}  // namespace

// The direct assignments follow the two set calls, so these entries hold whatever those calls put
// in k.
void init_avx2_chroma_kernels(chroma_kernels& k) {
    set_vector_entries(k);
    set_reconstruct_entries(k);
    k.box422 = avx2_box422;
    k.box420 = avx2_box420;
    // This kernel and the co-sited one switch to streaming stores once stride * h *
    // sizeof(PIXEL_YC) reaches 8 MiB: at 6 bytes a pixel, 2000 by 1000 streams and 1280 by 720
    // does not.
    k.lanczos422 = avx2_lanczos422;
    k.cosited422 = avx2_cosited422;
    k.triangle422 = avx2_triangle422;
    k.box420_left = avx2_box420_left;
    k.box420_topleft = avx2_box420_topleft;
}
