// The soak's sequence of frames: what the user and the host change before
// each frame. Generated from a seed with a generator of its own, so the
// native soak and the one against velmora.auf under Wine see the very same
// sequence.
#pragma once

#include <cstdint>

namespace soak {

// splitmix64: the same numbers on every compiler and standard library.
struct rng {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    bool one_in(int n) { return below(n) == 0; }
};

// Executor sizes the host switches between; 0 is a null executor slot.
constexpr int thread_choices[] = {0, 1, 2, 3, 4, 6, 8, 13, 16, 32};
constexpr int thread_choice_count = sizeof thread_choices / sizeof thread_choices[0];

struct step {
    int w, h, extra;  // frame size; stride is w + extra
    int track;        // track-bar value the user left
    int clicks[2];    // check boxes clicked before the frame, in order
    int click_count;
    int threads;         // executor threads for this frame
    uint32_t fill_seed;  // samples
    bool full_range;     // samples over all of int16 instead of the host's range
};

class sequence {
public:
    sequence(uint64_t seed, int max_w, int max_h) : rng_{seed}, max_w_(max_w), max_h_(max_h) {}

    step next() {
        step s{};
        // The size changes every frame: now and then the largest, now and
        // then a tiny one, mostly anything in between.
        const int kind = rng_.below(16);
        if (kind == 0) {
            s.w = max_w_;
            s.h = max_h_;
        } else if (kind == 1) {
            s.w = rng_.below(5);
            s.h = rng_.below(5);
        } else {
            s.w = 1 + rng_.below(max_w_);
            s.h = 1 + rng_.below(max_h_);
        }
        s.extra = rng_.one_in(4) ? 0 : rng_.below(48);
        // Track bar: mostly 0 .. 8, sometimes beyond either end.
        if (rng_.one_in(2)) track_ = rng_.one_in(10) ? rng_.below(40) - 20 : rng_.below(9);
        s.track = track_;
        s.click_count = 0;
        while (s.click_count < 2 && rng_.one_in(3)) s.clicks[s.click_count++] = rng_.below(2);
        if (rng_.one_in(8)) threads_ = thread_choices[rng_.below(thread_choice_count)];
        s.threads = threads_;
        s.fill_seed = static_cast<uint32_t>(rng_.next());
        s.full_range = rng_.one_in(8);
        return s;
    }

private:
    rng rng_;
    int max_w_, max_h_;
    int track_ = 2;
    int threads_ = 4;
};

}  // namespace soak
