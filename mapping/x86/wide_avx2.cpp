// The full-precision rows (wide_rows.h) built for AVX2 with F16C (this file
// alone has -mavx2 -mf16c, never FMA: every product and sum is rounded on
// its own, in the portable order, so the results are the portable rows'
// bits). Eight pixels go through the float math at a time, in pixel order;
// the few pixels past the last whole step go to the portable rows. Both
// ways the integer steps are exact, so saturating packs stand in for the
// portable clamps; the way back leaves eight pixels unstored where none of
// them changes.
#include <cpuid.h>
#include <immintrin.h>

#include "mapping/row_kernels.h"
#include "mapping/wide_rows.h"
#include "mapping/x86/pixels_avx2.h"

namespace velmora_map {

namespace {

// Eight pixels (r, g, b, a) as channels of eight samples each, in pixel
// order: r and b in the low and high 128-bit lanes of one vector, g and a
// of the other. Within each lane the samples are first grouped in pairs by
// channel, the lanes' pairs then gathered across the vector.
struct channels {
    __m256i rb, ga;
};

inline __m256i group_pairs() {
    return _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3,
                            10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
}

inline channels split(const uint16_t* px) {
    const __m256i pairs = group_pairs(), order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const auto* p = reinterpret_cast<const __m256i*>(px);
    const __m256i x0 =
        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(_mm256_loadu_si256(p), pairs), order);
    const __m256i x1 =
        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(_mm256_loadu_si256(p + 1), pairs), order);
    return channels{_mm256_unpacklo_epi64(x0, x1), _mm256_unpackhi_epi64(x0, x1)};
}

// split() undone: pixels 0 … 3 and 4 … 7.
inline void merge(const channels& c, __m256i (&px)[2]) {
    const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i samples = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,
                                             0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
    px[0] = _mm256_shuffle_epi8(
        _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi64(c.rb, c.ga), order), samples);
    px[1] = _mm256_shuffle_epi8(
        _mm256_permutevar8x32_epi32(_mm256_unpackhi_epi64(c.rb, c.ga), order), samples);
}

// Eight samples as floats: half values, or codes.
template <wide_format F>
inline __m256 to_floats(__m128i s) {
    if (F == wide_format::hf64) return _mm256_cvtph_ps(s);
    return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(s));
}

inline __m128i low(__m256i v) { return _mm256_castsi256_si128(v); }
inline __m128i high(__m256i v) { return _mm256_extracti128_si256(v, 1); }

// The pixels that count(): every channel finite, alpha within 0 … 1. `any`
// is a value that is finite exactly when r, g and b all are.
inline __m256 counting(__m256 any, __m256 a) {
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 inf = _mm256_castsi256_ps(_mm256_set1_epi32(0x7f800000));
    const __m256 finite = _mm256_cmp_ps(_mm256_and_ps(any, magnitude), inf, _CMP_LT_OQ);
    return _mm256_and_ps(_mm256_and_ps(finite, _mm256_cmp_ps(a, _mm256_setzero_ps(), _CMP_GE_OQ)),
                         _mm256_cmp_ps(a, _mm256_set1_ps(1.0f), _CMP_LE_OQ));
}

// The pixels that do not count(), from their half floats: a channel whose
// exponent is all ones (infinity, NaN), or an alpha above 1.0 (0x3c00) or
// below zero (the sign set, but for −0). One 16-bit lane a pixel, pixels
// 0 … 7 in both halves.
inline __m256i not_counting(const channels& c) {
    const __m256i exponent = _mm256_set1_epi16(0x7c00);
    const __m256i rb = _mm256_cmpeq_epi16(_mm256_and_si256(c.rb, exponent), exponent);
    // g: its magnitude at least 0x7c00; alpha: at least 0x3c01 as unsigned,
    // unless it is 0x8000.
    const __m256i magnitude = _mm256_setr_epi16(0x7fff, 0x7fff, 0x7fff, 0x7fff, 0x7fff, 0x7fff,
                                                0x7fff, 0x7fff, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i least =
        _mm256_setr_epi16(0x7c00, 0x7c00, 0x7c00, 0x7c00, 0x7c00, 0x7c00, 0x7c00, 0x7c00, 0x3c01,
                          0x3c01, 0x3c01, 0x3c01, 0x3c01, 0x3c01, 0x3c01, 0x3c01);
    const __m256i except = _mm256_setr_epi16(0, 0, 0, 0, 0, 0, 0, 0, -32768, -32768, -32768, -32768,
                                             -32768, -32768, -32768, -32768);
    const __m256i x = _mm256_and_si256(c.ga, magnitude);
    const __m256i ga = _mm256_andnot_si256(_mm256_cmpeq_epi16(c.ga, except),
                                           _mm256_cmpeq_epi16(_mm256_max_epu16(x, least), x));
    const __m256i any = _mm256_or_si256(rb, ga);  // r or g | b or alpha
    return _mm256_or_si256(any, _mm256_permute2x128_si256(any, any, 0x01));
}

// wide_matrix, one constant a vector.
struct matrix8 {
    __m256 yr, yg, yb, br, bg, bb, rr, rg, rb, dr, dgr, dgb, db;
    explicit matrix8(const wide_matrix& k)
        : yr(_mm256_set1_ps(k.yr)), yg(_mm256_set1_ps(k.yg)), yb(_mm256_set1_ps(k.yb)),
          br(_mm256_set1_ps(k.br)), bg(_mm256_set1_ps(k.bg)), bb(_mm256_set1_ps(k.bb)),
          rr(_mm256_set1_ps(k.rr)), rg(_mm256_set1_ps(k.rg)), rb(_mm256_set1_ps(k.rb)),
          dr(_mm256_set1_ps(k.dr)), dgr(_mm256_set1_ps(k.dgr)), dgb(_mm256_set1_ps(k.dgb)),
          db(_mm256_set1_ps(k.db)) {}
};

// wr·r + wg·g + wb·b, rounded as the portable expression is.
inline __m256 dot(__m256 r, __m256 g, __m256 b, __m256 wr, __m256 wg, __m256 wb) {
    return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(r, wr), _mm256_mul_ps(g, wg)),
                         _mm256_mul_ps(b, wb));
}

// host_unit() before its saturation: rounded to nearest even (the default
// rounding of the conversion). The values lie within ±2^28 (samples up to
// 65504, weights whose magnitudes sum to 4096), so the conversion is exact
// and the saturating pack to int16 afterwards gives what the clamp first
// would.
struct host8 {
    __m256i y, cb, cr;  // 32-bit lanes
};

template <wide_format F>
inline host8 forward8(const uint16_t* px, const matrix8& k) {
    const channels c = split(px);
    __m256 r = to_floats<F>(low(c.rb)), g = to_floats<F>(low(c.ga)), b = to_floats<F>(high(c.rb));
    if (F == wide_format::pa64) {
        const __m256 unit = _mm256_set1_ps(1.0f / 65535.0f);
        r = _mm256_mul_ps(r, unit), g = _mm256_mul_ps(g, unit), b = _mm256_mul_ps(b, unit);
    }
    const __m256 y = dot(r, g, b, k.yr, k.yg, k.yb), cb = dot(r, g, b, k.br, k.bg, k.bb),
                 cr = dot(r, g, b, k.rr, k.rg, k.rb);
    const host8 h{_mm256_cvtps_epi32(y), _mm256_cvtps_epi32(cb), _mm256_cvtps_epi32(cr)};
    if (F == wide_format::pa64) return h;
    // With every weight positive, y is finite exactly when r, g and b are. A
    // pixel that does not count gives zeros, as its channels set to zero do.
    const __m256i keep = _mm256_castps_si256(counting(y, to_floats<F>(high(c.ga))));
    return host8{_mm256_and_si256(h.y, keep), _mm256_and_si256(h.cb, keep),
                 _mm256_and_si256(h.cr, keep)};
}

template <wide_format F>
void wide_rows_avx2(const uint16_t* px, PIXEL_YC* out, int16_t* chroma, int count, rgb_matrix m) {
    const matrix8 k(wide_matrix_of(m, 1.0));
    __m256i to[3][3];
    to_masks(shuffles(), to);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const host8 a = forward8<F>(px + 4 * static_cast<ptrdiff_t>(i), k);
        const host8 b = forward8<F>(px + 4 * static_cast<ptrdiff_t>(i + 8), k);
        // Saturated to int16: [a 0 … 3, b 0 … 3 | a 4 … 7, b 4 … 7].
        const __m256i y = _mm256_packs_epi32(a.y, b.y), cb = _mm256_packs_epi32(a.cb, b.cb),
                      cr = _mm256_packs_epi32(a.cr, b.cr);
        auto* c = reinterpret_cast<__m256i*>(chroma + 2 * static_cast<ptrdiff_t>(i));
        _mm256_storeu_si256(c, _mm256_unpacklo_epi16(cb, cr));
        _mm256_storeu_si256(c + 1, _mm256_unpackhi_epi16(cb, cr));
        const __m256i planes[3] = {_mm256_permute4x64_epi64(y, 0xd8),
                                   _mm256_permute4x64_epi64(cb, 0xd8),
                                   _mm256_permute4x64_epi64(cr, 0xd8)};
        store_pixels(to, planes, out + i);
    }
    wide_rows<portable_halves>(px + 4 * static_cast<ptrdiff_t>(i), F, out + i,
                               chroma + 2 * static_cast<ptrdiff_t>(i), count - i, m);
}

// The filtered cb and cr of eight host pixels as 32-bit lanes, in pixel
// order. Four pixels span 24 bytes, so each lane takes its samples from two
// overlapping 16-byte loads (bytes 0 … 15 and 8 … 23 of its pixels), each
// sample into the high half of its lane, then shifted down with its sign.
struct chroma_masks {
    __m256i cb_first, cb_second, cr_first, cr_second;
    chroma_masks() {
        alignas(16) uint8_t b[4][16];
        for (int c = 0; c < 2; ++c)
            for (int j = 0; j < 4; ++j) {
                const int at = 6 * j + 2 + 2 * c;  // the sample's first byte in the lane's pixels
                for (int half = 0; half < 2; ++half) {
                    uint8_t* m = b[2 * c + half] + 4 * j;
                    const int from = at - 8 * half;
                    const bool here = half == 0 ? at + 1 < 16 : at + 1 >= 16;
                    m[0] = m[1] = 0x80;
                    m[2] = here ? static_cast<uint8_t>(from) : 0x80;
                    m[3] = here ? static_cast<uint8_t>(from + 1) : 0x80;
                }
            }
        cb_first = mask(b[0]), cb_second = mask(b[1]), cr_first = mask(b[2]),
        cr_second = mask(b[3]);
    }
};

inline void filtered_chroma(const chroma_masks& m, const PIXEL_YC* filtered, __m256i& cb,
                            __m256i& cr) {
    const auto* f = reinterpret_cast<const uint8_t*>(filtered);
    auto two = [&](int at) {
        return _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(f + at))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + 24 + at)), 1);
    };
    const __m256i first = two(0), second = two(8);
    cb = _mm256_srai_epi32(_mm256_or_si256(_mm256_shuffle_epi8(first, m.cb_first),
                                           _mm256_shuffle_epi8(second, m.cb_second)),
                           16);
    cr = _mm256_srai_epi32(_mm256_or_si256(_mm256_shuffle_epi8(first, m.cr_first),
                                           _mm256_shuffle_epi8(second, m.cr_second)),
                           16);
}

// Eight changed values back to samples: halves to nearest even, codes
// clamped and rounded to nearest even.
template <wide_format F>
inline channels to_samples(__m256 r, __m256 g, __m256 b, const channels& read) {
    if (F == wide_format::hf64) {
        const __m128i r16 = _mm256_cvtps_ph(r, _MM_FROUND_TO_NEAREST_INT);
        const __m128i g16 = _mm256_cvtps_ph(g, _MM_FROUND_TO_NEAREST_INT);
        const __m128i b16 = _mm256_cvtps_ph(b, _MM_FROUND_TO_NEAREST_INT);
        return channels{_mm256_inserti128_si256(_mm256_castsi128_si256(r16), b16, 1),
                        _mm256_blend_epi32(read.ga, _mm256_castsi128_si256(g16), 0x0f)};
    }
    // Within ±2^22, so converted exactly; the unsigned saturating pack then
    // clamps as the portable rows do before they round.
    auto codes = [](__m256 v) { return _mm256_cvtps_epi32(v); };
    const __m256i green = codes(g);
    return channels{
        _mm256_permute4x64_epi64(_mm256_packus_epi32(codes(r), codes(b)), 0xd8),
        _mm256_blend_epi32(
            read.ga, _mm256_permute4x64_epi64(_mm256_packus_epi32(green, green), 0xd8), 0x0f)};
}

template <wide_format F>
void wide_back_rows_avx2(uint16_t* px, const PIXEL_YC* filtered, const int16_t* chroma, int count,
                         rgb_matrix m) {
    const matrix8 k(wide_matrix_of(m, F == wide_format::hf64 ? 1.0f : 65535.0f));
    static const chroma_masks shuffle;
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256i cb, cr;
        filtered_chroma(shuffle, filtered + i, cb, cr);
        const __m256i unfiltered = _mm256_loadu_si256(
            reinterpret_cast<const __m256i*>(chroma + 2 * static_cast<ptrdiff_t>(i)));
        const __m256i dcb =
            _mm256_sub_epi32(cb, _mm256_srai_epi32(_mm256_slli_epi32(unfiltered, 16), 16));
        const __m256i dcr = _mm256_sub_epi32(cr, _mm256_srai_epi32(unfiltered, 16));
        // Kept as read: one 16-bit lane a pixel, pixels 0 … 7 in both halves,
        // as the channels lie.
        const __m256i unchanged =
            _mm256_cmpeq_epi32(_mm256_or_si256(dcb, dcr), _mm256_setzero_si256());
        __m256i keep = _mm256_permute4x64_epi64(_mm256_packs_epi32(unchanged, unchanged), 0xd8);
        uint16_t* p = px + 4 * static_cast<ptrdiff_t>(i);
        const channels read = split(p);
        if (F == wide_format::hf64) keep = _mm256_or_si256(keep, not_counting(read));
        if (_mm256_movemask_epi8(keep) == -1) continue;  // nothing to write
        const __m256 r = to_floats<F>(low(read.rb)), g = to_floats<F>(low(read.ga)),
                     b = to_floats<F>(high(read.rb));
        const __m256 fcb = _mm256_cvtepi32_ps(dcb), fcr = _mm256_cvtepi32_ps(dcr);
        const __m256 r2 = _mm256_add_ps(r, _mm256_mul_ps(fcr, k.dr));
        const __m256 g2 =
            _mm256_add_ps(g, _mm256_add_ps(_mm256_mul_ps(fcr, k.dgr), _mm256_mul_ps(fcb, k.dgb)));
        const __m256 b2 = _mm256_add_ps(b, _mm256_mul_ps(fcb, k.db));
        const channels changed = to_samples<F>(r2, g2, b2, read);
        __m256i written[2];
        merge(channels{_mm256_blendv_epi8(changed.rb, read.rb, keep),
                       _mm256_blendv_epi8(changed.ga, read.ga, keep)},
              written);
        auto* q = reinterpret_cast<__m256i*>(p);
        _mm256_storeu_si256(q, written[0]);
        _mm256_storeu_si256(q + 1, written[1]);
    }
    wide_back_rows<portable_halves>(px + 4 * static_cast<ptrdiff_t>(i), F, filtered + i,
                                    chroma + 2 * static_cast<ptrdiff_t>(i), count - i, m);
}

void wide_to_host_avx2(const uint16_t* px, wide_format f, PIXEL_YC* out, int16_t* chroma, int count,
                       rgb_matrix m) {
    if (f == wide_format::hf64)
        wide_rows_avx2<wide_format::hf64>(px, out, chroma, count, m);
    else
        wide_rows_avx2<wide_format::pa64>(px, out, chroma, count, m);
}

void wide_from_host_avx2(uint16_t* px, wide_format f, const PIXEL_YC* filtered,
                         const int16_t* chroma, int count, rgb_matrix m) {
    if (f == wide_format::hf64)
        wide_back_rows_avx2<wide_format::hf64>(px, filtered, chroma, count, m);
    else
        wide_back_rows_avx2<wide_format::pa64>(px, filtered, chroma, count, m);
}

}  // namespace

// The AVX2 set takes these rows only where the CPU has F16C too.
void use_wide_avx2(row_kernels& k) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_F16C)) return;
    k.wide_to_host = wide_to_host_avx2;
    k.wide_from_host = wide_from_host_avx2;
}

}  // namespace velmora_map
