// Box averaging (N = 0): plain means over pixel pairs or 2 x 2 blocks.
#include <gtest/gtest.h>

#include "tests/support/host_harness.h"

namespace {

// Each pair holds the two check values in the order host.set and run_and_check take them after N.
const int mode422[] = {1, 0};
const int mode420[] = {0, 1};

}  // namespace

TEST(Box, MeansTruncateTowardZero) {
    harness::host host;
    harness::thread_count = 1;

    // Cb sums to -3 and half of that is -1.5, so -1 shows truncation where flooring would give -2.
    // Cr mirrors it: 3 / 2 must give 1, which rules out rounding up.
    frames::test_frame pair(2, 1);
    pair.fill([](int x, int) {
        return ref::pixel{100, static_cast<int16_t>(x == 0 ? -3 : 0),
                          static_cast<int16_t>(x == 0 ? 3 : 0)};
    });
    host.set(0, mode422[0], mode422[1]);
    host.run(pair);
    EXPECT_EQ(pair.at(0, 0).cb, -1);
    EXPECT_EQ(pair.at(1, 0).cb, -1);
    EXPECT_EQ(pair.at(0, 0).cr, 1);

    frames::test_frame block(2, 2);
    // -7 / 4 is -1.75: truncation gives -1, while flooring and rounding to nearest both give -2.
    // Cr carries the negated values, so its mean must be 1.
    const int16_t cb[2][2] = {{-4, -1}, {-2, 0}};  // sums to -7
    block.fill([&](int x, int r) {
        return ref::pixel{7, cb[r][x], static_cast<int16_t>(-cb[r][x])};
    });
    host.set(0, mode420[0], mode420[1]);
    host.run(block);
    for (int r = 0; r < 2; ++r)
        for (int x = 0; x < 2; ++x) {
            EXPECT_EQ(block.at(x, r).cb, -1);
            EXPECT_EQ(block.at(x, r).cr, 1);
            EXPECT_EQ(block.at(x, r).y, 7);
        }
}

TEST(Box, FlatChromaAndLumaPassUnchanged) {
    harness::host host;
    harness::thread_count = 3;
    // The extremes test the width of the sum: four times -32768 is -131072, far outside int16_t.
    // Cr uses -v - 1 because it stays in range for every v, whereas plain -v would not fit for
    // -32768.
    for (int16_t v : {int16_t{-32768}, int16_t{-1}, int16_t{0}, int16_t{1000}, int16_t{32767}})
        for (const int* m : {mode422, mode420}) {
            frames::test_frame f(9, 7);
            f.fill([&](int x, int r) {
                return ref::pixel{static_cast<int16_t>(x * 100 - r), v,
                                  static_cast<int16_t>(-v - 1)};
            });
            const auto before = f.edit;
            host.set(0, m[0], m[1]);
            host.run(f);
            EXPECT_EQ(frames::first_difference(f.edit, before, f.stride), "") << v;
        }
}

TEST(Box, OddAndDegenerateSizesMatchTheReference) {
    // w = 1 and h = 1 (4:2:0) leave the frame as it is; an odd last column
    // or row keeps its own chroma.
    harness::host host;
    // The seed is fixed, and one generator feeds all frames, so each size gets different pixels
    // but every run of the test repeats them.
    std::mt19937 rng(1);
    for (int w : {0, 1, 2, 3, 8, 31})
        for (int h : {0, 1, 2, 5, 16})
            for (int threads : {1, 4})
                for (const int* m : {mode422, mode420}) {
                    harness::thread_count = threads;
                    frames::test_frame f(w, h);
                    f.fill_random(rng, -32768, 32767);
                    EXPECT_EQ(harness::run_and_check(host, f, 0, m[0], m[1]), "");
                }
}
