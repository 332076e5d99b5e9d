// Velmora's frame time through the filter record, beside zimg, swscale and a
// plain frame copy on the same contents, in one run; then the report (tables
// of ratios, bytes moved, the targets), the figures as CSV and the data of
// the plot.
//
//   velmora_bench [--csv=FILE] [--table=FILE] [--summary=FILE] [--plot-data=FILE]
//                 [--wine=FILE] [--stat=best|mean] [--quick] [--no-4k]
//                 [--benchmark_... flags]
//
// --table writes the whole report, --summary only the sections
// docs/performance.md shows. What one frame is, for each kind of case:
// bench/timing.h; which cases: bench/registration.h; sizes, orders, thread
// counts and run lengths: bench/config.h.
//
// Every case records two figures: the fastest single frame over all its
// repetitions ("best", what the tables use unless --stat=mean; it holds up
// best on a machine busy with other work) and the minimum over repetitions
// of the mean frame time ("mean"). Both go into the CSV. The exit status
// says whether the benchmark ran, never whether a target was met.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/agreement.h"
#include "bench/cases.h"
#include "bench/collector.h"
#include "bench/config.h"
#include "bench/data_files.h"
#include "bench/kernel_sets.h"
#include "bench/registration.h"
#include "bench/report.h"
#include "bench/timing.h"
#include "bench/wine_results.h"

namespace {

struct options {
    std::string csv, table, summary, plot_data, wine;
    bench::statistic stat = bench::statistic::best;
    bool quick = false;
    bool with_large = true;
};

bool take(const std::string& arg, const char* flag, std::string* value) {
    const size_t len = std::strlen(flag);
    if (arg.compare(0, len, flag) != 0 || arg.size() <= len || arg[len] != '=') return false;
    *value = arg.substr(len + 1);
    return true;
}

// Takes this program's own options out of argv; the rest are Google
// Benchmark's. Returns false on a bad option.
bool parse(int argc, char** argv, options* o, std::vector<char*>* rest) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        std::string stat;
        if (take(a, "--csv", &o->csv) || take(a, "--table", &o->table) ||
            take(a, "--summary", &o->summary) || take(a, "--plot-data", &o->plot_data) ||
            take(a, "--wine", &o->wine))
            continue;
        if (take(a, "--stat", &stat)) {
            if (stat != "best" && stat != "mean") {
                std::fprintf(stderr, "velmora_bench: --stat=best or --stat=mean\n");
                return false;
            }
            o->stat = stat == "best" ? bench::statistic::best : bench::statistic::mean;
        } else if (a == "--quick") {
            o->quick = true;
        } else if (a == "--no-4k") {
            o->with_large = false;
        } else {
            rest->push_back(argv[i]);
        }
    }
    return true;
}

void write(const std::string& path, const std::string& text) {
    if (!path.empty()) std::ofstream(path) << text;
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    // Repetitions of all cases in random order by default, so that load from
    // elsewhere on the machine spreads over every case alike rather than
    // hitting a few; --benchmark_enable_random_interleaving=false turns it off.
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> rest = {argv[0], interleave};
    if (!parse(argc, argv, &o, &rest)) return 2;
    int bargc = static_cast<int>(rest.size());
    rest.push_back(nullptr);
    benchmark::Initialize(&bargc, rest.data());
    if (benchmark::ReportUnrecognizedArguments(bargc, rest.data())) return 2;

    std::vector<std::unique_ptr<bench::frame_set>> frames;
    frames.push_back(std::make_unique<bench::frame_set>(bench::fhd.w, bench::fhd.h));
    if (o.with_large)
        frames.push_back(std::make_unique<bench::frame_set>(bench::uhd.w, bench::uhd.h));
    bench::rig rig;
    bench::case_table cases;

    bench::use_kernel_set("");
    const bench::agreements agree = bench::check_agreement(rig, *frames.front());
    bench::register_cases(cases, rig, frames, o.quick);
    const bench::wine_results wine =
        o.wine.empty() ? bench::wine_results{} : bench::read_wine_results(o.wine);

    bench::collector reporter(cases);
    const size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    bench::use_kernel_set("");

    const bench::run_results results{
        cases,       wine, agree, o.stat, bench::automatic_kernel_set(), bench::kernel_sets(),
        o.with_large};
    const std::vector<bench::section> sections = bench::report_sections(results);
    const std::string report = bench::markdown(results, sections, false);
    std::cout << report;
    write(o.table, report);
    write(o.summary, bench::markdown(results, sections, true));
    if (!o.csv.empty()) bench::write_csv(o.csv, results);
    if (!o.plot_data.empty()) bench::write_plot_data(o.plot_data, results);
    return ran > 0 ? 0 : 1;
}
