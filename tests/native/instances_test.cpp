// Two live filters made from the one record, driven at the same time from
// two threads with different orders and modes, as a host that runs the
// filter twice (or two editor windows) would: each keeps its own frames.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>

#include "standin/filter_host.h"
#include "tests/support/frames.h"

namespace {

// Frames run by one filter; "" when every one matched the reference,
// otherwise the first that did not.
std::string drive(int which, int frame_count) {
    standin::filter_host host(which == 0 ? 3 : 2);
    std::mt19937 rng(static_cast<unsigned>(which + 1));
    std::uniform_int_distribution<int> width(1, 72), height(1, 30), extra(0, 4);
    for (int k = 0; k < frame_count; ++k) {
        // The two filters never share an order (1 + k % 8 against 8 - k % 8)
        // and, but for the box frames, never a mode.
        const int n = which == 0 ? 1 + k % 8 : 8 - k % 8;
        const bool mode422 = (k / 50 + which) % 2 == 0;
        host.set_n(k % 97 == 0 ? 0 : n);
        host.select_mode(mode422 ? standin::chroma_mode::yuv422 : standin::chroma_mode::yuv420);
        frames::test_frame f(width(rng), height(rng), extra(rng));
        f.fill_random(rng, -2048, 2047);
        const auto want = f.expected(host.n(), host.checks()[0], host.checks()[1]);
        const PIXEL_YC* out =
            host.process(reinterpret_cast<PIXEL_YC*>(f.edit.data()),
                         reinterpret_cast<PIXEL_YC*>(f.temp.data()), f.w, f.h, f.stride);
        if (out == reinterpret_cast<PIXEL_YC*>(f.temp.data())) f.edit.swap(f.temp);
        std::string e = frames::first_difference(f.edit, want, f.stride);
        if (e.empty()) e = frames::margin_damage(f, f.edit);
        if (!e.empty())
            return "filter " + std::to_string(which) + ", frame " + std::to_string(k) + " (" +
                   std::to_string(f.w) + "x" + std::to_string(f.h) + ", N " +
                   std::to_string(host.n()) + (mode422 ? ", 4:2:2" : ", 4:2:0") + "): " + e;
    }
    return "";
}

}  // namespace

TEST(Instances, TwoFiltersOnTwoThreadsEachGetTheirOwnFrames) {
    constexpr int frame_count = 3000;
    std::string errors[2];
    std::thread other([&] { errors[1] = drive(1, frame_count); });
    errors[0] = drive(0, frame_count);
    other.join();
    EXPECT_EQ(errors[0], "");
    EXPECT_EQ(errors[1], "");
}
