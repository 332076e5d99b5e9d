// The run as data: every figure as CSV, and the plot's columns.
#pragma once

#include <string>

#include "bench/run_results.h"

namespace bench {

// One row per finished case, then one per Wine row:
//   impl,variant,mode,n,width,height,threads,ms_min,ms_median,iterations,ms_best,
//   repetitions,bytes_moved
// ms_min is the minimum over repetitions of the mean frame time, iterations
// the timed frames of all repetitions together, bytes_moved the estimate of
// bench/traffic.h (Velmora's paths and the copy).
void write_csv(const std::string& path, const run_results& r);

// Time per frame against N at fhd, one thread: N, then Velmora 4:2:0 and
// 4:2:2, zimg 4:2:0 and 4:2:2, swscale 4:2:0 and 4:2:2, frame copy (what
// plot.gp draws).
void write_plot_data(const std::string& path, const run_results& r);

}  // namespace bench
