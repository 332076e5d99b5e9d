// Per-kernel check: every entry of every kernel table this CPU runs is run
// against the portable entry on random sizes, strides, slices, orders and
// contents (extreme samples included), in buffers with guard zones on all
// four sides. Outside what the entry may write (chroma/kernels.h) every
// sample must be untouched; inside, it must equal the portable result.
//
//   velmora_checkasm [--seed=N] [--trials=N] [--bench]
//
// Without --seed the seed comes from the clock; it is printed first and
// with every failure. --bench then times each entry at 1920 x 1080 against
// the portable one.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "chroma/fused420.h"
#include "chroma/kernels.h"

namespace {

using box_fn = void (*)(const chroma_frame&, int, int);
using lanczos_fn = void (*)(const chroma_frame&, int, int, const int32_t*, int);
// The reconstruction entries, each through a call that picks its settings
// from a variant number, and the entry's address in a table.
struct recon_entry {
    void (*call)(const chroma_kernels& k, const chroma_frame& f, int s0, int s1, int variant);
    const void* (*address)(const chroma_kernels& k);
    int variants;
    const char* (*variant_name)(int variant);
};

// One entry of the table and what it may write.
enum class writes {
    edit_rows,
    temp_rows,
    intermediate,
    edit_rows_and_seams,
    recon_intermediate,
    recon_groups
};
struct entry {
    const char* name;
    box_fn chroma_kernels::*box;          // or
    lanczos_fn chroma_kernels::*lanczos;  // one of the two, or neither for recon
    bool row_pairs;                       // its slice counts row pairs
    writes what;
    bool reads_intermediate;
    bool cosited = false;      // takes the co-sited weights (orders 0 .. 8)
    bool reads_seams = false;  // reads the whole scratch frame (seam rows, an intermediate)
    const recon_entry* recon = nullptr;
    bool even_rows = false;  // its slice counts the rows of the row pairs
};

const char* sited_name(int v) { return v ? "co-sited" : "centred"; }
const char* sited420_name(int v) {
    static const char* const names[] = {"centred", "left", "centred rows, co-sited columns",
                                        "top-left"};
    return names[v & 3];
}
const int16_t* recon_weights(int v) { return v ? recon_lanczos3_cosited : recon_lanczos3_centred; }

const recon_entry recon_bilinear422 = {
    [](const chroma_kernels& k, const chroma_frame& f, int s0, int s1, int v) {
        k.recon_bilinear422(f, s0, s1, v != 0);
    },
    [](const chroma_kernels& k) { return reinterpret_cast<const void*>(k.recon_bilinear422); }, 2,
    sited_name};
const recon_entry recon_bilinear420 = {
    [](const chroma_kernels& k, const chroma_frame& f, int s0, int s1, int v) {
        k.recon_bilinear420(f, s0, s1, (v & 1) != 0, (v & 2) != 0);
    },
    [](const chroma_kernels& k) { return reinterpret_cast<const void*>(k.recon_bilinear420); }, 4,
    sited420_name};
const recon_entry recon_gather420 = {
    [](const chroma_kernels& k, const chroma_frame& f, int s0, int s1, int) {
        k.recon_gather420(f, s0, s1);
    },
    [](const chroma_kernels& k) { return reinterpret_cast<const void*>(k.recon_gather420); }, 1,
    [](int) { return ""; }};
const recon_entry recon_lanczos422 = {
    [](const chroma_kernels& k, const chroma_frame& f, int s0, int s1, int v) {
        k.recon_lanczos422(f, s0, s1, recon_weights(v));
    },
    [](const chroma_kernels& k) { return reinterpret_cast<const void*>(k.recon_lanczos422); }, 2,
    sited_name};
const recon_entry recon_lanczos420_h = {
    [](const chroma_kernels& k, const chroma_frame& f, int s0, int s1, int v) {
        k.recon_lanczos420_h(f, s0, s1, recon_weights(v));
    },
    [](const chroma_kernels& k) { return reinterpret_cast<const void*>(k.recon_lanczos420_h); }, 2,
    sited_name};
const recon_entry recon_lanczos420_v = {
    [](const chroma_kernels& k, const chroma_frame& f, int s0, int s1, int v) {
        k.recon_lanczos420_v(f, s0, s1, recon_weights(v));
    },
    [](const chroma_kernels& k) { return reinterpret_cast<const void*>(k.recon_lanczos420_v); }, 2,
    sited_name};

const entry entries[] = {
    {"box422", &chroma_kernels::box422, nullptr, false, writes::edit_rows, false},
    {"box420", &chroma_kernels::box420, nullptr, true, writes::edit_rows, false},
    {"lanczos422", nullptr, &chroma_kernels::lanczos422, false, writes::temp_rows, false},
    {"lanczos420_h", nullptr, &chroma_kernels::lanczos420_h, false, writes::intermediate, false},
    {"lanczos420_v", nullptr, &chroma_kernels::lanczos420_v, true, writes::edit_rows, true},
    {"cosited422", nullptr, &chroma_kernels::cosited422, false, writes::temp_rows, false, true},
    {"cosited420_h", nullptr, &chroma_kernels::cosited420_h, false, writes::intermediate, false,
     true},
    {"cosited420_v", nullptr, &chroma_kernels::cosited420_v, true, writes::edit_rows, true, true},
    {"triangle422", &chroma_kernels::triangle422, nullptr, false, writes::edit_rows, false},
    {"box420_left", &chroma_kernels::box420_left, nullptr, true, writes::edit_rows, false},
    {"box420_topleft", &chroma_kernels::box420_topleft, nullptr, true, writes::edit_rows_and_seams,
     false},
    {"box420_topleft_seam", &chroma_kernels::box420_topleft_seam, nullptr, true, writes::edit_rows,
     false, false, true},
    {"recon_bilinear422", nullptr, nullptr, false, writes::temp_rows, false, false, false,
     &recon_bilinear422},
    {"recon_gather420", nullptr, nullptr, true, writes::recon_groups, false, false, false,
     &recon_gather420},
    {"recon_bilinear420", nullptr, nullptr, false, writes::edit_rows, false, false, true,
     &recon_bilinear420, true},
    {"recon_lanczos422", nullptr, nullptr, false, writes::temp_rows, false, false, false,
     &recon_lanczos422},
    {"recon_lanczos420_h", nullptr, nullptr, true, writes::recon_intermediate, false, false, false,
     &recon_lanczos420_h},
    {"recon_lanczos420_v", nullptr, nullptr, false, writes::edit_rows, false, false, true,
     &recon_lanczos420_v, true},
};

// The weights an entry takes for order n, and the order of their layout.
const int32_t* weights(const entry& e, int n) {
    return e.cosited ? cosited_table(n) : lanczos_table(n);
}
int layout(const entry& e, int n) { return e.cosited ? cosited_order(n) : n; }

const void* address_of(const chroma_kernels& k, const entry& e) {
    if (e.recon) return e.recon->address(k);
    return e.box ? reinterpret_cast<const void*>(k.*e.box)
                 : reinterpret_cast<const void*>(k.*e.lanczos);
}

// ---- frames with guard zones ------------------------------------------------

// A frame's buffer: `guard_rows` rows above and below, `left` pixels before
// and `right` after each row's w pixels; the stride is left + w + right.
struct geometry {
    int w, h, left, right, guard_rows;
    int stride() const { return left + w + right; }
    size_t pixels() const { return static_cast<size_t>(stride()) * (h + 2 * guard_rows); }
    size_t origin() const { return static_cast<size_t>(guard_rows) * stride() + left; }
};

struct buffer {
    std::vector<PIXEL_YC> mem;
    size_t origin;
    PIXEL_YC* frame() { return mem.data() + origin; }
    int16_t* samples() { return reinterpret_cast<int16_t*>(mem.data()); }
    size_t sample_count() const { return mem.size() * 3; }
};

// Guard samples differ from each other and from anything likely written.
int16_t guard_value(size_t i) { return static_cast<int16_t>(0x5A5A ^ (i * 0x9E37u)); }

buffer guarded(const geometry& g) {
    buffer b{std::vector<PIXEL_YC>(g.pixels()), g.origin()};
    int16_t* s = b.samples();
    for (size_t i = 0; i < b.sample_count(); ++i) s[i] = guard_value(i);
    return b;
}

enum class contents { host_range, full_range, extremes, near_limit, spikes, count };
const char* const contents_names[] = {"host range", "full range", "extremes only",
                                      "around the 32-bit limit", "spikes"};

// The largest |sample| for which a 32-bit sum of order n cannot overflow:
// the vector kernels switch between their fast and exact paths there. A
// co-sited table's centre weighs one sample, every other weight two.
int fast_limit(int n, bool cosited = false) {
    int64_t abs_sum = 0;
    if (cosited) {
        const int32_t* c = cosited_table(n);
        abs_sum = c[0] / 2;
        for (int d = 1; d < 2 * cosited_order(n); ++d) abs_sum += c[d] < 0 ? -c[d] : c[d];
    } else {
        const int32_t* c = lanczos_table(n);
        for (int l = 0; l < 2 * n; ++l) abs_sum += c[l] < 0 ? -c[l] : c[l];
    }
    const int64_t limit = 0x7fffffffLL / (2 * abs_sum);
    return static_cast<int>(limit < 16383 ? limit : 16383);
}

int16_t sample(std::mt19937& rng, contents kind, int n, bool cosited = false) {
    auto in = [&](int lo, int hi) {
        return static_cast<int16_t>(std::uniform_int_distribution<int>(lo, hi)(rng));
    };
    switch (kind) {
        case contents::host_range: return in(-2048, 2047);
        case contents::full_range: return in(-32768, 32767);
        case contents::extremes: return rng() & 1 ? int16_t{32767} : int16_t{-32768};
        case contents::near_limit: {
            const int m = (cosited ? fast_limit(n, true) : fast_limit(n < 1 ? 1 : n)) + 1;
            return in(-m, m);
        }
        case contents::spikes:
            if (rng() % 64 == 0) return rng() & 1 ? int16_t{32767} : int16_t{-32768};
            return in(-2048, 2047);
        case contents::count: break;
    }
    return 0;
}

// ---- one trial ----------------------------------------------------------------

struct trial {
    geometry g;
    int n;       // order (Lanczos entries)
    int s0, s1;  // slice, in rows or row pairs
    contents kind;
    int siting = 0;   // the sweep's: 0 centred, 1 left, 2 top-left
    int variant = 0;  // a reconstruction entry's settings
};

std::string describe(const entry& e, const char* level, const trial& t) {
    char s[256];
    std::snprintf(s, sizeof s, "%s_%s: %dx%d, stride %d (%d left, %d right), %s [%d, %d), %s",
                  e.name, level, t.g.w, t.g.h, t.g.stride(), t.g.left, t.g.right,
                  e.row_pairs ? "row pairs" : "rows", t.s0, t.s1,
                  contents_names[static_cast<int>(t.kind)]);
    std::string d = s;
    if (e.lanczos) d += ", N " + std::to_string(t.n);
    if (e.recon) d += std::string(", ") + e.recon->variant_name(t.variant);
    return d;
}

// Where sample i of a buffer lies, in the frame's terms.
std::string place(const geometry& g, size_t i) {
    const long p = static_cast<long>(i / 3);
    const long r = p / g.stride() - g.guard_rows, x = p % g.stride() - g.left;
    const char* field = i % 3 == 0 ? "y" : i % 3 == 1 ? "cb" : "cr";
    char s[160];
    const char* zone = r < 0      ? "above the frame"
                       : r >= g.h ? "below the frame"
                       : x < 0    ? "left of its row"
                       : x >= g.w ? "right of its row"
                                  : "inside the frame";
    std::snprintf(s, sizeof s, "%s of pixel (%ld, %ld), %s", field, x, r, zone);
    return s;
}

// May the entry write sample i of the edit (edit = true) or scratch buffer?
bool may_write(const entry& e, const trial& t, bool edit, size_t i) {
    const geometry& g = t.g;
    // The top-left box writes its slice's rows and the seam rows of pairs
    // p0 and p1 in the scratch frame.
    if (e.what == writes::edit_rows_and_seams && !edit) {
        const long o = static_cast<long>(i) - static_cast<long>(g.origin() * 3);
        const long cw = g.w / 2, seams = g.h / 2;
        const long k = o / 2 - seams;  // ChromaPairs past the marks
        if (o < 0 || k < 0 || cw == 0) return false;
        const long pair = k / (3 * cw), row = k / cw % 3;
        return (pair == t.s0 && t.s0 > 0 && row > 0) || (pair == t.s1 && t.s1 < seams && row == 0);
    }
    // Box and pass-2 entries write the edit frame, the others the scratch one.
    if (edit != (e.what == writes::edit_rows || e.what == writes::edit_rows_and_seams))
        return false;
    if (e.what == writes::intermediate) {
        // ChromaPair entries c * h + r from the scratch frame's origin.
        const long o = static_cast<long>(i) - static_cast<long>(g.origin() * 3);
        if (o < 0) return false;
        const long k = o / 2, c = k / g.h, r = k % g.h;
        return c < g.w / 2 && r >= t.s0 && r < t.s1;
    }
    if (e.what == writes::recon_groups) {
        // ChromaPair entries q * (w / 2) + k from the scratch frame's origin.
        const long o = static_cast<long>(i) - static_cast<long>(g.origin() * 3);
        const long groups = g.w / 2;
        if (o < 0 || groups == 0) return false;
        const long q = o / 2 / groups;
        return q >= t.s0 && q < t.s1;
    }
    if (e.what == writes::recon_intermediate) {
        // ChromaPair entries q * (w & ~1) + x from the scratch frame's origin.
        const long o = static_cast<long>(i) - static_cast<long>(g.origin() * 3);
        const long len = g.w & ~1;
        if (o < 0 || len == 0) return false;
        const long q = o / 2 / len;
        return q >= t.s0 && q < t.s1;
    }
    const long p = static_cast<long>(i / 3);
    const long r = p / g.stride() - g.guard_rows, x = p % g.stride() - g.left;
    const int r0 = e.row_pairs ? 2 * t.s0 : t.s0, r1 = e.row_pairs ? 2 * t.s1 : t.s1;
    const int x1 = e.what == writes::temp_rows ? g.w : g.w & ~1;
    return r >= r0 && r < r1 && x >= 0 && x < x1;
}

void run(const chroma_kernels& k, const entry& e, const trial& t, buffer& edit, buffer& temp) {
    const chroma_frame f = {edit.frame(), temp.frame(), t.g.w, t.g.h, t.g.stride()};
    if (e.recon)
        e.recon->call(k, f, t.s0, t.s1, t.variant);
    else if (e.box)
        (k.*e.box)(f, t.s0, t.s1);
    else
        (k.*e.lanczos)(f, t.s0, t.s1, weights(e, t.n), layout(e, t.n));
}

// "" when the variant agrees with the portable entry and kept its bounds.
std::string check(const chroma_kernels& variant, const entry& e, const trial& t,
                  std::mt19937& rng) {
    buffer edit = guarded(t.g), temp = guarded(t.g);
    // The frame's pixels, or for pass 2 the intermediate pass 1 leaves.
    for (int r = 0; r < t.g.h; ++r)
        for (int x = 0; x < t.g.w; ++x) {
            PIXEL_YC& p = edit.frame()[static_cast<ptrdiff_t>(r) * t.g.stride() + x];
            p = {sample(rng, t.kind, t.n, e.cosited), sample(rng, t.kind, t.n, e.cosited),
                 sample(rng, t.kind, t.n, e.cosited)};
        }
    if (e.reads_seams) {
        // The whole scratch frame: the seam rows lie anywhere in it.
        int16_t* s = reinterpret_cast<int16_t*>(temp.frame());
        for (long i = 0; i < 3L * t.g.stride() * t.g.h; ++i) s[i] = sample(rng, t.kind, t.n);
    }
    if (e.reads_intermediate) {
        int16_t* inter = reinterpret_cast<int16_t*>(temp.frame());
        for (long i = 0; i < 2L * (t.g.w / 2) * t.g.h; ++i)
            inter[i] = sample(rng, t.kind, t.n, e.cosited);
    }
    buffer want_edit = edit, want_temp = temp;
    const buffer before_edit = edit, before_temp = temp;
    run(portable_kernels, e, t, want_edit, want_temp);
    run(variant, e, t, edit, temp);

    const struct {
        bool is_edit;
        const buffer &got, &want, &before;
        const char* name;
    } buffers[] = {{true, edit, want_edit, before_edit, "edit"},
                   {false, temp, want_temp, before_temp, "scratch"}};
    for (const auto& b : buffers) {
        const int16_t* got = const_cast<buffer&>(b.got).samples();
        const int16_t* want = const_cast<buffer&>(b.want).samples();
        const int16_t* before = const_cast<buffer&>(b.before).samples();
        for (size_t i = 0; i < b.got.sample_count(); ++i) {
            const bool allowed = may_write(e, t, b.is_edit, i);
            const int16_t expected = allowed ? want[i] : before[i];
            if (got[i] == expected) continue;
            char s[96];
            std::snprintf(s, sizeof s, " is %d, expected %d (%s)", got[i], expected,
                          allowed ? "the portable result" : "untouched");
            return std::string(b.name) + " buffer: " + place(t.g, i) + s;
        }
    }
    return "";
}

trial random_trial(const entry& e, std::mt19937& rng) {
    auto in = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    trial t;
    // Mostly widths around the vector widths and row chunks, sometimes long rows.
    const int pick = in(0, 3);
    t.g.w = pick == 0 ? in(1, 40) : pick == 1 ? in(1, 300) : pick == 2 ? in(250, 560) : in(1, 1100);
    t.g.h = in(e.row_pairs ? 2 : 1, in(0, 3) == 0 ? 80 : 24);
    t.g.left = in(1, 9);
    t.g.right = in(1, 9);
    t.g.guard_rows = in(1, 3);
    t.n = in(e.cosited ? 0 : 1, lanczos_max_n);
    if (e.recon && (e.row_pairs || e.even_rows)) t.g.h = std::max(t.g.h, 2);
    if (e.recon) t.g.w = std::max(t.g.w, 2);
    if (e.recon) t.variant = in(0, e.recon->variants - 1);
    const int units = e.even_rows ? t.g.h & ~1 : e.row_pairs ? t.g.h / 2 : t.g.h;
    t.s0 = in(0, units - 1);
    t.s1 = in(t.s0 + 1, units);
    if (in(0, 2) == 0) {
        t.s0 = 0;
        t.s1 = units;
    }
    t.kind = static_cast<contents>(in(0, static_cast<int>(contents::count) - 1));
    return t;
}

// ---- the one-sweep 4:2:0 entry ---------------------------------------------------

// One slice of the sweep against the portable two-pass result on the same
// frame: the pairs it finishes must equal pass 2's, the rows it keeps pass
// 1's intermediate entries, and outside those and its ring nothing may
// change, in either buffer.
std::string check_sweep(const chroma_kernels& variant, const trial& t, std::mt19937& rng) {
    buffer edit = guarded(t.g), temp = guarded(t.g);
    for (int r = 0; r < t.g.h; ++r)
        for (int x = 0; x < t.g.w; ++x) {
            PIXEL_YC& p = edit.frame()[static_cast<ptrdiff_t>(r) * t.g.stride() + x];
            p = {sample(rng, t.kind, t.n), sample(rng, t.kind, t.n), sample(rng, t.kind, t.n)};
        }
    buffer before_edit = edit, before_temp = temp;
    buffer want_edit = edit, want_temp = temp;
    const chroma_frame wf = {want_edit.frame(), want_temp.frame(), t.g.w, t.g.h, t.g.stride()};
    const chroma_frame f = {edit.frame(), temp.frame(), t.g.w, t.g.h, t.g.stride()};
    // The sitings' weights: co-sited along rows for left and top-left,
    // co-sited down columns for top-left (order 0: the triangle).
    const int n = t.siting == 0 ? t.n : cosited_order(t.n);
    const sweep_slice plan = plan_sweep_slice(f, n, t.s0, t.s1);
    const int32_t* coef = lanczos_table(t.n);
    const int32_t* hcoef = t.siting == 0 ? coef : cosited_table(t.n);
    const int32_t* vcoef = t.siting == 2 ? cosited_table(t.n) : coef;
    (t.siting == 0 ? portable_kernels.lanczos420_h : portable_kernels.cosited420_h)(wf, 0, t.g.h,
                                                                                    hcoef, n);
    if (plan.inner_lo < plan.inner_hi)
        (t.siting == 2 ? portable_kernels.cosited420_v : portable_kernels.lanczos420_v)(
            wf, plan.inner_lo, plan.inner_hi, vcoef, n);
    if (t.siting == 0)
        variant.lanczos420_sweep(f, plan, coef, n);
    else
        variant.cosited420_sweep(f, plan, hcoef, vcoef, n, t.siting == 2);

    const size_t base = t.g.origin() * 3;  // first sample of each frame
    const size_t cw = static_cast<size_t>(t.g.w / 2);
    const size_t ring0 =
        base + 2 * static_cast<size_t>(reinterpret_cast<const ChromaPair*>(plan.ring) -
                                       reinterpret_cast<const ChromaPair*>(temp.frame()));
    const size_t ring1 = ring0 + 2 * cw * static_cast<size_t>(plan.ring_rows);
    for (int b = 0; b < 2; ++b) {
        const bool is_edit = b == 0;
        const int16_t* got = (is_edit ? edit : temp).samples();
        const int16_t* want = (is_edit ? want_edit : want_temp).samples();
        const int16_t* before = (is_edit ? before_edit : before_temp).samples();
        const size_t count = (is_edit ? edit : temp).sample_count();
        for (size_t i = 0; i < count; ++i) {
            bool result = false;   // must equal the two-pass result
            bool scratch = false;  // may hold anything
            if (is_edit) {
                const long p = static_cast<long>(i / 3);
                const long r = p / t.g.stride() - t.g.guard_rows, x = p % t.g.stride() - t.g.left;
                result =
                    r >= 2 * plan.inner_lo && r < 2 * plan.inner_hi && x >= 0 && x < (t.g.w & ~1);
            } else if (i >= base && i < base + 2 * cw * t.g.h) {
                const long r = static_cast<long>((i - base) / 2) % t.g.h;
                result = r >= 2 * plan.lo && r < plan.row_end &&
                         (r < plan.keep_top || r >= plan.keep_bottom);
            } else {
                scratch = i >= ring0 && i < ring1;
            }
            if (scratch) continue;
            const int16_t expected = result ? want[i] : before[i];
            if (got[i] == expected) continue;
            char s[120];
            std::snprintf(s, sizeof s, " is %d, expected %d (%s)", got[i], expected,
                          result ? "the two-pass result" : "untouched");
            return std::string(is_edit ? "edit" : "scratch") + " buffer: " + place(t.g, i) + s;
        }
    }
    return "";
}

trial random_sweep_trial(std::mt19937& rng, int siting) {
    auto in = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    trial t;
    t.siting = siting;
    const int pick = in(0, 2);
    t.g.w = pick == 0 ? in(2, 40) : pick == 1 ? in(2, 300) : in(250, 1100);
    t.g.h = in(2, in(0, 3) == 0 ? 120 : 40);
    t.g.left = in(1, 9);
    t.g.right = in(1, 9);
    t.g.guard_rows = in(1, 3);
    t.n = in(siting == 2 ? 0 : 1, lanczos_max_n);
    // A slice of a first call with 1 .. 17 threads.
    const int units = t.g.h / 2, threads = in(1, 17);
    const int slices = threads < units ? threads : units, s = in(0, slices - 1);
    t.s0 = s * units / slices;
    t.s1 = (s + 1) * units / slices;
    t.kind = static_cast<contents>(in(0, static_cast<int>(contents::count) - 1));
    return t;
}

const char* const sweep_names[] = {"lanczos420_sweep", "cosited420_sweep (left)",
                                   "cosited420_sweep (top-left)"};

std::string describe_sweep(const char* level, const trial& t) {
    char s[256];
    std::snprintf(s, sizeof s,
                  "%s_%s: %dx%d, stride %d (%d left, %d right), row pairs [%d, "
                  "%d), %s, N %d",
                  sweep_names[t.siting], level, t.g.w, t.g.h, t.g.stride(), t.g.left, t.g.right,
                  t.s0, t.s1, contents_names[static_cast<int>(t.kind)], t.n);
    return s;
}

// ---- timing -------------------------------------------------------------------

// Best of several runs of the entry over a whole 1080p frame, in ms.
double time_entry(const chroma_kernels& k, const entry& e, int n) {
    trial t;
    t.g = {1920, 1080, 0, 0, 0};
    t.n = n;
    t.s0 = 0;
    t.s1 = e.row_pairs ? 540 : 1080;
    if (e.recon) t.variant = n;
    t.kind = contents::host_range;
    buffer edit = guarded(t.g), temp = guarded(t.g);
    std::mt19937 rng(1);
    for (PIXEL_YC& p : edit.mem)
        p = {sample(rng, t.kind, n), sample(rng, t.kind, n), sample(rng, t.kind, n)};
    if (e.reads_intermediate) run(portable_kernels, entries[3], t, edit, temp);
    const buffer start = edit;
    double best = 1e30;
    for (int rep = 0; rep < 7; ++rep) {
        if (e.what == writes::edit_rows) edit = start;
        const auto t0 = std::chrono::steady_clock::now();
        run(k, e, t, edit, temp);
        const auto t1 = std::chrono::steady_clock::now();
        const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        if (ms < best) best = ms;
    }
    return best;
}

// The same for the sweep, as the one slice of a one-thread frame.
double time_sweep(const chroma_kernels& k, int n, int siting) {
    const geometry g = {1920, 1080, 0, 0, 0};
    buffer edit = guarded(g), temp = guarded(g);
    std::mt19937 rng(1);
    for (PIXEL_YC& p : edit.mem)
        p = {sample(rng, contents::host_range, n), sample(rng, contents::host_range, n),
             sample(rng, contents::host_range, n)};
    const buffer start = edit;
    double best = 1e30;
    for (int rep = 0; rep < 7; ++rep) {
        edit = start;
        const chroma_frame f = {edit.frame(), temp.frame(), g.w, g.h, g.stride()};
        const sweep_slice plan = plan_sweep_slice(f, n, 0, g.h / 2);
        const int32_t* v = siting == 2 ? cosited_table(n) : lanczos_table(n);
        const auto t0 = std::chrono::steady_clock::now();
        if (siting == 0)
            k.lanczos420_sweep(f, plan, lanczos_table(n), n);
        else
            k.cosited420_sweep(f, plan, cosited_table(n), v, n, siting == 2);
        const auto t1 = std::chrono::steady_clock::now();
        const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        if (ms < best) best = ms;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t seed = static_cast<uint32_t>(
        std::chrono::steady_clock::now().time_since_epoch().count() & 0xffffffffu);
    int trials = 400;
    bool bench = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--seed=", 7) == 0)
            seed = static_cast<uint32_t>(std::strtoul(argv[i] + 7, nullptr, 10));
        else if (std::strncmp(argv[i], "--trials=", 9) == 0)
            trials = std::atoi(argv[i] + 9);
        else if (std::strcmp(argv[i], "--bench") == 0)
            bench = true;
        else {
            std::fprintf(stderr, "usage: %s [--seed=N] [--trials=N] [--bench]\n", argv[0]);
            return 2;
        }
    }
    std::printf("checkasm: seed %u\n", seed);

    const chroma_kernels* tables[8];
    const int count = available_chroma_kernels(tables, 8);
    int failures = 0, checked = 0;
    for (int level = 1; level < count; ++level)
        for (const entry& e : entries) {
            // Only what this level brings: an entry it kept was checked below it.
            if (address_of(*tables[level], e) == address_of(*tables[level - 1], e)) continue;
            std::mt19937 rng(seed);
            std::string error;
            trial t;
            for (int i = 0; i < trials && error.empty(); ++i) {
                t = random_trial(e, rng);
                error = check(*tables[level], e, t, rng);
            }
            // Frames of 8 MiB and more, where 4:2:2 writes with streaming
            // stores: odd width; strides that move each row's alignment (the
            // second puts rows at every 4-byte offset from 16-byte
            // boundaries); and spikes, which overflow a 32-bit sum, so that
            // chunks take the exact path while streaming.
            for (int i = 0; i < 3 && error.empty() && e.what == writes::temp_rows; ++i) {
                const int g = i == 0 ? 0 : 1;
                t = random_trial(e, rng);
                t.g = {1031 + g, 1400, 3 + g, 2, 1};
                t.s0 = 5 * g;
                t.s1 = 1400 - g;
                t.kind = i < 2 ? contents::host_range : contents::spikes;
                error = check(*tables[level], e, t, rng);
            }
            ++checked;
            if (error.empty()) {
                std::printf("  %-14s %-6s ok (%d trials)\n", e.name, tables[level]->name, trials);
                continue;
            }
            ++failures;
            std::printf("FAIL %s\n     %s\n     rerun with --seed=%u\n",
                        describe(e, tables[level]->name, t).c_str(), error.c_str(), seed);
        }
    // The sweeps of every level, the portable ones included, against the
    // two passes they replace, for each siting.
    for (int siting = 0; siting < 3; ++siting)
        for (int level = 0; level < count; ++level) {
            if (level > 0 &&
                (siting == 0
                     ? tables[level]->lanczos420_sweep == tables[level - 1]->lanczos420_sweep
                     : tables[level]->cosited420_sweep == tables[level - 1]->cosited420_sweep))
                continue;
            std::mt19937 rng(seed);
            std::string error;
            trial t;
            for (int i = 0; i < trials && error.empty(); ++i) {
                t = random_sweep_trial(rng, siting);
                error = check_sweep(*tables[level], t, rng);
            }
            ++checked;
            if (error.empty()) {
                std::printf("  %-28s %-8s ok (%d trials)\n", sweep_names[siting],
                            tables[level]->name, trials);
                continue;
            }
            ++failures;
            std::printf("FAIL %s\n     %s\n     rerun with --seed=%u\n",
                        describe_sweep(tables[level]->name, t).c_str(), error.c_str(), seed);
        }
    if (count == 1) std::printf("checkasm: this CPU runs the portable kernels only\n");
    std::printf("checkasm: %d of %d entry variants failed (seed %u)\n", failures, checked, seed);

    if (bench) {
        std::printf("\n1920 x 1080, whole frame, one thread, best of 7 (ms):\n");
        for (const entry& e : entries)
            for (int n : e.lanczos ? std::vector<int>{2, 8}
                         : (e.recon && e.recon->variants > 1)
                             ? std::vector<int>{0, e.recon->variants - 1}
                             : std::vector<int>{0}) {
                const double base = time_entry(portable_kernels, e, n);
                std::printf("  %-12s %s  portable %7.3f", e.name,
                            e.lanczos ? ("N " + std::to_string(n)).c_str()
                            : e.recon ? e.recon->variant_name(n)
                                      : "   ",
                            base);
                for (int level = 1; level < count; ++level) {
                    const double ms = time_entry(*tables[level], e, n);
                    std::printf("  %s %7.3f (%.2fx)", tables[level]->name, ms, base / ms);
                }
                std::printf("\n");
            }
        for (int siting = 0; siting < 3; ++siting)
            for (int n : {1, 2, 8}) {
                const double base = time_sweep(portable_kernels, n, siting);
                std::printf("  %-12s N %d  portable %7.3f", sweep_names[siting], n, base);
                for (int level = 1; level < count; ++level) {
                    const double ms = time_sweep(*tables[level], n, siting);
                    std::printf("  %s %7.3f (%.2fx)", tables[level]->name, ms, base / ms);
                }
                std::printf("\n");
            }
    }
    return failures ? 1 : 0;
}
