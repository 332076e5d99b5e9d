// Sitings: the co-sited weight tables, a single coloured column or row at
// an even and at an odd position, and every siting x sampling x N through
// the frame dispatch on every kernel table against the reference model,
// with executors of every kind.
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

namespace {

// Checks the co-sited weights as plain numbers, then the chroma filter by driving whole frames
// through process_chroma_frame. The frame tests go through run, which overwrites its input, so
// whatever a result is compared with is computed first or made from a separate copy. The broad
// sweeps use run_and_check, whose empty string means a match and whose text otherwise identifies
// the failing case. The impulse tests instead reduce a frame to one chroma value per pair and
// compare the shapes that an even and an odd position produce.
std::vector<int32_t> cosited_entries(int n) {
    const int32_t* c = cosited_table(n);
    // The table is a bare pointer without a length, so the count must come from cosited_order: 2 *
    // order entries, one per distance from the centre. N 0 counts as order 1 here and gives 2
    // entries; N 8 gives 16, for distances 0 to 15.
    return std::vector<int32_t>(c, c + 2 * cosited_order(n));
}

using harness::executor;
using harness::forced_kernels;

// Runs the frame through the dispatch; the result lands in f.edit (the
// buffers exchanged back where the dispatch exchanged them).
void run(frames::test_frame& f, int n, bool mode422, chroma_siting where, const executor* e) {
    FILTER_PROC_INFO fpip = harness::frame_info(f);
    chroma_settings s{n, mode422};
    s.siting = where;
    const chroma_executor exec = executor::of(e);
    process_chroma_frame(s, &fpip, exec);
    // The dispatch may finish with ycp_edit pointing at the scratch storage. Swapping the vectors
    // then puts the result in f.edit either way, so callers need not know which buffer it ended
    // in.
    if (fpip.ycp_edit == reinterpret_cast<PIXEL_YC*>(f.temp.data())) f.edit.swap(f.temp);
}

// Every value other than left and top_left is named "centre", out-of-range ones included.
const char* siting_name(chroma_siting s) {
    return s == chroma_siting::left ? "left" : s == chroma_siting::top_left ? "top-left" : "centre";
}

// "" when the dispatch's result equals the reference and neither buffer
// was written outside the frame (the scratch frame may hold the 4:2:0
// intermediate anywhere in its rows).
std::string run_and_check(frames::test_frame& f, int n, bool mode422, chroma_siting where,
                          const executor* e) {
    // Taken before run, which replaces the contents of f. The cast carries the number across, so
    // ref::siting and chroma_siting must give the same value to the same siting.
    const auto want = f.expected_sited(n, mode422, static_cast<ref::siting>(where));
    run(f, n, mode422, where, e);
    // The first check that finds something supplies the message and the later ones are skipped, so
    // a wrong pixel is reported ahead of a damaged margin.
    std::string err = frames::first_difference(f.edit, want, f.stride);
    if (err.empty()) err = frames::margin_damage(f, f.edit);
    if (err.empty()) err = frames::rows_below_damage(f, f.temp);
    if (!err.empty())
        err = std::to_string(f.w) + "x" + std::to_string(f.h) + " stride " +
              std::to_string(f.stride) + ", N " + std::to_string(n) + ", " +
              (mode422 ? "4:2:2 " : "4:2:0 ") + siting_name(where) + ", " + executor::describe(e) +
              ": " + err;
    return err;
}

// RandomFramesMatchTheReference indexes this with pick(0, 2), so that range has to follow the
// number of entries.
const chroma_siting all_sitings[] = {chroma_siting::center, chroma_siting::left,
                                     chroma_siting::top_left};

}  // namespace

TEST(CositedTable, BuiltTablesAreThePublishedOnes) {
    // Literal values, so this test does not rest on the reference model's formula as the next one
    // does.
    const struct {
        int n;
        std::vector<int32_t> entries;
    } published[] = {
        {0, {131072, 65536}},
        {1, {144786, 58679}},
        {2, {129842, 74420, 0, -8269}},
        {3, {131448, 79910, 0, -17758, 0, 3196}},
        {8, {131050, 82895, 0, -26229, 0, 14132, 0, -8505, 0, 5145, 0, -2920, 0, 1397, 0, -368}},
    };
    // Comparing vectors checks the length as well, and with it the order that cosited_entries
    // used.
    for (const auto& p : published) EXPECT_EQ(cosited_entries(p.n), p.entries) << "N " << p.n;
}

TEST(CositedTable, EveryOrderMatchesTheFormulaAndSumsToOne) {
    for (int n = 1; n <= 8; ++n) {
        const auto w = cosited_entries(n);
        EXPECT_EQ(w, ref::cosited_table(n)) << n;
        // Entry 0 is the centre and counts once; every other distance occurs on both sides and
        // counts twice. For N 1 that is 144786 + 2 * 58679 = 262144, which is 1 << 18. A sum that
        // is off would change the level of flat chroma.
        int64_t sum = w[0];
        for (size_t d = 1; d < w.size(); ++d) sum += 2 * int64_t{w[d]};
        EXPECT_EQ(sum, 1 << 18) << n;
        // The kernel's zeros, and the form the vector kernels rely on.
        for (size_t d = 2; d < w.size(); d += 2) EXPECT_EQ(w[d], 0) << n << " " << d;
        // The two largest weights do not fit in 16 signed bits, but their distances from 1 << 17
        // and 1 << 16 must. At N 8 the second entry is 82895, and 82895 - 65536 = 17359 fits.
        EXPECT_LE(std::abs(w[0] - (1 << 17)), 32767) << n;
        EXPECT_LE(std::abs(w[1] - (1 << 16)), 32767) << n;
        for (size_t d = 3; d < w.size(); ++d) EXPECT_LE(std::abs(w[d]), 32767) << n;
    }
}

TEST(CositedTable, OrdersAreClampedAndTablesStayPut) {
    // These compare addresses, not contents: a clamped order must return the very same table, and
    // neighbouring orders must return different ones.
    EXPECT_EQ(cosited_table(-3), cosited_table(0));
    EXPECT_EQ(cosited_table(9), cosited_table(8));
    EXPECT_EQ(cosited_order(0), 1);
    EXPECT_EQ(cosited_order(-1), 1);
    EXPECT_EQ(cosited_order(5), 5);
    EXPECT_EQ(cosited_order(12), 8);
    for (int n = 0; n < 8; ++n) EXPECT_NE(cosited_table(n), cosited_table(n + 1)) << n;
}

// A single coloured column at x0 on grey: the chroma each pixel pair gets.
std::vector<int> column_response(int x0, int n, bool mode422, chroma_siting where) {
    // The width of 40 gives 20 pairs. The colour sits at column 20 or 21, and co-sited weights
    // reach at most 15 columns, so the frame's edges stay out of the response. All rows are alike,
    // so reading row 2 is enough.
    frames::test_frame f(40, 6);
    f.fill([&](int x, int) {
        return ref::pixel{100, static_cast<int16_t>(x == x0 ? 1600 : 0), 0};
    });
    run(f, n, mode422, where, nullptr);
    std::vector<int> out;
    for (int k = 0; k < 20; ++k) out.push_back(f.at(2 * k, 2).cb);
    return out;
}

// A single coloured row at r0: the chroma each row pair gets (4:2:0).
std::vector<int> row_response(int r0, int n, chroma_siting where) {
    // The column test turned on its side. 4:2:2 is not offered because it leaves rows unmixed: in
    // BoxesRoundPerDirection its second row stays 0 beside a coloured first one.
    frames::test_frame f(6, 40);
    f.fill([&](int, int r) {
        return ref::pixel{100, static_cast<int16_t>(r == r0 ? 1600 : 0), 0};
    });
    run(f, n, false, where, nullptr);
    std::vector<int> out;
    for (int p = 0; p < 20; ++p) out.push_back(f.at(2, 2 * p).cb);
    return out;
}

// The even response must peak at group k alone, and no group of the odd response may reach that
// peak. At N 0 with 4:2:2 the weights are 1/4, 1/2, 1/4, so 1600 at column 20 gives pair 10 a
// value of 800, while at column 21 it gives pairs 10 and 11 400 each.
void expect_even_keeps_most(const std::vector<int>& even, const std::vector<int>& odd, int k,
                            const std::string& what) {
    for (size_t j = 0; j < even.size(); ++j) {
        EXPECT_LE(odd[j], even[k] - 1) << what << ": odd, group " << j;
        // Group k is the peak itself and cannot be less than itself.
        if (static_cast<int>(j) != k) {
            EXPECT_LT(even[j], even[k]) << what << ": even, group " << j;
        }
    }
}

// A centred filter has its axis between the two columns of a pair. Reflecting about 20.5 exchanges
// columns 20 and 21 and sends pair 10 + m to pair 10 - m, so the two responses must be equal in
// reverse. With k 10 the indices run from 2 to 18, inside the 20 entries; k must leave 8 groups on
// both sides.
void expect_mirror_images(const std::vector<int>& even, const std::vector<int>& odd, int k,
                          const std::string& what) {
    for (int m = 0; m <= 8; ++m)
        EXPECT_EQ(even[k + m], odd[k - m]) << what << ": groups " << k + m << " and " << k - m;
}

TEST(Siting, ASingleColumnIsKeptMostAtTheEvenColumnWhenCosited) {
    // Column 20 is the even column of pair 10, column 21 its odd one.
    for (int n = 0; n <= 8; ++n)
        for (bool mode422 : {true, false}) {
            const std::string what = "N " + std::to_string(n) + (mode422 ? " 4:2:2" : " 4:2:0");
            for (chroma_siting s : {chroma_siting::left, chroma_siting::top_left})
                expect_even_keeps_most(column_response(20, n, mode422, s),
                                       column_response(21, n, mode422, s), 10,
                                       what + " " + siting_name(s));
            const auto even = column_response(20, n, mode422, chroma_siting::center);
            const auto odd = column_response(21, n, mode422, chroma_siting::center);
            expect_mirror_images(even, odd, 10, what + " centre");
        }
}

TEST(Siting, ASingleRowIsKeptMostAtTheEvenRowOnlyWhenTopLeft) {
    for (int n = 0; n <= 8; ++n) {
        const std::string what = "N " + std::to_string(n);
        expect_even_keeps_most(row_response(20, n, chroma_siting::top_left),
                               row_response(21, n, chroma_siting::top_left), 10, what);
        // Left siting shifts the horizontal direction only, so down the rows it must still behave
        // as centred.
        for (chroma_siting s : {chroma_siting::center, chroma_siting::left})
            expect_mirror_images(row_response(20, n, s), row_response(21, n, s), 10,
                                 what + " " + siting_name(s));
    }
}

TEST(Siting, BoxesRoundPerDirection) {
    // At N = 0 a co-sited direction floors its triangle, a centred one
    // truncates its mean toward zero; 4:2:0 takes the rows first. Rows of
    // cb: -3 -2 5 0 and 0 0 0 0, so the rows' triangles are -3, 2 and 0, 0.
    const struct {
        bool mode422;
        chroma_siting where;
        int row0[4], row1[4];
    } cases[] = {
        {true, chroma_siting::center, {-2, -2, 2, 2}, {0, 0, 0, 0}},       // (-3 - 2) / 2
        {true, chroma_siting::left, {-3, -3, 2, 2}, {0, 0, 0, 0}},         // floor(-11 / 4)
        {true, chroma_siting::top_left, {-3, -3, 2, 2}, {0, 0, 0, 0}},     // as left
        {false, chroma_siting::center, {-1, -1, 1, 1}, {-1, -1, 1, 1}},    // -5 / 4
        {false, chroma_siting::left, {-1, -1, 1, 1}, {-1, -1, 1, 1}},      // (-3 + 0) / 2
        {false, chroma_siting::top_left, {-3, -3, 1, 1}, {-3, -3, 1, 1}},  // floor(-9 / 4)
    };
    for (const auto& c : cases) {
        // Two rows make a single row pair, so 4:2:0 gives both the same chroma while 4:2:2 keeps
        // them apart. Positions beyond the edge repeat the edge pixel: the left triangle at column
        // 0 is (-3 + 2 * -3 - 2) / 4, and top-left's second pair is (2 + 2 * 2 + 0) / 4 = 1.5 down
        // the rows, floored to 1.
        frames::test_frame f(4, 2, 0);
        const int cb[2][4] = {{-3, -2, 5, 0}, {0, 0, 0, 0}};
        f.fill([&](int x, int r) { return ref::pixel{7, static_cast<int16_t>(cb[r][x]), 0}; });
        run(f, 0, c.mode422, c.where, nullptr);
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(f.at(x, 0).cb, c.row0[x])
                << siting_name(c.where) << " " << c.mode422 << " x " << x;
            EXPECT_EQ(f.at(x, 1).cb, c.row1[x])
                << siting_name(c.where) << " " << c.mode422 << " x " << x;
            // Luma must come through untouched.
            EXPECT_EQ(f.at(x, 0).y, 7);
        }
    }
}

TEST(Siting, CentreIsTheDefaultAndUnknownValuesActAsIt) {
    std::mt19937 rng(7);
    frames::test_frame base(37, 23, 2);
    base.fill_random(rng, -2048, 2047);
    for (int n : {0, 1, 2, 8})
        for (bool mode422 : {true, false}) {
            auto want = base;
            FILTER_PROC_INFO fpip = harness::frame_info(want);
            // Called directly rather than through run, because run assigns the siting and would
            // hide the default under test.
            process_chroma_frame(chroma_settings{n, mode422}, &fpip, chroma_executor{});
            if (fpip.ycp_edit == reinterpret_cast<PIXEL_YC*>(want.temp.data()))
                want.edit.swap(want.temp);
            // Each value must reproduce the default's picture exactly, whatever its sign or size.
            for (int v : {0, 3, -1, 1000}) {
                auto f = base;
                run(f, n, mode422, static_cast<chroma_siting>(v), nullptr);
                EXPECT_EQ(frames::first_difference(f.edit, want.edit, f.stride), "")
                    << "siting value " << v << ", N " << n;
            }
        }
}

TEST(Siting, FlatChromaOfAnyValuePassesUnchanged) {
    for (int16_t v : {int16_t{-32768}, int16_t{-1}, int16_t{0}, int16_t{8192}, int16_t{32767}})
        for (int n = 0; n <= 8; ++n)
            for (bool mode422 : {true, false})
                for (chroma_siting s : {chroma_siting::left, chroma_siting::top_left}) {
                    frames::test_frame f(40, 36);
                    f.fill([&](int x, int r) {
                        // Cr gets the complement of cb, so for v -32768 it is 32767 and both ends
                        // of the range are filtered in one frame. Luma varies from pixel to pixel,
                        // so any of it leaking into chroma would show.
                        return ref::pixel{static_cast<int16_t>(x ^ r), v, static_cast<int16_t>(~v)};
                    });
                    const auto before = f.edit;
                    // The weights sum to 1 << 18, so a flat value must come back exactly. At
                    // -32768 the full weighted sum is -(1 << 33), beyond 32 bits, which makes the
                    // extremes the hard cases.
                    run(f, n, mode422, s, nullptr);
                    EXPECT_EQ(frames::first_difference(f.edit, before, f.stride), "")
                        << v << " N " << n << " " << siting_name(s);
                }
}

TEST(Siting, EveryKernelTableMatchesTheReference) {
    // Sizes around the vector widths, the chunks and the sweep's seams;
    // host-range, full-range and spiky contents; every executor kind.
    const struct {
        int w, h, extra;
    } sizes[] = {{1, 1, 0},   {2, 1, 1},   {2, 2, 0},   {3, 3, 2},  {5, 7, 1},   {8, 4, 0},
                 {9, 9, 3},   {16, 6, 0},  {17, 17, 5}, {33, 5, 0}, {48, 12, 7}, {65, 3, 2},
                 {130, 9, 0}, {513, 4, 3}, {40, 70, 0}, {37, 61, 2}};
    // Whatever an executor does with its pieces, the picture must equal the reference. Seventeen
    // threads also meet frames of a single row, where there are more pieces than rows.
    const executor executors[] = {{executor::threaded, 3},           {executor::in_turn, 5},
                                  {executor::refusing, 4},           {executor::run_then_fail, 3},
                                  {executor::even_ids_then_fail, 7}, {executor::threaded, 17}};
    const chroma_kernels* tables[8];
    const int count = available_chroma_kernels(tables, 8);
    std::mt19937 rng(20261225);
    int i = 0;
    for (int t = 0; t < count; ++t) {
        // Never named again: constructing it selects the table, and it must live until all of this
        // table's cases have run. A failing ASSERT returns from the test, and its destructor still
        // runs then.
        forced_kernels k(tables[t]);
        for (const auto& s : sizes)
            for (int n = 0; n <= 8; ++n)
                for (bool mode422 : {true, false})
                    for (chroma_siting where : all_sitings) {
                        frames::test_frame f(s.w, s.h, s.extra);
                        // One counter picks both contents and executor: kind 0 is the full 16-bit
                        // range, 1 and 2 the narrower one, and 3 the narrower one with a single cb
                        // of 32767.
                        const int kind = i % 4;
                        if (kind == 0)
                            f.fill_random(rng, -32768, 32767);
                        else
                            f.fill_random(rng, -2048, 2047);
                        if (kind == 3 && f.w > 0 && f.h > 0)
                            f.at(static_cast<int>(rng() % f.w), static_cast<int>(rng() % f.h)).cb =
                                32767;
                        // Every seventh case runs without an executor, the others take the six in
                        // turn: i 6 gives null, i 7 gives executors[1]. The counter is not reset
                        // between sizes or tables.
                        const executor* e = i % 7 == 6 ? nullptr : &executors[i % 6];
                        ++i;
                        ASSERT_EQ(run_and_check(f, n, mode422, where, e), "") << tables[t]->name;
                    }
    }
}

TEST(Siting, RandomFramesMatchTheReference) {
    std::mt19937 rng(1225);
    // Orders -1, 9 and 10 lie outside 0 to 8, so the dispatch and the model must clamp them alike.
    // Heights are size / 2 + 1, from 1 to 151.
    std::uniform_int_distribution<int> size(1, 300), order(-1, 10), threads(1, 17), pick(0, 2);
    for (int i = 0; i < 150; ++i) {
        frames::test_frame f(size(rng), size(rng) / 2 + 1, i % 4);
        f.fill_random(rng, i % 3 == 0 ? -32768 : -2048, i % 3 == 0 ? 32767 : 2047);
        const executor e{executor::threaded, threads(rng)};
        ASSERT_EQ(run_and_check(f, order(rng), i % 2 == 0, all_sitings[pick(rng)], &e), "")
            << "case " << i;
    }
}

TEST(Siting, ResultDoesNotDependOnTheThreadCount) {
    std::mt19937 rng(99);
    frames::test_frame base(101, 67, 5);
    base.fill_random(rng, -2048, 2047);
    for (int n : {0, 3})
        for (bool mode422 : {true, false})
            for (chroma_siting where : {chroma_siting::left, chroma_siting::top_left}) {
                auto want = base;
                // The run without an executor is the yardstick. Each thread count then starts from
                // a fresh copy of base, since filtering a result again would compare something
                // else.
                run(want, n, mode422, where, nullptr);
                for (int t = 1; t <= 17; ++t) {
                    auto f = base;
                    const executor e{executor::threaded, t};
                    run(f, n, mode422, where, &e);
                    ASSERT_EQ(frames::first_difference(f.edit, want.edit, f.stride), "")
                        << t << " threads, N " << n << " " << siting_name(where);
                }
            }
}
