// The benchmark's cases: what one case measures, its name, and the table
// of cases with their results, filled in as Google Benchmark reports them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bench {

enum class impl { velmora, zimg, swscale, copy };
const char* impl_name(impl i);

struct case_key {
    impl what;
    std::string variant;  // kernel set for velmora, "" otherwise
    bool yuv420;          // mode (copy: unused)
    int n;                // 0 = box (copy: unused)
    int w, h;
    int threads;  // 0 = executor slot null / calling thread
    // velmora: 0 the filter record (centred siting); 1 left, 2 top-left,
    // through the core's frame dispatch (the record has no siting)
    int siting = 0;
    // velmora: 0 replicate; 1 bilinear, 2 lanczos3, through the core's frame
    // dispatch like the sitings
    int reconstruct = 0;
};

// "velmora[avx2]/420/n2/1920x1080/t0", "velmora[avx2]/420/n2/topleft/1920x1080/t0",
// "velmora[avx2]/420/n2/bilinear/1920x1080/t0" (centred, bilinear),
// "zimg/422/n3/1920x1080/t0", "copy/3840x2160/t8": what --benchmark_filter
// matches.
std::string case_name(const case_key& k);

// One case's figures over its repetitions.
struct measurement {
    bool done = false;
    double best_ms = 0;    // fastest single frame over every repetition
    double mean_ms = 0;    // minimum over repetitions of the mean frame time
    double median_ms = 0;  // median over repetitions of the mean frame time
    int64_t frames = 0;    // timed frames, every repetition together
    int repetitions = 0;
    std::string label;  // kernel set the frames ran on (velmora)
};

// Which figure the tables show: the fastest frame holds up best on a machine
// busy with other work; the mean is what a long run averages.
enum class statistic { best, mean };

struct bench_case {
    case_key key;
    std::string name;
    measurement result;
};

class case_table {
public:
    bench_case& add(const case_key& k);
    bench_case* by_name(const std::string& name);
    // The figure of a finished case in the chosen statistic; NaN when the case
    // was not run (filtered out) or failed.
    double ms(const case_key& k, statistic s) const;
    const std::vector<std::unique_ptr<bench_case>>& all() const { return cases_; }

private:
    std::vector<std::unique_ptr<bench_case>> cases_;
    std::map<std::string, bench_case*> by_name_;
};

// Shorthands for the keys the tables look up.
inline case_key velmora_case(const std::string& set, bool yuv420, int n, int w, int h, int threads,
                             int siting = 0, int reconstruct = 0) {
    return {impl::velmora, set, yuv420, n, w, h, threads, siting, reconstruct};
}

// "center", "left", "topleft".
const char* siting_name(int siting);
// "replicate", "bilinear", "lanczos3".
const char* reconstruct_name(int reconstruct);
inline case_key peer_case(impl what, bool yuv420, int n, int w, int h) {
    return {what, "", yuv420, n, w, h, 0};
}
inline case_key copy_case(int w, int h, int threads) {
    return {impl::copy, "", false, 0, w, h, threads};
}

}  // namespace bench
