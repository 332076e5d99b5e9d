/*
 * Writes a run's results as two text files: a CSV with a row per measured case, and a table of
 * columns for the plot. Both take their figures from run_results and leave a gap where there is
 * none, an empty field in the CSV and NaN in the plot data, so that the columns stay aligned.
 */
#include "bench/data_files.h"

#include <cmath>
#include <fstream>

#include "bench/config.h"
#include "bench/traffic.h"

namespace bench {

namespace {

// Rounded to an integer, because a stream would by default print a double such as 24883200 as
// 2.48832e+07.
std::string whole(double bytes) { return std::to_string(std::llround(bytes)); }

// The peers get an empty field, since the traffic estimate covers Velmora's paths and the copy.
std::string bytes_of(const case_key& k) {
    if (k.what == impl::copy) return whole(copy_traffic(k.w, k.h).total_bytes());
    if (k.what == impl::velmora)
        return whole(filter_traffic(k.yuv420, k.n, k.w, k.h, k.reconstruct).total_bytes());
    return "";
}

const char* mode_of(bool yuv420) { return yuv420 ? "420" : "422"; }

}  // namespace

void write_csv(const std::string& path, const run_results& r) {
    std::ofstream out(path);
    out << "impl,variant,mode,n,width,height,threads,ms_min,ms_median,iterations,ms_best,"
           "repetitions,bytes_moved,siting,reconstruct\n";
    for (const auto& c : r.cases.all()) {
        const measurement& m = c->result;
        // Cases that were filtered out or failed leave no row.
        if (!m.done) continue;
        const case_key& k = c->key;
        out << impl_name(k.what) << "," << k.variant << ","
            << (k.what == impl::copy ? "" : mode_of(k.yuv420)) << "," << k.n << "," << k.w << ","
            << k.h << "," << k.threads << "," << m.mean_ms << "," << m.median_ms << "," << m.frames
            << "," << m.best_ms << "," << m.repetitions << "," << bytes_of(k) << ","
            << (k.what == impl::velmora ? siting_name(k.siting) : "") << ","
            << (k.what == impl::velmora ? reconstruct_name(k.reconstruct) : "") << "\n";
    }
    // These rows fill the same 15 columns by hand: the two commas after ms_best leave repetitions
    // empty, and the size is fixed at fhd. A new column must be added in both loops and in the
    // header line.
    for (const auto& [k, row] : r.wine)
        out << "velmora_wine32,dll," << mode_of(k.yuv420) << "," << k.n << "," << fhd.w << ","
            << fhd.h << "," << k.threads << "," << row.mean_ms << "," << row.median_ms << ","
            << row.frames << "," << row.best_ms << ",,"
            << whole(filter_traffic(k.yuv420, k.n, fhd.w, fhd.h).total_bytes())
            << ",center,replicate\n";
}

void write_plot_data(const std::string& path, const run_results& r) {
    std::ofstream out(path);
    out << "# N velmora420 velmora422 zimg420 zimg422 swscale420 swscale422 copy (ms per frame, "
        << fhd.w << "x" << fhd.h << ", one thread)\n";
    // A figure that is missing, zero or negative becomes the word NaN, which keeps each row at
    // eight columns.
    auto cell = [](double v) {
        return std::isfinite(v) && v > 0 ? std::to_string(v) : std::string("NaN");
    };
    // The copy does not depend on N, so its one figure is repeated in each row and plots as a
    // level line.
    const double copy = r.copy(fhd.w, fhd.h, 0);
    for (int n : orders) {
        out << n;
        for (bool yuv420 : {true, false}) out << " " << cell(r.velmora(yuv420, n, fhd.w, fhd.h, 0));
        // Box has no peer figure, so n = 0 gives NaN without a lookup. The loop order, 4:2:0
        // before 4:2:2, has to match the header line.
        for (impl i : {impl::zimg, impl::swscale})
            for (bool yuv420 : {true, false})
                out << " " << cell(n ? r.peer(i, yuv420, n, fhd.w, fhd.h) : NAN);
        out << " " << cell(copy) << "\n";
    }
}

}  // namespace bench
