// Lanczos paths (N = 1 .. 8): the weight table, the published step
// responses, edge sizes, and a differential run against the reference.
#include <gtest/gtest.h>

#include "chroma/chroma.h"
#include "tests/support/host_harness.h"

namespace {

// Checks the order 1 to 8 weights first as bare tables and then as applied to frames. The table
// tests compare the integers with literals, with an independently computed reference and by
// address. The frame tests fill a test frame, give the host an order and two check values (1, 0
// for 4:2:2 and 0, 1 for 4:2:0), run it and read the result from the edit buffer. The thread count
// is shared state in the harness, so tests that depend on it set it before the run. Expected
// frames are computed from the input before the filter overwrites it.
std::vector<int32_t> table_entries(int n) {
    const int32_t* c = lanczos_table(n);
    // The length uses n as given while lanczos_table clamps it, so callers must stay within 1 to
    // 8: the table of order 8 has 16 entries, and 9 would ask for 18.
    return std::vector<int32_t>(c, c + 2 * n);
}

}  // namespace

TEST(LanczosTable, BuiltTablesAreThePublishedOnes) {
    // Entry l weighs the two samples lying l columns outside the pair, one on each side, and entry
    // 0 the pair itself. Each list sums to 131072, for example 117965 + 13107 for N = 1.
    const struct {
        int n;
        std::vector<int32_t> entries;
    } published[] = {
        {1, {117965, 13107}},
        {2, {113849, 30540, -10994, -2323}},
        {3, {117018, 35522, -17469, -8913, 3947, 967}},
        {8,
         {117799, 38763, -22661, -15560, 11469, 8759, -6805, -5316, 4138, 3186, -2403, -1756, 1220,
          777, -415, -123}},
    };
    for (const auto& p : published) EXPECT_EQ(table_entries(p.n), p.entries) << "N " << p.n;
}

TEST(LanczosTable, EveryOrderMatchesTheFormulaAndSumsToOneHalf) {
    // One half: each entry weighs two samples, so the kernel sums to 2^18.
    for (int n = 1; n <= 8; ++n) {
        EXPECT_EQ(table_entries(n), ref::lanczos_table(n)) << n;
        int32_t sum = 0;
        for (int32_t c : table_entries(n)) sum += c;
        // The sum must be exact after rounding to integers. With one unit missing here the whole
        // kernel is 2 short of 2^18, and a flat 32767 would be floored to 32766.
        EXPECT_EQ(sum, 1 << 17) << n;
    }
}

TEST(LanczosTable, OrdersAreClampedAndTablesStayPut) {
    // Out-of-range orders share the tables of 1 and 8, and a table is the
    // same memory on every call: it is built once, never rebuilt.
    EXPECT_EQ(lanczos_table(0), lanczos_table(1));
    EXPECT_EQ(lanczos_table(-3), lanczos_table(1));
    EXPECT_EQ(lanczos_table(9), lanczos_table(8));
    EXPECT_EQ(lanczos_table(100), lanczos_table(8));
    // Addresses are compared, not contents, so neighbouring orders need storage of their own.
    for (int n = 1; n < 8; ++n) EXPECT_NE(lanczos_table(n), lanczos_table(n + 1)) << n;
}

TEST(Lanczos, StepResponse422) {
    harness::host host;
    harness::thread_count = 2;
    frames::test_frame f(20, 3);
    f.fill([](int x, int) {
        // The step lies on a pair boundary: columns 8 and 9 are the last pair at 0, columns 10 and
        // 11 the first at 1000.
        const int16_t v = x < 10 ? 0 : 1000;
        return ref::pixel{static_cast<int16_t>(x), v, static_cast<int16_t>(-v)};
    });
    host.set(2, 1, 0);
    host.run(f);
    EXPECT_TRUE(host.exchanged);
    // Pair 3 (columns 6 and 7) touches the step only with its outermost weight: 1000 * -2323 /
    // 2^18 = -8.86, floored to -9. Pair 4 adds 30540 - 10994 - 2323 = 17223, which gives 65.7 and
    // so 65. The negated samples in cr floor the other way, to 8 and -66, which tells flooring
    // from truncation and from rounding to nearest.
    const int cb[10] = {0, 0, 0, -9, 65, 934, 1008, 1000, 1000, 1000};
    const int cr[10] = {0, 0, 0, 8, -66, -935, -1009, -1000, -1000, -1000};
    for (int r = 0; r < 3; ++r)
        for (int x = 0; x < 20; ++x) {
            EXPECT_EQ(f.at(x, r).cb, cb[x / 2]) << x;
            EXPECT_EQ(f.at(x, r).cr, cr[x / 2]) << x;
            EXPECT_EQ(f.at(x, r).y, x);
        }
}

TEST(Lanczos, StepResponse420) {
    harness::host host;
    harness::thread_count = 3;
    frames::test_frame f(8, 8);
    f.fill([](int x, int r) {
        return ref::pixel{static_cast<int16_t>(x + 8 * r), static_cast<int16_t>(r < 4 ? 0 : 1000),
                          0};
    });
    host.set(2, 0, 1);
    host.run(f);
    EXPECT_FALSE(host.exchanged);
    // These are the four middle values of the 4:2:2 response, now down the rows. Each row is flat,
    // so the horizontal pass changes nothing, and rows beyond the frame repeat the edge row.
    const int cb[4] = {-9, 65, 934, 1008};
    for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(f.at(x, r).cb, cb[r / 2]) << x << "," << r;
            EXPECT_EQ(f.at(x, r).cr, 0);
            EXPECT_EQ(f.at(x, r).y, x + 8 * r);
        }
}

// With two columns the clamp makes all left weights read column 0 and all right ones column 1.
// Each side sums to one half, so every order gives the same mean: (-3 + 0) / 2 floors to -2 and (7
// + 8) / 2 to 7.
TEST(Lanczos, TwoColumnsGiveTheFlooredMean) {
    harness::host host;
    for (int n : {1, 2, 8}) {
        frames::test_frame f(2, 1);
        f.fill([](int x, int) {
            return ref::pixel{5, static_cast<int16_t>(x ? 0 : -3), static_cast<int16_t>(x ? 8 : 7)};
        });
        host.set(n, 1, 0);
        host.run(f);
        EXPECT_EQ(f.at(0, 0).cb, -2);
        EXPECT_EQ(f.at(1, 0).cb, -2);
        EXPECT_EQ(f.at(0, 0).cr, 7);
        EXPECT_EQ(f.at(1, 0).cr, 7);
    }
}

TEST(Lanczos, DegenerateAndOddSizes) {
    // w = 1 (4:2:2) copies the row; h = 1 or w = 1 (4:2:0) leave the frame
    // as it is; an odd last column keeps its pixel, an odd last row keeps its
    // chroma but still feeds the last row pair through the clamp.
    harness::host host;
    std::mt19937 rng(2);
    for (int w : {0, 1, 2, 3, 5, 33})
        for (int h : {0, 1, 2, 3, 9})
            for (int n : {1, 2, 8})
                for (int c0 : {0, 1}) {
                    // This gives 1 to 5 threads, at times more than there are rows: a 2x2 frame
                    // gets 5.
                    harness::thread_count = 1 + (w + h) % 5;
                    frames::test_frame f(w, h);
                    f.fill_random(rng, -2048, 2047);
                    const auto before = f.edit;
                    EXPECT_EQ(harness::run_and_check(host, f, n, c0, 1 - c0), "");
                    if (w <= 1 || (c0 == 0 && h <= 1)) {
                        EXPECT_EQ(frames::first_difference(f.edit, before, f.stride), "")
                            << w << "x" << h;
                    }
                }
}

TEST(Lanczos, FlatChromaOfAnyValuePassesUnchanged) {
    harness::host host;
    harness::thread_count = 2;
    for (int16_t v :
         {int16_t{-32768}, int16_t{-8192}, int16_t{-1}, int16_t{0}, int16_t{8192}, int16_t{32767}})
        for (int n = 1; n <= 8; ++n)
            for (int c0 : {0, 1}) {
                frames::test_frame f(40, 36);
                f.fill([&](int x, int r) {
                    // ~v is -v - 1, which fits 16 bits for every v; -v would not for -32768.
                    return ref::pixel{static_cast<int16_t>(x ^ r), v, static_cast<int16_t>(~v)};
                });
                const auto before = f.edit;
                host.set(n, c0, 1 - c0);
                host.run(f);
                EXPECT_EQ(frames::first_difference(f.edit, before, f.stride), "")
                    << v << " N " << n;
            }
}

TEST(Lanczos, LargeSamplesSaturateInsteadOfWrapping) {
    // Around the pair at 16, samples of +-A carry the signs of the N = 8
    // weights they meet: the largest sum the kernel can make, about 1.84 A,
    // which overflows 32 bits from A = 4500 on. The result must be the exact
    // value, saturated, in the single pass and in both passes of 4:2:0.
    harness::host host;
    harness::thread_count = 4;
    const auto c = ref::lanczos_table(8);
    auto sign = [&](int x) {
        // l is the index of the weight that column x meets for the pair 16 and 17. Columns 14 and
        // 19 both have l = 2, whose weight is negative, so they get -1; columns past the reach of
        // 16 weights get +1.
        const int l = x <= 16 ? 16 - x : x - 17;
        return l < 16 && c[l] < 0 ? -1 : 1;
    };
    for (int amplitude : {4500, 20000, 32767})
        for (int c0 : {0, 1}) {
            frames::test_frame f(40, 40);
            f.fill([&](int x, int r) {
                const int16_t a = static_cast<int16_t>(amplitude * sign(x) * sign(r));
                return ref::pixel{0, a, static_cast<int16_t>(-a)};
            });
            const auto want = f.expected(8, c0, 1 - c0);
            // Pins the reference itself, so that two results wrapped alike could not pass: 1.84 *
            // 32767 is about 60280, far beyond 16 bits.
            if (amplitude > 20000) {
                EXPECT_EQ(want[16 * f.stride + 16].cb, 32767);
                EXPECT_EQ(want[16 * f.stride + 16].cr, -32768);
            }
            EXPECT_EQ(harness::run_and_check(host, f, 8, c0, 1 - c0), "");
        }
}

TEST(Lanczos, MatchesTheReferenceOnRandomFrames) {
    std::mt19937 rng(20261222);
    std::uniform_int_distribution<int> size(1, 260), extra(0, 9), order(-1, 10), threads(0, 17);
    for (int i = 0; i < 120; ++i) {
        // The first eight cases walk through 1x8, 2x7 and so on to 8x1, so tiny frames are covered
        // whatever the generator yields.
        const int w = i < 8 ? 1 + i : size(rng);
        const int h = i < 8 ? 8 - i : size(rng) / 2 + 1;
        // 0 stands for a host without an executor; otherwise it is the number of threads.
        const int t = threads(rng);
        harness::host host(t == 0 ? nullptr : harness::threaded_exec);
        harness::thread_count = t == 0 ? 1 : t;
        frames::test_frame f(w, h, extra(rng));
        const bool extreme = i % 3 == 0;
        f.fill_random(rng, extreme ? -32768 : -2048, extreme ? 32767 : 2047);
        const int n = order(rng);
        const int c0 = i & 1;
        ASSERT_EQ(harness::run_and_check(host, f, n, c0, 1 - c0), "") << "case " << i;
    }
}

TEST(Lanczos, ResultDoesNotDependOnTheThreadCount) {
    std::mt19937 rng(99);
    frames::test_frame base(101, 67, 5);
    base.fill_random(rng, -2048, 2047);
    for (int c0 : {0, 1}) {
        harness::host single(nullptr);
        auto want = base;
        single.set(3, c0, 1 - c0);
        single.run(want);
        // One host serves all 17 runs, so anything it carried over from an earlier frame or thread
        // count would show as a difference.
        harness::host host;
        for (int t = 1; t <= 17; ++t) {
            harness::thread_count = t;
            auto f = base;
            host.set(3, c0, 1 - c0);
            host.run(f);
            ASSERT_EQ(frames::first_difference(f.edit, want.edit, f.stride), "") << t << " threads";
        }
    }
}
