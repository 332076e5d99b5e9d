// What the benchmarks measure and for how long, in one place for both the
// native benchmark and the Windows timing program: frame sizes, the orders
// and thread counts of the cases, and the run lengths.
#pragma once

#include <cstddef>

#include "host/aviutl_filter.h"

namespace bench {

struct frame_size {
    int w, h;
    size_t pixels() const { return static_cast<size_t>(w) * static_cast<size_t>(h); }
    size_t frame_bytes() const { return pixels() * sizeof(PIXEL_YC); }
};

// The size every ratio and target is taken at, and the large one that no
// longer fits the last-level cache.
constexpr frame_size fhd{1920, 1080};
constexpr frame_size uhd{3840, 2160};

// N of the filter (0 = box, the filter's own meaning of the track bar).
constexpr int orders[] = {0, 1, 2, 3, 8};
constexpr int order_count = sizeof orders / sizeof orders[0];

// 0 = the executor slot left null (one thread, the calling one); K = a
// K-thread pool behind the executor.
constexpr int thread_counts[] = {0, 1, 2, 4, 8};
constexpr int thread_count_count = sizeof thread_counts / sizeof thread_counts[0];
constexpr int most_threads = 8;

// The DLL under Wine: one thread and the largest pool, at fhd only.
constexpr int wine_thread_counts[] = {0, most_threads};

// How long each case runs: every repetition at least `min_seconds`, and
// `repetitions` of them (the benchmark interleaves all cases' repetitions).
struct run_length {
    double min_seconds;
    int repetitions;
};
constexpr run_length full_run{0.1, 5};
constexpr run_length full_run_large{0.15, 3};  // uhd: fewer, longer repetitions
constexpr run_length quick_run{0.02, 2};
// The DLL under Wine: the same time per case as full_run, in shorter runs,
// so that its interleaved runs spread over the whole timing program.
constexpr run_length wine_run{0.05, 10};

}  // namespace bench
