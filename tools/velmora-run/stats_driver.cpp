/*
 * Gathers figures frame by frame and turns them into a CSV, a plot and one line on stderr. The
 * order is open, then add for each frame in turn, then commit_with; an empty option name skips
 * that file throughout. A failure to open, write or commit is thrown as a run_error, which ends
 * the step at once.
 */
#include "tools/velmora-run/stats_driver.h"

#include <cstdio>

#include "tools/velmora-run/stats_plot.h"

namespace vrun {

namespace {

[[noreturn]] void fail(const std::string& name, const std::string& e) {
    throw run_error{e, display_name(name, "stdout")};
}

}  // namespace

void statistics::open() {
    auto open_one = [&](output_file& f, const std::string& name) {
        const std::string e = f.open(name, o_.sync);
        if (!e.empty()) fail(name, e);
    };
    if (!o_.stats.empty()) {
        open_one(csv_, o_.stats);
        const std::string header = stats_csv_header();
        if (!csv_.write(header.data(), header.size()))
            fail(o_.stats, csv_.error().empty() ? "write failed" : csv_.error());
    }
    if (!o_.stats_plot.empty()) open_one(plot_, o_.stats_plot);
}

void statistics::add(const frame_figures& f) {
    if (!o_.stats.empty()) {
        // The size is taken before the push, so the first frame is numbered 0, the index
        // worst_frame_line gets too.
        const std::string line = stats_csv_line(static_cast<long>(frames_.size()), f);
        if (!csv_.write(line.data(), line.size()))
            fail(o_.stats, csv_.error().empty() ? "write failed" : csv_.error());
    }
    frames_.push_back(f);
}

void statistics::commit_with(output_file& out) {
    // Drawn before the group commit, so a plot that fails throws while the output and CSV are not
    // yet in place.
    if (!o_.stats_plot.empty()) {
        const std::string e = write_png(plot_, plot_stats(frames_));
        if (!e.empty()) {
            plot_.discard();
            fail(o_.stats_plot, e);
        }
    }
    // Both arrays fill in step, so failed indexes the right name: with a plot but no CSV, count is
    // 2 and index 1 is the plot.
    output_file* files[3] = {&out};
    const std::string* names[3] = {&o_.output};
    size_t count = 1;
    if (!o_.stats.empty()) {
        files[count] = &csv_;
        names[count++] = &o_.stats;
    }
    if (!o_.stats_plot.empty()) {
        files[count] = &plot_;
        names[count++] = &o_.stats_plot;
    }
    size_t failed = 0;
    const std::string e = commit_group(files, count, failed);
    if (!e.empty()) fail(*names[failed], e);
    if (!frames_.empty()) {
        const size_t w = worst_frame(frames_);
        std::fprintf(stderr, "velmora-run: %s\n", worst_frame_line(w, frames_[w]).c_str());
    }
}

parallel_run on_threads(standin::filter_host& host) {
    standin::thread_pool* pool = host.pool();
    if (!pool) return {};
    return parallel_run{pool->size(), [pool](const std::function<void(int, int)>& job) {
                            pool->run(
                                [](int t, int n, void* p, void*) {
                                    (*static_cast<const std::function<void(int, int)>*>(p))(t, n);
                                },
                                const_cast<std::function<void(int, int)>*>(&job), nullptr);
                        }};
}

}  // namespace vrun
