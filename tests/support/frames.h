// Test frames: an edit and a scratch buffer with a margin of sentinel pixels
// right of w and below h, so any write outside the w x h region shows.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/reference.h"

namespace frames {

constexpr ref::pixel sentinel = {0x5A5A, -0x2BCD, 0x3C3C};
constexpr int margin_rows = 2;

struct test_frame {
    int w, h, stride;
    std::vector<ref::pixel> edit, temp;

    test_frame(int w_, int h_, int extra_columns = 3)
        : w(w_), h(h_), stride(w_ + extra_columns),
          edit(static_cast<size_t>(stride) * (h_ + margin_rows), sentinel),
          temp(edit.size(), sentinel) {}

    ref::pixel& at(int x, int r) { return edit[static_cast<size_t>(r) * stride + x]; }
    bool inside(size_t i) const {
        return static_cast<int>(i / stride) < h && static_cast<int>(i % stride) < w;
    }

    template <class F>  // f(x, r) -> pixel, for every pixel of the w x h region
    void fill(F f) {
        for (int r = 0; r < h; ++r)
            for (int x = 0; x < w; ++x) at(x, r) = f(x, r);
    }

    // Samples in [lo, hi]; occasionally pinned to the ends, where the
    // filter's sums are largest.
    void fill_random(std::mt19937& rng, int lo, int hi) {
        std::uniform_int_distribution<int> d(lo, hi), pick(0, 15);
        auto sample = [&]() -> int16_t {
            const int p = pick(rng);
            return static_cast<int16_t>(p == 0 ? lo : p == 1 ? hi : d(rng));
        };
        fill([&](int, int) { return ref::pixel{sample(), sample(), sample()}; });
    }

    // What the reference filter makes of the current edit buffer.
    std::vector<ref::pixel> expected(int track, int check0, int check1) const {
        std::vector<ref::pixel> e = edit;
        ref::filter(e, w, h, stride, track, check0, check1);
        return e;
    }

    // The same with a siting.
    std::vector<ref::pixel> expected_sited(int track, bool mode422, ref::siting where) const {
        std::vector<ref::pixel> e = edit;
        ref::filter_sited(e, w, h, stride, track, mode422, where);
        return e;
    }
};

// First difference between a result buffer and the expectation, or "".
inline std::string first_difference(const std::vector<ref::pixel>& got,
                                    const std::vector<ref::pixel>& want, int stride) {
    for (size_t i = 0; i < got.size(); ++i)
        if (!(got[i] == want[i]))
            return "pixel (" + std::to_string(i % stride) + ", " + std::to_string(i / stride) +
                   ") is {" + std::to_string(got[i].y) + ", " + std::to_string(got[i].cb) + ", " +
                   std::to_string(got[i].cr) + "}, expected {" + std::to_string(want[i].y) + ", " +
                   std::to_string(want[i].cb) + ", " + std::to_string(want[i].cr) + "}";
    return "";
}

// First pixel outside the w x h region that is no longer the sentinel, or "".
inline std::string margin_damage(const test_frame& f, const std::vector<ref::pixel>& buf) {
    for (size_t i = 0; i < buf.size(); ++i)
        if (!f.inside(i) && !(buf[i] == sentinel))
            return "margin pixel (" + std::to_string(i % f.stride) + ", " +
                   std::to_string(i / f.stride) + ") was written";
    return "";
}

// Rows below h only: the scratch buffer's w x h region may hold the 4:2:0
// intermediate, which is laid out without regard to rows.
inline std::string rows_below_damage(const test_frame& f, const std::vector<ref::pixel>& buf) {
    for (size_t i = static_cast<size_t>(f.h) * f.stride; i < buf.size(); ++i)
        if (!(buf[i] == sentinel))
            return "scratch row " + std::to_string(i / f.stride) + " was written";
    return "";
}

}  // namespace frames
