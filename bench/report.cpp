/*
 * Formats the figures of one run as markdown tables. Each builder looks its cases up by key in the
 * run results, writes a table into a string stream and returns it with a title and a flag for the
 * summary. report_sections decides which builders run and in what order, and markdown joins their
 * output under headings. Ratios are computed here from the looked-up times, so a NaN figure makes
 * the ratios built on it NaN as well.
 */
#include "bench/report.h"

#include <cmath>
#include <sstream>

#include "bench/config.h"
#include "bench/targets.h"
#include "bench/traffic.h"

namespace bench {

namespace {

// Decimal megabytes. Bytes divided by (ms * mb) is also GB/s: 24.9 MB moved in 5 ms gives 24.9e6 /
// 5e6, about 5.0.
constexpr double mb = 1e6;

std::string size_text(const frame_size& s) {
    return std::to_string(s.w) + " × " + std::to_string(s.h);
}

// The uhd size is listed only when its cases were registered, so a run without them leaves out the
// whole uhd tables instead of printing them empty.
std::vector<frame_size> sizes(const run_results& r) {
    std::vector<frame_size> s = {fhd};
    if (r.with_large) s.push_back(uhd);
    return s;
}

// Velmora against the peers and the copy, one thread; the DLL under Wine
// beside it at fhd.
section one_thread(const run_results& r, const frame_size& s) {
    // This flag gates the extra cells in the heading, the separator and the rows alike; all three
    // must agree or the table loses its column alignment.
    const bool wine = s.w == fhd.w && !r.wine.empty();
    std::ostringstream out;
    out << "| path | Velmora | zimg | swscale | copy | Velmora / zimg | Velmora / swscale | "
           "Velmora / copy |";
    if (wine) out << " Wine (32-bit DLL) | Wine / native |";
    out << "\n|---|---:|---:|---:|---:|---:|---:|---:|" << (wine ? "---:|---:|" : "") << "\n";
    // Thread count 0 is the one-thread case throughout this file, not a request for no work.
    const double copy = r.copy(s.w, s.h, 0);
    for (bool yuv420 : {false, true})
        for (int n : orders) {
            const double v = r.velmora(yuv420, n, s.w, s.h, 0);
            // Order 0 is the box filter, for which no peer case is registered. NAN stands in for
            // the time and carries into v / z and v / w, so the time and its ratio both print as
            // missing.
            const double z = n ? r.peer(impl::zimg, yuv420, n, s.w, s.h) : NAN;
            const double w = n ? r.peer(impl::swscale, yuv420, n, s.w, s.h) : NAN;
            out << "| " << path_name(yuv420, n) << " | " << fmt(v) << " | " << fmt(z) << " | "
                << fmt(w) << " | " << fmt(copy) << " | " << fmt(v / z) << " | " << fmt(v / w)
                << " | " << fmt(v / copy) << " |";
            if (wine) {
                const double d = r.wine_ms(yuv420, n, 0);
                out << " " << fmt(d) << " | " << fmt(d / v) << " |";
            }
            out << "\n";
        }
    // Only the fhd table goes into the summary; the uhd one appears in the full report alone.
    return {size_text(s) + ", one thread (ms per frame)", out.str(), s.w == fhd.w};
}

// What each path moves against the floor, and how near the copy's rate it
// gets.
section bytes_moved(const run_results& r) {
    const frame_size s = fhd;
    const path_traffic floor = copy_traffic(s.w, s.h);
    const double copy = r.copy(s.w, s.h, 0);
    std::ostringstream out;
    out << "Estimated from each path's passes (bench/traffic.h): every buffer region a pass reads "
           "or writes counts once; writing only the chroma of frame rows in place counts the rows "
           "as read too. The floor is the frame copy: one read and one write of the "
        << size_text(s) << " × 6-byte frame, " << fmt(floor.total_bytes() / mb, 1) << " MB.\n\n";
    out << "| path | passes | read MB | written MB | total MB | / copy | ms, one thread | GB/s | "
           "time / copy |\n|---|---|---:|---:|---:|---:|---:|---:|---:|\n";
    // Shared by the filter paths and the copy, so the floor is computed and printed in the same
    // way as the paths compared with it.
    auto row = [&](const std::string& name, const path_traffic& t, double ms) {
        // The two ratios are meant to be read together: a path that moves 2.00 times the floor's
        // bytes in 2.50 times the copy's time works at 80% of the copy's rate. Equal ratios mean
        // it moves bytes as fast as the copy does.
        out << "| " << name << " | " << t.describe() << " | " << fmt(t.read_bytes() / mb, 1)
            << " | " << fmt(t.written_bytes() / mb, 1) << " | " << fmt(t.total_bytes() / mb, 1)
            << " | " << fmt(t.total_bytes() / floor.total_bytes()) << " | " << fmt(ms) << " | "
            << fmt(t.total_bytes() / (ms * mb), 1) << " | " << fmt(ms / copy) << " |\n";
    };
    for (bool yuv420 : {false, true})
        for (int n : orders)
            row(path_name(yuv420, n), filter_traffic(yuv420, n, s.w, s.h),
                r.velmora(yuv420, n, s.w, s.h, 0));
    // The floor against itself, so both of its ratios come out as 1.00 when the copy was measured.
    row("frame copy", floor, copy);
    return {"Bytes moved per frame, " + size_text(s) + ", one thread", out.str(), true};
}

// One row per path and one column per thread count, then two ratios: how far the pool speeds the
// path up, and how near the path comes to a copy on the same number of threads.
section threads(const run_results& r, const frame_size& s) {
    const bool wine = s.w == fhd.w && !r.wine.empty();
    std::ostringstream out;
    out << "| path |";
    for (int t : thread_counts)
        out << " " << (t == 0 ? std::string("t0") : std::to_string(t)) << " |";
    out << " speed-up " << most_threads << " vs t0 | " << most_threads << " threads / "
        << most_threads << "-thread copy |" << (wine ? " Wine, 8 Windows threads |" : "")
        << "\n|---|";
    // One right-aligned column per thread count plus the two ratio columns; the path column was
    // already opened by the heading's last string. Adding a fixed column means raising the 2.
    for (int i = 0; i < thread_count_count + 2; ++i) out << "---:|";
    out << (wine ? "---:|" : "") << "\n";
    const double copy_many = r.copy(s.w, s.h, most_threads);
    for (bool yuv420 : {false, true})
        for (int n : orders) {
            out << "| " << path_name(yuv420, n);
            for (int t : thread_counts) out << " | " << fmt(r.velmora(yuv420, n, s.w, s.h, t));
            const double many = r.velmora(yuv420, n, s.w, s.h, most_threads);
            // Speed-up is the t0 time over the pool time, so 12 ms falling to 3 ms prints 4.00 and
            // higher is better. The next ratio is time over time, where lower is better.
            out << " | " << fmt(r.velmora(yuv420, n, s.w, s.h, 0) / many) << " | "
                << fmt(many / copy_many) << " |";
            // The column heading spells out 8 threads while this lookup uses most_threads, so the
            // two have to change together.
            if (wine) out << " " << fmt(r.wine_ms(yuv420, n, most_threads)) << " |";
            out << "\n";
        }
    out << "| frame copy";
    for (int t : thread_counts) out << " | " << fmt(r.copy(s.w, s.h, t));
    // The copy over the copy is written as a literal 1.00, and the Wine cell is left blank because
    // that column holds filter paths only.
    out << " | " << fmt(r.copy(s.w, s.h, 0) / copy_many) << " | 1.00 |" << (wine ? " |" : "")
        << "\n";
    // The reverse of the one-thread table: here the sizes other than fhd go into the summary, so a
    // run without uhd shows no thread table there.
    return {size_text(s) + ", threads (ms per frame; t0 = executor slot null)", out.str(),
            s.w != fhd.w};
}

// Columns follow the order of r.sets in the heading and in each row, so both loops must walk the
// same vector. The figures are the fhd, one-thread cases, the only ones registered for the sets
// besides the automatic one.
section kernel_sets(const run_results& r) {
    std::ostringstream out;
    out << "| path |";
    for (const std::string& k : r.sets) out << " " << k << " |";
    out << "\n|---|";
    for (size_t i = 0; i < r.sets.size(); ++i) out << "---:|";
    out << "\n";
    for (bool yuv420 : {false, true})
        for (int n : orders) {
            out << "| " << path_name(yuv420, n) << " |";
            for (const std::string& k : r.sets)
                out << " " << fmt(r.cases.ms(velmora_case(k, yuv420, n, fhd.w, fhd.h, 0), r.stat))
                    << " |";
            out << "\n";
        }
    return {"Kernel sets, " + size_text(fhd) + ", one thread (ms per frame)", out.str(), true};
}

// The co-sited sitings beside the centred path of the same N.
section sitings(const run_results& r) {
    std::ostringstream out;
    out << "Left and top-left through the core's frame dispatch, the centred path through the "
           "filter record (the record has no siting); 4:2:2 top-left is left.\n\n";
    out << "| path | centred | left | top-left | left / centred | top-left / centred |\n"
           "|---|---:|---:|---:|---:|---:|\n";
    for (bool yuv420 : {false, true})
        for (int n : orders) {
            const double c = r.velmora(yuv420, n, fhd.w, fhd.h, 0);
            const double l = r.velmora_sited(yuv420, n, 1);
            // For 4:2:2 no top-left case is registered, so NAN leaves both the time and its ratio
            // marked as missing while the row keeps its six cells.
            const double t = yuv420 ? r.velmora_sited(yuv420, n, 2) : NAN;
            out << "| " << path_name(yuv420, n) << " | " << fmt(c) << " | " << fmt(l) << " | "
                << fmt(t) << " | " << fmt(l / c) << " | " << fmt(t / c) << " |\n";
        }
    return {"Sitings, " + size_text(fhd) + ", one thread (ms per frame)", out.str(), true};
}

// Each reconstruction beside replicate at the same N, sampling and siting.
section reconstructions(const run_results& r) {
    std::ostringstream out;
    out << "Bilinear and lanczos3 through the core's frame dispatch; replicate centred through "
           "the filter record, co-sited through the core; 4:2:2 top-left is left.\n\n";
    out << "| path | siting | replicate | bilinear | lanczos3 | bilinear / replicate | lanczos3 / "
           "replicate |\n|---|---|---:|---:|---:|---:|---:|\n";
    for (bool yuv420 : {false, true})
        for (int siting : {0, 1, 2}) {
            // Siting is a row here, not a column, so the 4:2:2 top-left combination is dropped
            // instead of being filled with dashes.
            if (siting == 2 && !yuv420) continue;
            for (int n : orders) {
                // Reconstruction 0 has no case of its own: the accessor returns the plain centred
                // time for siting 0 and the sited time for 1 and 2.
                const double rep = r.velmora_reconstructed(yuv420, n, siting, 0);
                const double bil = r.velmora_reconstructed(yuv420, n, siting, 1);
                const double lan = r.velmora_reconstructed(yuv420, n, siting, 2);
                out << "| " << path_name(yuv420, n) << " | " << siting_name(siting) << " | "
                    << fmt(rep) << " | " << fmt(bil) << " | " << fmt(lan) << " | " << fmt(bil / rep)
                    << " | " << fmt(lan / rep) << " |\n";
            }
        }
    out << "\nBytes the reconstruction adds per frame (bench/traffic.h):";
    for (bool yuv420 : {false, true})
        for (int rec : {1, 2}) {
            // Both estimates use the same sampling, order 2 and frame size, and differ only in the
            // reconstruction argument. Subtracting them cancels the passes they share and leaves
            // what the reconstruction adds.
            const path_traffic t = filter_traffic(yuv420, 2, fhd.w, fhd.h, rec);
            const path_traffic base = filter_traffic(yuv420, 2, fhd.w, fhd.h);
            // Puts a semicolon before each item except the first, 4:2:2 with reconstruction 1, so
            // the four items read as one sentence.
            out << (yuv420 || rec == 2 ? ";" : "") << " " << (yuv420 ? "4:2:0 " : "4:2:2 ")
                << reconstruct_name(rec) << " "
                << fmt((t.total_bytes() - base.total_bytes()) / mb, 1) << " MB";
        }
    out << " (the frame copy: " << fmt(copy_traffic(fhd.w, fhd.h).total_bytes() / mb, 1)
        << " MB).\n";
    return {"Reconstructions, " + size_text(fhd) + ", one thread (ms per frame)", out.str(), true};
}

// Writes three tables from the same agreement map, whose key is the pair (4:2:0 or not, order):
// the plain peers, zimg at a matching chroma location, and zimg with a matching reconstruction.
// These are differences in code values, not times, so the run's choice of statistic plays no part.
section same_work(const run_results& r) {
    std::ostringstream out;
    out << "A mean near 0.5 per filter pass is Velmora's truncation against the peers' rounding; "
           "the largest differences (N ≥ 2) are where Lanczos ringing at the saturated bars goes "
           "past the 16-bit range the peers clip to (N = 1 has no negative lobes, so no "
           "ringing).\n\n";
    out << "| path | zimg mean | zimg max | swscale mean | swscale max |\n"
           "|---|---:|---:|---:|---:|\n";
    for (const auto& [key, a] : r.agree)
        out << "| " << path_name(key.first, key.second) << " | " << fmt(a.zimg_mean, 3) << " | "
            << fmt(a.zimg_max, 1) << " | " << fmt(a.swscale_mean, 3) << " | "
            << fmt(a.swscale_max, 1) << " |\n";
    out << "\nzimg with the matching chroma location (`chroma_location` center, left, "
           "top_left; YUV 4:4:4 down to 4:2:2 or 4:2:0, point sampling back up) against Velmora "
           "with that siting. Inner max: the same picture with its chroma halved (so that no "
           "ringing leaves the 16-bit range zimg keeps, between its passes too), 4N + 2 pixels "
           "and more from the edges: the floors take up to one host unit a pass, 4:2:0 makes "
           "two.\n\n";
    out << "| path | center mean | max | inner max | left mean | max | inner max | top-left mean "
           "| max | inner max |\n|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const auto& [key, a] : r.agree) {
        out << "| " << path_name(key.first, key.second);
        for (int s = 0; s < 3; ++s) {
            // Index s is the siting: 0 center, 1 left, 2 top-left. For 4:2:2 the last one would
            // repeat left, so its three cells become dashes and the row still has the nine figures
            // the heading promises.
            const bool same_as_left = s == 2 && !key.first;
            out << " | " << (same_as_left ? "—" : fmt(a.sited_mean[s], 3)) << " | "
                << (same_as_left ? "—" : fmt(a.sited_max[s], 1)) << " | "
                << (same_as_left ? "—" : fmt(a.sited_inner_max[s], 2));
        }
        out << " |\n";
    }
    out << "\nReconstructed: zimg down as above, then back up at the same chroma location with "
           "its bilinear filter or its Lanczos of 3 taps (YUV 4:2:2 or 4:2:0 to 4:4:4), against "
           "Velmora with that siting and the bilinear or lanczos3 reconstruction. Inner max: "
           "the picture with its chroma halved, 4N + 8 pixels and more from the edges (lanczos3 "
           "repeats the edge group where zimg mirrors the plane).\n\n";
    out << "| path | siting | bilinear mean | bilinear inner max | lanczos3 mean | lanczos3 inner "
           "max |\n|---|---|---:|---:|---:|---:|\n";
    for (const auto& [key, a] : r.agree)
        for (int s = 0; s < 3; ++s) {
            if (s == 2 && !key.first) continue;
            // The first index is the reconstruction number less one and the second is the siting,
            // so lanczos3 (2) at left (1) is read from [1][1].
            out << "| " << path_name(key.first, key.second) << " | " << siting_name(s) << " | "
                << fmt(a.recon_mean[0][s], 3) << " | " << fmt(a.recon_inner_max[0][s], 2) << " | "
                << fmt(a.recon_mean[1][s], 3) << " | " << fmt(a.recon_inner_max[1][s], 2) << " |\n";
        }
    return {"Same work: peers' results against Velmora's, " + size_text(fhd) +
                " (|difference| in chroma code units)",
            out.str(), true};
}

// Counts and prints the verdicts that check_targets has already reached; no limit is applied here.
// The result is text only, so a missed target changes nothing but the report.
section targets(const run_results& r) {
    const std::vector<target_result> all = check_targets(r);
    int met = 0, measured = 0;
    for (const target_result& t : all) {
        // A comparison adds 0 or 1. Unmeasured targets stay out of both counts: with 20 passes, 2
        // fails and 8 not measured, the line reads "20 of 22 measured targets met (8 not measured
        // in this run)".
        met += t.result == verdict::pass;
        measured += t.result != verdict::not_measured;
    }
    std::ostringstream out;
    // The cast keeps the comparison signed. The subtraction after it is unsigned but cannot wrap,
    // since measured counts elements of the same vector.
    out << met << " of " << measured << " measured targets met"
        << (measured < static_cast<int>(all.size())
                ? " (" + std::to_string(all.size() - measured) + " not measured in this run)"
                : std::string())
        << ". Reported only: no target fails a command.\n\n";
    out << "| target | measured | limit | result |\n|---|---:|---|---|\n";
    for (const target_result& t : all) {
        const char* v = t.result == verdict::pass   ? "pass"
                        : t.result == verdict::fail ? "**FAIL**"
                                                    : "not measured";
        // A note follows the verdict in the same cell, as in "pass, aim met", so the table needs
        // no column for it.
        out << "| " << t.what << " | " << t.measured << " | " << t.limit << " | " << v
            << (t.note.empty() ? "" : ", " + t.note) << " |\n";
    }
    return {"Targets", out.str(), true};
}

}  // namespace

// The order of the calls is the order of the report. The tables that depend on optional data are
// decided here, so those builders can assume there is something to show.
std::vector<section> report_sections(const run_results& r) {
    std::vector<section> out;
    for (const frame_size& s : sizes(r)) out.push_back(one_thread(r, s));
    out.push_back(bytes_moved(r));
    for (const frame_size& s : sizes(r)) out.push_back(threads(r, s));
    // With a single set the table would only repeat the Velmora column of the one-thread table.
    if (r.sets.size() > 1) out.push_back(kernel_sets(r));
    out.push_back(sitings(r));
    out.push_back(reconstructions(r));
    // Without agreement results the section would be headings and explanations with no rows.
    if (!r.agree.empty()) out.push_back(same_work(r));
    out.push_back(targets(r));
    return out;
}

// Takes sections that are already built, so one list can be rendered both in full and as a summary
// without looking the figures up again. The opening line on kernels and statistic is written in
// both forms.
std::string markdown(const run_results& r, const std::vector<section>& sections,
                     bool summary_only) {
    std::ostringstream out;
    out << "Kernels: " << r.kernels << " (the filter's own choice of the " << r.sets.size()
        << " sets this CPU runs). Figures: "
        << (r.stat == statistic::best ? "fastest single frame over all repetitions"
                                      : "minimum over repetitions of the mean time per frame")
        << ".\n";
    // The blank lines around the heading keep it apart from the table before it and the body after
    // it. Filtering leaves the order of the remaining sections unchanged.
    for (const section& s : sections)
        if (s.summary || !summary_only) out << "\n### " << s.title << "\n\n" << s.body;
    return out.str();
}

}  // namespace bench
