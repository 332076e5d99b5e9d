// The Lanczos sum of the vector kernels and the choice between its two
// paths. Every Lanczos kernel reduces to one operation on lanes of int16
// (the cb and cr of ChromaPairs side by side, both weighed alike):
//   out[j] = sum over l < 2N of coef[l] * (a_l[j] + b_l[j]),
// floored by 2^18. The vector path computes it in 32 bits with pmaddwd,
// two taps per pmaddwd. Weights over 32767 need more than one product; by
// the table's form (tap_form):
//   split, whole_tail: the first pair's weights are split as coef =
//     hi * 2^15 + lo, both int16, and the two partial sums joined once per
//     output (whole_tail: every later pair fits int16 as it is);
//   centre: the Lanczos tables, whose coef[0] is 2^17 - r with r and
//     coef[1] within int16: coef[0] * s0 = (s0 << 17) - r * s0, and the
//     shift comes from the unpacked pair itself (its low half is s0), so
//     the first pair costs one pmaddwd like the others. For N = 1 the
//     whole sum is 2^17 s0 + coef[1] (s1 - s0), which 16-bit lanes hold
//     exactly: floor(sum / 2^16) = 2 s0 + mulhi(s1 - s0, coef[1]);
//   centre_wide: the same where coef[1] is 2^15 + lo instead (N >= 3):
//     2^15 s1 comes from the pair u by shifts too, (u >> 16) << 15, and
//     the pmaddwd weighs s1 by lo.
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
constexpr int centre_shift = 17;

// The tap arithmetic goes inline into every kernel whatever its size: a
// call per pair of taps (or per output vector) costs more than the pair.
#define VELMORA_TAPS inline __attribute__((always_inline))
#define VELMORA_TAPS_LAMBDA __attribute__((always_inline))

// How the vector path weighs the first pair of taps (see above).
enum tap_form : int { tap_split, tap_whole_tail, tap_centre, tap_centre_wide, tap_form_count };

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
    // tap_centre: (-r, coef[1]) for the first pair, and coef[1] as int16
    // lanes for N = 1.
    int32_t centre[W / 2];
    int16_t tail16[W];
    int form;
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
    auto fits16 = [](int64_t c) { return c >= -32768 && c <= 32767; };
    bool whole_tail = true;
    for (int p = 0; p < n; ++p) {
        const int32_t c0 = coef[2 * p], c1 = coef[2 * p + 1];
        const bool whole = p > 0 && fits16(c0) && fits16(c1);
        if (p > 0 && !whole) whole_tail = false;
        const uint32_t h0 = whole ? 0u : static_cast<uint16_t>(c0 >> coef_split);
        const uint32_t h1 = whole ? 0u : static_cast<uint16_t>(c1 >> coef_split);
        const uint32_t l0 = whole ? static_cast<uint16_t>(c0) : static_cast<uint32_t>(c0) & 0x7fffu;
        const uint32_t l1 = whole ? static_cast<uint16_t>(c1) : static_cast<uint32_t>(c1) & 0x7fffu;
        for (int i = 0; i < W / 2; ++i) {
            cs.hi[p][i] = static_cast<int32_t>(h0 | h1 << 16);
            cs.lo[p][i] = static_cast<int32_t>(l0 | l1 << 16);
        }
    }
    // The centre form's 16-bit lanes hold the pair sums (|s| <= 2 * limit)
    // and, for N = 1, 2 s0, s1 - s0 and floor(sum / 2^16) too: the limit
    // keeps |sum| < 2^31.
    const int64_t r = (int64_t{1} << centre_shift) - coef[0];
    const bool centre = whole_tail && fits16(-r) && fits16(coef[1]) &&
                        (n > 1 ? cs.limit <= 16383 : r == coef[1] && cs.limit <= 8191);
    const int64_t wide_lo = int64_t{coef[1]} - (int64_t{1} << coef_split);
    const bool wide = !centre && whole_tail && fits16(-r) && wide_lo >= 0 && fits16(wide_lo);
    cs.form = centre       ? tap_centre
              : wide       ? tap_centre_wide
              : whole_tail ? tap_whole_tail
                           : tap_split;
    const uint32_t packed = static_cast<uint16_t>(static_cast<int16_t>(-r)) |
                            static_cast<uint32_t>(static_cast<uint16_t>(wide ? wide_lo : coef[1]))
                                << 16;
    for (int i = 0; i < W / 2; ++i) cs.centre[i] = static_cast<int32_t>(packed);
    for (int i = 0; i < W; ++i) cs.tail16[i] = static_cast<int16_t>(coef[1]);
}

// The co-sited weights w(d) of order n (cosited_table): coef holds them in
// the pair form the exact path reads, taps = n + 1 (tap 0 weighs the
// centre sample taken twice by w(0) / 2, which is whole since the weights
// sum to 2^18 and the others count twice; tap t weighs the two samples
// 2t - 1 away by w(2t - 1)). The vector path weighs the centre sample x and
// the pair sum s1 at distance 1 as (x << 17) + (s1 << 16) + r0 x + r1 s1
// with r0 = w(0) - 2^17 and r1 = w(1) - 2^16, both within int16, the shifts
// taken from the unpacked pair (x, s1) itself; lo[0] holds (r0, r1) and
// lo[p] for p >= 1 the whole pair (w(4p - 1), w(4p + 1)), 0 past the table.
// A table of another form would never take the vector path.
inline void make_cosited_set(coef_set& cs, const int32_t* w, int n) {
    auto fits16 = [](int64_t c) { return c >= -32768 && c <= 32767; };
    cs.taps = n + 1;
    int64_t abs_sum = 0;
    for (int t = 0; t <= n; ++t) {
        cs.coef[t] = t == 0 ? w[0] / 2 : w[2 * t - 1];
        abs_sum += cs.coef[t] < 0 ? -static_cast<int64_t>(cs.coef[t]) : cs.coef[t];
    }
    const int64_t limit = abs_sum > 0 ? 0x7fffffffLL / (2 * abs_sum) : 16383;
    cs.limit = static_cast<int>(limit < 16383 ? limit : 16383);
    const int64_t r0 = int64_t{w[0]} - (int64_t{1} << centre_shift);
    const int64_t r1 = int64_t{w[1]} - (int64_t{1} << (centre_shift - 1));
    bool whole = fits16(r0) && fits16(r1) && (w[0] & 1) == 0;
    auto weight = [&](int d) -> int64_t { return d <= 2 * n - 1 ? w[d] : 0; };
    for (int p = 0; 2 * p <= n; ++p) {
        const int64_t c0 = p == 0 ? r0 : weight(4 * p - 1);
        const int64_t c1 = p == 0 ? r1 : weight(4 * p + 1);
        whole = whole && fits16(c0) && fits16(c1);
        const uint32_t packed =
            static_cast<uint16_t>(static_cast<int16_t>(c0)) |
            static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(c1))) << 16;
        for (int i = 0; i < W / 2; ++i) {
            cs.lo[p][i] = static_cast<int32_t>(packed);
            cs.hi[p][i] = 0;
        }
    }
    if (!whole) cs.limit = -1;
    cs.form = tap_form_count;  // none of the centred forms
}

// The coefficient set of either siting.
template <bool Cosited>
inline void make_set(coef_set& cs, const int32_t* coef, int n) {
    if (Cosited)
        make_cosited_set(cs, coef, n);
    else
        make_coef_set(cs, coef, n);
}

// The co-sited sum of the vector path from its taps: tap(0) the centre
// samples, tap(t) for t = 1 .. n the pair sums at distance 2t - 1.
template <int n, class Tap>
VELMORA_TAPS typename V::reg cosited_sum(const coef_set& cs, Tap tap) {
    const typename V::reg s1 = tap(1), x = tap(0);
    const typename V::reg u0 = V::unpacklo16(x, s1), u1 = V::unpackhi16(x, s1);
    const typename V::reg c = V::load32(cs.lo[0]);
    const typename V::reg high = V::set1_32(-65536);
    typename V::reg l0 =
        V::add32(V::add32(V::madd(u0, c), V::template slli32<centre_shift>(u0)), V::and_(u0, high));
    typename V::reg l1 =
        V::add32(V::add32(V::madd(u1, c), V::template slli32<centre_shift>(u1)), V::and_(u1, high));
    for (int p = 1; 2 * p <= n; ++p) {
        const typename V::reg a = tap(2 * p);
        const typename V::reg b = 2 * p + 1 <= n ? tap(2 * p + 1) : V::zero();
        const typename V::reg cp = V::load32(cs.lo[p]);
        l0 = V::add32(l0, V::madd(V::unpacklo16(a, b), cp));
        l1 = V::add32(l1, V::madd(V::unpackhi16(a, b), cp));
    }
    return V::packs32(V::template srai32<lanczos_shift>(l0), V::template srai32<lanczos_shift>(l1));
}

// The pair-form tap rows of the exact path from a co-sited layout: the
// centre at c, the samples at distance 2t - 1 at left(t) and right(t).
template <class Left, class Right>
inline void cosited_taps(const int16_t* c, int n, Left left, Right right, const int16_t** a,
                         const int16_t** b) {
    a[0] = b[0] = c;
    for (int t = 1; t <= n; ++t) {
        a[t] = left(t);
        b[t] = right(t);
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
VELMORA_TAPS void add_taps(sums& s, typename V::reg s0, typename V::reg s1, const coef_set& cs,
                           int p) {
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
VELMORA_TAPS void add_whole_taps(sums& s, typename V::reg s0, typename V::reg s1,
                                 const coef_set& cs, int p) {
    const typename V::reg c = V::load32(cs.lo[p]);
    s.l0 = V::add32(s.l0, V::madd(V::unpacklo16(s0, s1), c));
    s.l1 = V::add32(s.l1, V::madd(V::unpackhi16(s0, s1), c));
}

// The first pair in the centre form: (s0 << 17) + (-r, coef[1]) . (s0, s1).
VELMORA_TAPS void add_centre_taps(sums& s, typename V::reg s0, typename V::reg s1,
                                  const coef_set& cs) {
    const typename V::reg u0 = V::unpacklo16(s0, s1);
    const typename V::reg u1 = V::unpackhi16(s0, s1);
    const typename V::reg c = V::load32(cs.centre);
    s.l0 = V::add32(s.l0, V::add32(V::madd(u0, c), V::template slli32<centre_shift>(u0)));
    s.l1 = V::add32(s.l1, V::add32(V::madd(u1, c), V::template slli32<centre_shift>(u1)));
}

// The same where coef[1] is 2^15 + lo: (s0 << 17) + (s1 << 15) + (-r, lo)
// . (s0, s1), with s1 << 15 shifted out of the pair too.
VELMORA_TAPS void add_centre_wide_taps(sums& s, typename V::reg s0, typename V::reg s1,
                                       const coef_set& cs) {
    const typename V::reg u0 = V::unpacklo16(s0, s1);
    const typename V::reg u1 = V::unpackhi16(s0, s1);
    const typename V::reg c = V::load32(cs.centre);
    auto shifted = [](typename V::reg u) {
        return V::add32(V::template slli32<centre_shift>(u),
                        V::template slli32<coef_split>(V::template srai32<16>(u)));
    };
    s.l0 = V::add32(s.l0, V::add32(V::madd(u0, c), shifted(u0)));
    s.l1 = V::add32(s.l1, V::add32(V::madd(u1, c), shifted(u1)));
}

// Taps 2p and 2p + 1 by the pair's kind.
template <int form>
VELMORA_TAPS void add_pair(sums& s, typename V::reg s0, typename V::reg s1, const coef_set& cs,
                           int p) {
    if (form == tap_centre && p == 0)
        add_centre_taps(s, s0, s1, cs);
    else if (form == tap_centre_wide && p == 0)
        add_centre_wide_taps(s, s0, s1, cs);
    else if (form != tap_split && p > 0)
        add_whole_taps(s, s0, s1, cs, p);
    else
        add_taps(s, s0, s1, cs, p);
}

template <int form>
VELMORA_TAPS typename V::reg finish(const sums& s) {
    if (form == tap_centre || form == tap_centre_wide)
        return V::packs32(V::template srai32<lanczos_shift>(s.l0),
                          V::template srai32<lanczos_shift>(s.l1));
    const typename V::reg r0 =
        V::template srai32<lanczos_shift>(V::add32(V::template slli32<coef_split>(s.h0), s.l0));
    const typename V::reg r1 =
        V::template srai32<lanczos_shift>(V::add32(V::template slli32<coef_split>(s.h1), s.l1));
    return V::packs32(r0, r1);
}

// f(p) for each pair of taps p < n. Up to N = 2 written out: rolled, the
// loop branches and reloads its tap pointers per pair, more work than the
// pair itself. Longer loops measured no faster (or slower) unrolled.
template <int n, class F>
VELMORA_TAPS void for_each_pair(F f) {
    if constexpr (n <= 2) {
        f(0);
        if constexpr (n == 2) f(1);
    } else {
        for (int p = 0; p < n; ++p) f(p);
    }
}

// The whole sum of N = 1 in the centre form, from its two pair sums.
VELMORA_TAPS typename V::reg centre_one(typename V::reg s0, typename V::reg s1,
                                        const coef_set& cs) {
    const typename V::reg m = V::mulhi16(V::sub16(s1, s0), V::load(cs.tail16));
    return V::template srai16<lanczos_shift - 16>(V::add16(V::add16(s0, s0), m));
}

// The exact path: `rows` output rows of `lanes` lanes; row i reads
// a_l + i * in_step and b_l + i * in_step and writes out + i * out_step.
inline void exact_block(const int16_t* const* a, const int16_t* const* b, const coef_set& cs,
                        ptrdiff_t in_step, int16_t* out, ptrdiff_t out_step, int rows, int lanes) {
    for (int i = 0; i < rows; ++i) exact_lanes(a, b, cs, i * in_step, out + i * out_step, 0, lanes);
}

// Indexed by N: the tap loops unrolled for each order, of one form.
#define VELMORA_BY_ORDER(f, form)                                                        \
    {                                                                                    \
        nullptr, f<1, form>, f<2, form>, f<3, form>, f<4, form>, f<5, form>, f<6, form>, \
            f<7, form>, f<8, form>                                                       \
    }
// Indexed by N, for the co-sited kernels.
#define VELMORA_COSITED_BY_ORDER(f) \
    { nullptr, f<1>, f<2>, f<3>, f<4>, f<5>, f<6>, f<7>, f<8> }
// Indexed by form and N.
#define VELMORA_BY_FORM(f)                                                        \
    {                                                                             \
        VELMORA_BY_ORDER(f, tap_split), VELMORA_BY_ORDER(f, tap_whole_tail),      \
            VELMORA_BY_ORDER(f, tap_centre), VELMORA_BY_ORDER(f, tap_centre_wide) \
    }

}  // namespace
