// The run as markdown: one section per table. The whole report goes to
// table.md; the summary sections are the ones docs/performance.md shows.
#pragma once

#include <string>
#include <vector>

#include "bench/run_results.h"

namespace bench {

struct section {
    std::string title;
    std::string body;
    bool summary;
};

std::vector<section> report_sections(const run_results& r);

// A line saying which kernels and which statistic, then the sections (only
// the summary ones when asked), each under a "###" heading.
std::string markdown(const run_results& r, const std::vector<section>& sections, bool summary_only);

}  // namespace bench
