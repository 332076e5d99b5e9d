#include "bench/collector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "bench/timing.h"

namespace bench {

bool collector::ReportContext(const Context& context) {
    PrintBasicContext(&GetErrorStream(), context);
    return true;
}

// Called once with a case's repetitions (each the mean over its iterations)
// and once more with the aggregates Google Benchmark computes from them;
// the figures are made here from the repetitions, so the aggregates are
// not needed.
void collector::ReportRuns(const std::vector<Run>& runs) {
    std::vector<double> means;
    double best = INFINITY;
    int64_t frames = 0;
    bench_case* c = nullptr;
    std::string label;
    for (const Run& r : runs) {
        if (r.run_type != Run::RT_Iteration) continue;
        c = cases_.by_name(r.run_name.function_name);
        if (!c) continue;
        if (r.error_occurred) {
            std::fprintf(stderr, "%s: error: %s\n", c->name.c_str(), r.error_message.c_str());
            return;
        }
        means.push_back(r.GetAdjustedRealTime());
        auto it = r.counters.find(best_counter);
        if (it != r.counters.end()) best = std::min(best, it->second.value);
        frames += r.iterations;
        label = r.report_label;
    }
    if (!c || means.empty()) return;
    std::sort(means.begin(), means.end());
    measurement& m = c->result;
    m.mean_ms = means.front();
    m.median_ms = means.size() % 2 ? means[means.size() / 2]
                                   : (means[means.size() / 2 - 1] + means[means.size() / 2]) / 2;
    m.best_ms = best;
    m.frames = frames;
    m.repetitions = static_cast<int>(means.size());
    m.label = label;
    m.done = true;
    std::printf("%-44s best %8.3f  mean %8.3f ms/frame (median %.3f, %lld frames)%s%s\n",
                c->name.c_str(), m.best_ms, m.mean_ms, m.median_ms,
                static_cast<long long>(m.frames), m.label.empty() ? "" : "  ", m.label.c_str());
    std::fflush(stdout);
}

}  // namespace bench
