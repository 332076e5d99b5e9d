// The CIEDE2000 figures per frame as a line plot (mean and 99th
// percentile against the frame), drawn with the chart's own text, as an
// 8-bit RGB picture.
#pragma once

#include <vector>

#include "tools/velmora-run/png_io.h"
#include "tools/velmora-run/stats.h"

namespace vrun {

constexpr int stats_plot_width = 800;
constexpr int stats_plot_height = 400;

png_picture plot_stats(const std::vector<frame_figures>& frames);

}  // namespace vrun
