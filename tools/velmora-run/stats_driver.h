// The statistics of a run: the CSV written as the frames go, the plot made
// at the end, and the output, the CSV and the plot put in place as one
// group; the measuring itself is stats.h's.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "standin/filter_host.h"
#include "tools/velmora-run/options.h"
#include "tools/velmora-run/output_file.h"
#include "tools/velmora-run/stats.h"

namespace vrun {

class statistics {
public:
    explicit statistics(const options& o) : o_(o) {}
    bool on() const { return !o_.stats.empty() || !o_.stats_plot.empty(); }
    // Opens the CSV (and writes its header) and the plot's file.
    void open();
    void add(const frame_figures& f);
    // Writes the plot, then puts the output, the CSV and the plot in place
    // together (see commit_group), then reports the worst frame.
    void commit_with(output_file& out);

private:
    const options& o_;
    output_file csv_, plot_;
    std::vector<frame_figures> frames_;
};

// A meter, or the reason Little CMS could not set one up as a run error.
template <typename Make>
std::unique_ptr<stats_meter> make_meter(Make make) {
    try {
        return make();
    } catch (const std::runtime_error& e) {
        throw run_error{std::string("statistics: ") + e.what(), ""};
    }
}

// The host's threads for the statistics' row slices.
parallel_run on_threads(standin::filter_host& host);

}  // namespace vrun
