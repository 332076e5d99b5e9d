// The Lanczos sum of the vector kernels and the choice between its two
// paths. Every Lanczos kernel reduces to one operation on lanes of int16
// (the cb and cr of ChromaPairs side by side, both weighed alike):
//   out[j] = sum over l < 2N of coef[l] * (a_l[j] + b_l[j]),
// floored by 2^18. The vector path computes it in 32 bits with pmaddwd,
// two taps per pmaddwd: the first pair's weights (over 32767) are split as
// coef = hi * 2^15 + lo, both int16, and the two partial sums joined once
// per output; the other weights fit int16 as they are.
// Products and sums wrap modulo 2^32, so the result is exact whenever the
// true sum fits 32 bits; that is checked per chunk from the largest |sample|
// the chunk reads (2 * max * sum |coef| < 2^31, and pair sums fit int16).
// Chunks that fail the check take the exact 64-bit path, which saturates
// like the portable kernels.
#pragma once

#include "chroma/x86/vector_ops.h"

namespace {

constexpr int max_taps = 2 * lanczos_max_n;
constexpr int coef_split = 15;

// floor(acc / 2^18) saturated to int16, as the portable kernels store it.
inline int16_t finish_exact(int64_t acc) {
    const int64_t v = acc >> lanczos_shift;
    return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

struct coef_set {
    int taps;
    int limit;  // largest max |sample| for which the vector path is exact
    int32_t coef[max_taps];
    // For taps (2p, 2p + 1): the int16 pair (hi or lo of coef[2p], of
    // coef[2p + 1]) repeated across a vector. Where both weights fit int16
    // (every pair but the first, for the Lanczos weights) lo holds them
    // whole, hi is zero and one pmaddwd per half does.
    int32_t hi[lanczos_max_n][W / 2];
    int32_t lo[lanczos_max_n][W / 2];
    bool whole_tail;  // every pair after the first is held whole
};

inline void make_coef_set(coef_set& cs, const int32_t* coef, int n) {
    cs.taps = 2 * n;
    int64_t abs_sum = 0;
    for (int l = 0; l < cs.taps; ++l) {
        cs.coef[l] = coef[l];
        abs_sum += coef[l] < 0 ? -static_cast<int64_t>(coef[l]) : coef[l];
    }
    const int64_t limit = abs_sum > 0 ? 0x7fffffffLL / (2 * abs_sum) : 16383;
    cs.limit = static_cast<int>(limit < 16383 ? limit : 16383);
    cs.whole_tail = true;
    for (int p = 0; p < n; ++p) {
        const int32_t c0 = coef[2 * p], c1 = coef[2 * p + 1];
        const bool whole = p > 0 && c0 >= -32768 && c0 <= 32767 && c1 >= -32768 && c1 <= 32767;
        if (p > 0 && !whole) cs.whole_tail = false;
        const uint32_t h0 = whole ? 0u : static_cast<uint16_t>(c0 >> coef_split);
        const uint32_t h1 = whole ? 0u : static_cast<uint16_t>(c1 >> coef_split);
        const uint32_t l0 = whole ? static_cast<uint16_t>(c0) : static_cast<uint32_t>(c0) & 0x7fffu;
        const uint32_t l1 = whole ? static_cast<uint16_t>(c1) : static_cast<uint32_t>(c1) & 0x7fffu;
        for (int i = 0; i < W / 2; ++i) {
            cs.hi[p][i] = static_cast<int32_t>(h0 | h1 << 16);
            cs.lo[p][i] = static_cast<int32_t>(l0 | l1 << 16);
        }
    }
}

// Lanes [j0, j1) of one output row, exactly (64-bit sums).
inline void exact_lanes(const int16_t* const* a, const int16_t* const* b, const coef_set& cs,
                        ptrdiff_t off, int16_t* out, int j0, int j1) {
    for (int j = j0; j < j1; ++j) {
        int64_t s = 0;
        for (int l = 0; l < cs.taps; ++l)
            s += static_cast<int64_t>(cs.coef[l]) * (a[l][off + j] + b[l][off + j]);
        out[j] = finish_exact(s);
    }
}

// The vector path: 32-bit sums of the split weights, two taps per pmaddwd.
struct sums {
    typename V::reg h0, h1, l0, l1;
};

inline sums no_sums() { return {V::zero(), V::zero(), V::zero(), V::zero()}; }

// Taps 2p and 2p + 1, given their pair sums s0 and s1.
inline void add_taps(sums& s, typename V::reg s0, typename V::reg s1, const coef_set& cs, int p) {
    const typename V::reg u0 = V::unpacklo16(s0, s1);
    const typename V::reg u1 = V::unpackhi16(s0, s1);
    const typename V::reg ch = V::load32(cs.hi[p]);
    const typename V::reg cl = V::load32(cs.lo[p]);
    s.h0 = V::add32(s.h0, V::madd(u0, ch));
    s.h1 = V::add32(s.h1, V::madd(u1, ch));
    s.l0 = V::add32(s.l0, V::madd(u0, cl));
    s.l1 = V::add32(s.l1, V::madd(u1, cl));
}

// The same for a pair held whole.
inline void add_whole_taps(sums& s, typename V::reg s0, typename V::reg s1, const coef_set& cs,
                           int p) {
    const typename V::reg c = V::load32(cs.lo[p]);
    s.l0 = V::add32(s.l0, V::madd(V::unpacklo16(s0, s1), c));
    s.l1 = V::add32(s.l1, V::madd(V::unpackhi16(s0, s1), c));
}

// Taps 2p and 2p + 1 by the pair's kind.
template <bool whole_tail>
inline void add_pair(sums& s, typename V::reg s0, typename V::reg s1, const coef_set& cs, int p) {
    if (whole_tail && p > 0)
        add_whole_taps(s, s0, s1, cs, p);
    else
        add_taps(s, s0, s1, cs, p);
}

inline typename V::reg finish(const sums& s) {
    const typename V::reg r0 =
        V::template srai32<lanczos_shift>(V::add32(V::template slli32<coef_split>(s.h0), s.l0));
    const typename V::reg r1 =
        V::template srai32<lanczos_shift>(V::add32(V::template slli32<coef_split>(s.h1), s.l1));
    return V::packs32(r0, r1);
}

// The exact path: `rows` output rows of `lanes` lanes; row i reads
// a_l + i * in_step and b_l + i * in_step and writes out + i * out_step.
inline void exact_block(const int16_t* const* a, const int16_t* const* b, const coef_set& cs,
                        ptrdiff_t in_step, int16_t* out, ptrdiff_t out_step, int rows, int lanes) {
    for (int i = 0; i < rows; ++i) exact_lanes(a, b, cs, i * in_step, out + i * out_step, 0, lanes);
}

// Indexed by whole_tail and N: the tap loops unrolled for each order.
#define VELMORA_BY_ORDER(f, whole)                                                             \
    {                                                                                          \
        nullptr, f<1, whole>, f<2, whole>, f<3, whole>, f<4, whole>, f<5, whole>, f<6, whole>, \
            f<7, whole>, f<8, whole>                                                           \
    }

}  // namespace
