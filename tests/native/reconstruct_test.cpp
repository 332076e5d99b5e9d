// Reconstruction: the published Lanczos3 weights against the formula,
// hand-worked frames, frames with no group or a single one, and every
// reconstruction x siting x sampling x N through the frame dispatch on every
// kernel table against the reference model, with executors of every kind.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "chroma/chroma.h"
#include "chroma/frame_dispatch.h"
#include "chroma/kernels.h"
#include "tests/support/core_executors.h"
#include "tests/support/host_harness.h"
#include "tests/support/reconstruct_reference.h"

namespace {

using harness::executor;
using harness::forced_kernels;

// One combination of filter order, chroma sampling, siting and reconstruction. The enums are the
// core's own; expected() casts them to the reference model's enums by number, so both sets must
// keep the same numeric values.
struct setting {
    int n;
    bool mode422;
    chroma_siting where;
    chroma_reconstruct how;
};

// Names the case in failure messages. Both enums index the name arrays by value, so the arrays
// must follow enum order; a value outside 0 .. 2 prints "?" instead of reading past them.
std::string describe(const setting& s) {
    static const char* const sitings[] = {"centre", "left", "top-left"};
    static const char* const hows[] = {"replicate", "bilinear", "lanczos3"};
    const int w = static_cast<int>(s.where), h = static_cast<int>(s.how);
    return "N " + std::to_string(s.n) + (s.mode422 ? " 4:2:2 " : " 4:2:0 ") +
           (w >= 0 && w < 3 ? sitings[w] : "?") + " " + (h >= 0 && h < 3 ? hows[h] : "?");
}

// Runs the frame through the dispatch; the result lands in f.edit.
void run(frames::test_frame& f, const setting& s, const executor* e) {
    FILTER_PROC_INFO fpip = harness::frame_info(f);
    chroma_settings cs{s.n, s.mode422};
    cs.siting = s.where;
    cs.reconstruct = s.how;
    const chroma_executor exec = executor::of(e);
    process_chroma_frame(cs, &fpip, exec);
    // The dispatch reports where the result ended up through ycp_edit. If that is the scratch
    // buffer, the swap puts the result in f.edit, and f.temp then holds what was the edit buffer.
    if (fpip.ycp_edit == reinterpret_cast<PIXEL_YC*>(f.temp.data())) f.edit.swap(f.temp);
}

// Works on a copy of f.edit, so f must still hold the input: call it before run(), which
// overwrites the frame.
std::vector<ref::pixel> expected(const frames::test_frame& f, const setting& s) {
    std::vector<ref::pixel> e = f.edit;
    ref::filter_reconstructed(e, f.w, f.h, f.stride, s.n, s.mode422,
                              static_cast<ref::siting>(s.where),
                              static_cast<ref::reconstruct>(s.how));
    return e;
}

// "" when the dispatch's result equals the reference and neither buffer was
// written outside the frame (the scratch frame may hold an intermediate
// anywhere in its rows).
std::string run_and_check(frames::test_frame& f, const setting& s, const executor* e) {
    // The reference has to be worked out first, because run() replaces the input in f.edit with
    // the result.
    const auto want = expected(f, s);
    run(f, s, e);
    std::string err = frames::first_difference(f.edit, want, f.stride);
    if (err.empty()) err = frames::margin_damage(f, f.edit);
    // Checked only if the picture and the margins of f.edit were right, so the message names the
    // first kind of damage found. This check on the other buffer is looser than margin_damage.
    if (err.empty()) err = frames::rows_below_damage(f, f.temp);
    if (!err.empty())
        err = std::to_string(f.w) + "x" + std::to_string(f.h) + " stride " +
              std::to_string(f.stride) + ", " + describe(s) + ", " + executor::describe(e) + ": " +
              err;
    return err;
}

// RandomFramesMatchTheReference indexes this with a draw from 0 .. 2, so a change in length needs
// a change to that distribution too.
const chroma_siting all_sitings[] = {chroma_siting::center, chroma_siting::left,
                                     chroma_siting::top_left};
// Replicate is left out because it has its own test, which compares against expected_sited()
// instead of the reconstructing reference.
const chroma_reconstruct interpolating[] = {chroma_reconstruct::bilinear,
                                            chroma_reconstruct::lanczos3};

// Keeps the order of the taps and drops their group numbers, so a caller that cares which group a
// weight belongs to must sort or check the groups itself.
std::vector<int> weights_of(const std::vector<ref::tap>& taps) {
    std::vector<int> w;
    for (const auto& t : taps) w.push_back(t.weight);
    return w;
}

// The formula's taps of u, ordered by group.
std::vector<int> lanczos3_weights(double u) {
    auto taps = ref::lanczos3_taps(u);
    std::sort(taps.begin(), taps.end(),
              [](const ref::tap& a, const ref::tap& b) { return a.group < b.group; });
    return weights_of(taps);
}

}  // namespace

// Ties three sources together: the literals here, the formula in the reference model and the
// tables the core exports. Each row of literals sums to 16384 (1 << 14), for example 121 - 1114 +
// 4440 + 14628 - 2184 + 493, so flat chroma keeps its level.
TEST(ReconstructWeights, PublishedLanczos3TablesMatchTheFormulaAndTheCore) {
    // Pixel 2k (centred) at u = k - 1/4 over groups k - 3 .. k + 2; its odd
    // neighbour at k + 1/4 over k - 2 .. k + 3; co-sited odd at k + 1/2.
    const std::vector<int> centred_even = {121, -1114, 4440, 14628, -2184, 493};
    const std::vector<int> centred_odd = {493, -2184, 14628, 4440, -1114, 121};
    const std::vector<int> cosited_odd = {401, -2226, 10017, 10017, -2226, 401};
    EXPECT_EQ(lanczos3_weights(7 - 0.25), centred_even);
    EXPECT_EQ(lanczos3_weights(7 + 0.25), centred_odd);
    EXPECT_EQ(lanczos3_weights(7 + 0.5), cosited_odd);
    // On a group's own position the other taps vanish, so the formula gives a single tap of full
    // weight. The core's table pads the same case with zeros to six entries.
    EXPECT_EQ(lanczos3_weights(7), std::vector<int>{1 << 14});
    // A core table is two runs of six weights, phase 0 for even pixels and phase 1 for odd ones,
    // so phase 1 starts at w + 6.
    const auto core = [](const int16_t* w, int phase) {
        return std::vector<int>(w + 6 * phase, w + 6 * phase + 6);
    };
    EXPECT_EQ(core(recon_lanczos3_centred, 0), centred_even);
    EXPECT_EQ(core(recon_lanczos3_centred, 1), centred_odd);
    // Phase 0 starts at group k - 3, so the full weight for group k sits at index 3, the same
    // place where the centred table has its 14628.
    EXPECT_EQ(core(recon_lanczos3_cosited, 0), (std::vector<int>{0, 0, 0, 1 << 14, 0, 0}));
    EXPECT_EQ(core(recon_lanczos3_cosited, 1), cosited_odd);
    // The lowest groups of each phase, as the kernels lay them out.
    EXPECT_EQ(ref::lanczos3_taps(7 - 0.25).size(), 6u);
    // With k = 7, the even pixel at 6.75 starts at group k - 3 = 4, while 7.25 and 7.5 start at k
    // - 2 = 5. Weights paired with the wrong first group would shift the chroma by a whole group,
    // which comparing weights alone cannot show.
    for (double u : {7 - 0.25, 7 + 0.25, 7 + 0.5}) {
        int lowest = 99;
        for (const auto& t : ref::lanczos3_taps(u)) lowest = std::min(lowest, t.group);
        EXPECT_EQ(lowest, u < 7 ? 4 : 5) << u;
    }
}

// Weights are in quarters, lower group first. Centred pixel 4 lies at 4/2 - 1/4 = 1.75, a quarter
// from group 2, hence 1 and 3; pixel 5 at 2.25 mirrors it. Co-sited pixel 4 is exactly on group 2
// and has one tap, and pixel 5 at 2.5 is halfway between groups.
TEST(ReconstructWeights, BilinearQuartersFollowThePositions) {
    EXPECT_EQ(weights_of(ref::bilinear_taps(ref::position(4, false))), (std::vector<int>{1, 3}));
    EXPECT_EQ(weights_of(ref::bilinear_taps(ref::position(5, false))), (std::vector<int>{3, 1}));
    EXPECT_EQ(weights_of(ref::bilinear_taps(ref::position(4, true))), (std::vector<int>{4}));
    EXPECT_EQ(weights_of(ref::bilinear_taps(ref::position(5, true))), (std::vector<int>{2, 2}));
}

TEST(Reconstruct, ASingleColumnGivesTheHandWorkedValues) {
    // 4:2:2, N = 0, chroma 1000 at column x0 alone on a row of 12; the
    // chroma of columns 0 .. 11. Centred, the box gives group 2 the value
    // 500 from either column; co-sited, the triangle gives group 2 500 from
    // column 4 and groups 2 and 3 250 each from column 5.
    const struct {
        chroma_siting where;
        chroma_reconstruct how;
        int x0;
        // Expected Cb per column. Centred bilinear, column 3: position 1.25 gives group 2 a
        // quarter, 500 / 4 = 125. Centred Lanczos3, column 4: 14628 * 500 / 16384 = 446.4, so 446.
        // Co-sited Lanczos3 with x0 = 5, column 3: (10017 - 2226) * 250 / 16384 = 118.9, so 119.
        int cb[12];
    } cases[] = {
        {chroma_siting::center,
         chroma_reconstruct::bilinear,
         4,
         {0, 0, 0, 125, 375, 375, 125, 0, 0, 0, 0, 0}},
        {chroma_siting::center,
         chroma_reconstruct::bilinear,
         5,
         {0, 0, 0, 125, 375, 375, 125, 0, 0, 0, 0, 0}},
        {chroma_siting::center,
         chroma_reconstruct::lanczos3,
         4,
         {15, -34, -67, 135, 446, 446, 135, -67, -34, 15, 4, 0}},
        {chroma_siting::center,
         chroma_reconstruct::lanczos3,
         5,
         {15, -34, -67, 135, 446, 446, 135, -67, -34, 15, 4, 0}},
        {chroma_siting::left,
         chroma_reconstruct::bilinear,
         4,
         {0, 0, 0, 250, 500, 250, 0, 0, 0, 0, 0, 0}},
        {chroma_siting::left,
         chroma_reconstruct::bilinear,
         5,
         {0, 0, 0, 125, 250, 250, 250, 125, 0, 0, 0, 0}},
        {chroma_siting::left,
         chroma_reconstruct::lanczos3,
         4,
         {0, -68, 0, 306, 500, 306, 0, -68, 0, 12, 0, 0}},
        {chroma_siting::left,
         chroma_reconstruct::lanczos3,
         5,
         {0, -28, 0, 119, 250, 306, 250, 119, 0, -28, 0, 6}},
        {chroma_siting::top_left,
         chroma_reconstruct::lanczos3,
         5,
         {0, -28, 0, 119, 250, 306, 250, 119, 0, -28, 0, 6}},
    };
    for (const auto& c : cases) {
        frames::test_frame f(12, 3);
        // Every row has the same chroma but its own luma, so luma moved between rows or columns
        // would show up.
        f.fill([&](int x, int r) {
            return ref::pixel{static_cast<int16_t>(x + 10 * r),
                              static_cast<int16_t>(x == c.x0 ? 1000 : 0),
                              static_cast<int16_t>(x == c.x0 ? -1000 : 0)};
        });
        const setting s{0, true, c.where, c.how};
        run(f, s, nullptr);
        for (int r = 0; r < 3; ++r)
            for (int x = 0; x < 12; ++x) {
                EXPECT_EQ(f.at(x, r).cb, c.cb[x]) << describe(s) << ", x0 " << c.x0 << ", x " << x;
                EXPECT_EQ(f.at(x, r).y, x + 10 * r);
            }
        // Cr is the negated picture: the rounding is a floor, so it differs
        // by at most one code from the negated Cb.
        for (int x = 0; x < 12; ++x) EXPECT_LE(std::abs(f.at(x, 1).cr + c.cb[x]), 1) << x;
    }
}

// The value 1600 is a multiple of 16, the product of the two quarter scales, so no expected value
// needs rounding. Pixel (2, 2) gets 1600 * 3/4 * 3/4 = 900 and pixel (1, 2) gets 1600 * 1/4 * 3/4
// = 300.
TEST(Reconstruct, ABlockIn420TakesTheProductOfBothDirections) {
    // N = 0, centred: group (1, 1) holds 1600, every other group 0. Rows and
    // columns 1 .. 4 weigh it 1, 3, 3, 1 quarters: 100 * a_y * a_x.
    frames::test_frame f(8, 8);
    f.fill([](int x, int r) {
        const bool in = x >= 2 && x < 4 && r >= 2 && r < 4;
        return ref::pixel{5, static_cast<int16_t>(in ? 1600 : 0), 0};
    });
    run(f, {0, false, chroma_siting::center, chroma_reconstruct::bilinear}, nullptr);
    const int a[8] = {0, 1, 3, 3, 1, 0, 0, 0};
    for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(f.at(x, r).cb, 100 * a[r] * a[x]) << x << "," << r;
}

TEST(Reconstruct, PixelsInNoGroupAndObjectsWithoutGroupsKeepTheirChroma) {
    // 1 x 1, 1 x N, N x 1 (4:2:0 has no group there), and the odd last
    // column and row of odd sizes.
    const struct { int w, h; } sizes[] = {{1, 1}, {1, 9}, {9, 1}, {2, 1}, {3, 3}, {7, 5}, {5, 2}};
    std::mt19937 rng(23);
    for (const auto& z : sizes)
        for (bool mode422 : {true, false})
            for (chroma_reconstruct how : interpolating)
                for (chroma_siting where : all_sitings) {
                    frames::test_frame f(z.w, z.h, 2);
                    f.fill_random(rng, -2048, 2047);
                    // run_and_check() changes f in place, so the original pixels are kept here for
                    // the comparisons below.
                    const auto before = f;
                    const setting s{2, mode422, where, how};
                    const executor e{executor::threaded, 3};
                    ASSERT_EQ(run_and_check(f, s, &e), "");
                    // A group needs two columns, and in 4:2:0 two rows as well. A 2 x 1 frame
                    // therefore has a group in 4:2:2 and none in 4:2:0.
                    const bool groups = z.w >= 2 && (mode422 || z.h >= 2);
                    for (int r = 0; r < z.h; ++r)
                        for (int x = 0; x < z.w; ++x) {
                            // In a 7 x 5 frame, column 6 is kept in both modes, but row 4 is kept
                            // only in 4:2:0; in 4:2:2 each row forms its own groups.
                            const bool kept = !groups || (z.w & 1 && x == z.w - 1) ||
                                              (!mode422 && z.h & 1 && r == z.h - 1);
                            if (kept) {
                                ASSERT_TRUE(f.edit[static_cast<size_t>(r) * f.stride + x] ==
                                            before.edit[static_cast<size_t>(r) * f.stride + x])
                                    << z.w << "x" << z.h << " " << describe(s) << " at " << x << ","
                                    << r;
                            }
                            ASSERT_EQ(f.at(x, r).y,
                                      before.edit[static_cast<size_t>(r) * f.stride + x].y);
                        }
                }
}

// Holds only if the filter weights and the reconstruction weights each add up to exactly one after
// rounding, including at the frame edges. The odd size also brings in pixels that belong to no
// group.
TEST(Reconstruct, FlatChromaOfAnyValuePassesUnchanged) {
    for (int16_t v : {int16_t{-32768}, int16_t{-1}, int16_t{0}, int16_t{8192}, int16_t{32767}})
        for (int n : {0, 3})
            for (bool mode422 : {true, false})
                for (chroma_reconstruct how : interpolating)
                    for (chroma_siting where : all_sitings) {
                        frames::test_frame f(21, 19);
                        // Cr uses ~v rather than -v because the negative of -32768 does not fit in
                        // 16 bits; ~v maps each end of the range to the other.
                        f.fill([&](int x, int r) {
                            return ref::pixel{static_cast<int16_t>(x ^ r), v,
                                              static_cast<int16_t>(~v)};
                        });
                        const auto before = f.edit;
                        run(f, {n, mode422, where, how}, nullptr);
                        EXPECT_EQ(frames::first_difference(f.edit, before, f.stride), "")
                            << v << " " << describe({n, mode422, where, how});
                    }
}

TEST(Reconstruct, ReplicateIsTheDefaultAndUnknownValuesActAsIt) {
    std::mt19937 rng(5);
    frames::test_frame base(29, 17, 1);
    base.fill_random(rng, -2048, 2047);
    for (int n : {0, 2})
        for (bool mode422 : {true, false})
            for (chroma_siting where : all_sitings) {
                auto want = base;
                want.edit = want.expected_sited(n, mode422, static_cast<ref::siting>(where));
                // 0 is replicate itself; 3, -1 and 99 lie just past, below and far outside the
                // enum and must give the same picture.
                for (int v : {0, 3, -1, 99}) {
                    auto f = base;
                    run(f, {n, mode422, where, static_cast<chroma_reconstruct>(v)}, nullptr);
                    EXPECT_EQ(frames::first_difference(f.edit, want.edit, f.stride), "")
                        << "reconstruction value " << v << ", N " << n;
                }
                // run() always assigns the reconstruction, so the default is tested by calling the
                // dispatch directly with that field untouched. The swap is then repeated here by
                // hand.
                auto f = base;
                FILTER_PROC_INFO fpip = harness::frame_info(f);
                chroma_settings s{n, mode422};
                s.siting = where;
                process_chroma_frame(s, &fpip, chroma_executor{});
                if (fpip.ycp_edit == reinterpret_cast<PIXEL_YC*>(f.temp.data()))
                    f.edit.swap(f.temp);
                EXPECT_EQ(frames::first_difference(f.edit, want.edit, f.stride), "");
            }
}

TEST(Reconstruct, EveryKernelTableMatchesTheReference) {
    // Sizes around the vector widths and the slices; host-range, full-range
    // (where Lanczos3 saturates) and spiky contents; every executor kind.
    const struct {
        int w, h, extra;
    } sizes[] = {{1, 1, 0},   {2, 1, 1},   {2, 2, 0},   {3, 3, 2},  {5, 7, 1},   {8, 4, 0},
                 {9, 9, 3},   {16, 6, 0},  {17, 17, 5}, {33, 5, 0}, {48, 12, 7}, {65, 3, 2},
                 {130, 9, 0}, {40, 70, 0}, {37, 61, 2}, {1, 12, 1}, {14, 1, 0}};
    // Some of these executors refuse or report failure, with all, some or none of the slices
    // already done. The frame must still equal the reference, so redoing finished work must not
    // filter it twice.
    const executor executors[] = {{executor::threaded, 3},           {executor::in_turn, 5},
                                  {executor::refusing, 4},           {executor::run_then_fail, 3},
                                  {executor::even_ids_then_fail, 7}, {executor::first_then_fail, 4},
                                  {executor::threaded, 17}};
    const chroma_kernels* tables[8];
    const int count = available_chroma_kernels(tables, 8);
    std::mt19937 rng(20270101);
    int i = 0;
    for (int t = 0; t < count; ++t) {
        // Stays in scope for the whole pass, so every frame below runs on this table.
        forced_kernels k(tables[t]);
        for (const auto& z : sizes)
            for (int n = 0; n <= 8; ++n)
                for (bool mode422 : {true, false})
                    for (chroma_siting where : all_sitings)
                        for (chroma_reconstruct how : interpolating) {
                            frames::test_frame f(z.w, z.h, z.extra);
                            const int kind = i % 4;
                            f.fill_random(rng, kind == 0 ? -32768 : -2048,
                                          kind == 0 ? 32767 : 2047);
                            if (kind == 3)
                                f.at(static_cast<int>(rng() % f.w), static_cast<int>(rng() % f.h))
                                    .cr = -32768;
                            // Cases 7, 15, 23 and so on pass no executor; the rest step through
                            // the seven above. Since 7 and 8 share no factor, each executor keeps
                            // meeting different content kinds.
                            const executor* e = i % 8 == 7 ? nullptr : &executors[i % 7];
                            ++i;
                            ASSERT_EQ(run_and_check(f, {n, mode422, where, how}, e), "")
                                << tables[t]->name;
                        }
    }
}

// Column 5 is at 2.25 and takes groups 0 .. 5, of which 2 and 3 are high. Their weights sum to
// 19068 and the low ones to -2684, so the result is about 32767 * 21752 / 16384 = 43503, beyond
// the range.
TEST(Reconstruct, SaturatesWhereLanczos3Overshoots) {
    // Pairs of groups alternating between the ends of the range: the
    // ringing goes past them (by up to 10736) and is held at the ends.
    for (bool mode422 : {true, false}) {
        frames::test_frame f(24, 8);
        f.fill([](int x, int) {
            const int16_t c = (x / 4) % 2 ? int16_t{32767} : int16_t{-32768};
            return ref::pixel{0, c, static_cast<int16_t>(~c)};
        });
        const setting s{0, mode422, chroma_siting::center, chroma_reconstruct::lanczos3};
        ASSERT_EQ(run_and_check(f, s, nullptr), "");
        int at_ends = 0;
        for (int x = 0; x < 24; ++x) at_ends += f.at(x, 2).cb == 32767 || f.at(x, 2).cb == -32768;
        // In each block of four columns the middle two overshoot and the outer two, next to a
        // step, fall short of the ends: six blocks give 12. More would mean clamping too early,
        // fewer a wrapped or missing clamp.
        EXPECT_EQ(at_ends, 12) << describe(s);
    }
}

TEST(Reconstruct, RandomFramesMatchTheReference) {
    std::mt19937 rng(2301);
    // Orders run from -1 to 10, beyond the 0 .. 8 of the table test, so out-of-range N must be
    // treated as the reference treats it.
    std::uniform_int_distribution<int> size(1, 200), order(-1, 10), threads(1, 17), pick(0, 2);
    for (int i = 0; i < 120; ++i) {
        frames::test_frame f(size(rng), size(rng) / 2 + 1, i % 4);
        f.fill_random(rng, i % 3 == 0 ? -32768 : -2048, i % 3 == 0 ? 32767 : 2047);
        const executor e{executor::threaded, threads(rng)};
        // i % 4 covers the four pairs of sampling and reconstruction: i % 2 picks the sampling and
        // i % 4 / 2 gives 0, 0, 1, 1. Full-range content comes every third case, so it meets all
        // four pairs.
        const setting s{order(rng), i % 2 == 0, all_sitings[pick(rng)], interpolating[i % 4 / 2]};
        ASSERT_EQ(run_and_check(f, s, &e), "") << "case " << i;
    }
}

// Compares with a run without an executor, not with the reference, so a failure here points at how
// the work is split. Thread counts are 1, 5, 9, 13 and 17, which do not divide the 67 rows evenly
// except for 1.
TEST(Reconstruct, ResultDoesNotDependOnTheThreadCount) {
    std::mt19937 rng(42);
    frames::test_frame base(101, 67, 5);
    base.fill_random(rng, -2048, 2047);
    for (bool mode422 : {true, false})
        for (chroma_reconstruct how : interpolating)
            for (chroma_siting where : all_sitings) {
                const setting s{3, mode422, where, how};
                auto want = base;
                run(want, s, nullptr);
                for (int t = 1; t <= 17; t += 4) {
                    // Each run needs a fresh copy, since filtering an already filtered frame would
                    // give a different picture.
                    auto f = base;
                    const executor e{executor::threaded, t};
                    run(f, s, &e);
                    ASSERT_EQ(frames::first_difference(f.edit, want.edit, f.stride), "")
                        << t << " threads, " << describe(s);
                }
            }
}
