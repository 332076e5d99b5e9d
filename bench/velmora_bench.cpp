// Velmora's frame time through the filter record, beside zimg, swscale and a
// plain frame copy on the same contents, in one run; then a table of ratios
// with the project's targets, the figures as CSV and the data of the plot.
//
//   velmora_bench [--csv=FILE] [--table=FILE] [--plot-data=FILE] [--wine=FILE]
//                 [--stat=best|mean] [--quick] [--no-4k] [--benchmark_... flags]
//
// What one iteration times:
//   velmora  one func_proc call on the host's frame (edit + temp buffers) through
//            standin::filter_host: "t0" with the executor slot null (the filter
//            runs on the calling thread), "tK" through a K-thread pool. The input
//            is restored before every iteration with the timer paused, by the
//            same threads in row bands, as a preceding filter would leave it.
//   zimg     both chroma planes (16-bit, w x h): Lanczos (taps = N) to half
//            width (4:2:2) or half width and height (4:2:0), point back up.
//   swscale  YUV444P16 -> YUV422P16 / YUV420P16 with SWS_LANCZOS (param N),
//            then SWS_POINT back to YUV444P16; luma goes through the scaler too.
//   copy     memcpy of the whole frame (w x h x 6 bytes), on the calling
//            thread or sliced over a K-thread pool.
// Every case records two figures: the fastest single frame over all its
// repetitions ("best", what the table uses unless --stat=mean; it holds up
// best on a machine busy with other work) and the minimum over repetitions
// of the mean frame time ("mean"). Both go into the CSV.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/content.h"
#include "bench/peers.h"
#include "chroma/kernels.h"
#include "standin/filter_host.h"
#include "standin/thread_pool.h"

namespace {

// ---- what is measured ---------------------------------------------------------

enum class impl { velmora, zimg, swscale, copy };
const char* impl_name(impl i) {
    switch (i) {
        case impl::velmora: return "velmora";
        case impl::zimg: return "zimg";
        case impl::swscale: return "swscale";
        case impl::copy: return "copy";
    }
    return "?";
}

struct frame_set {
    int w, h;
    std::vector<PIXEL_YC> src, edit, temp, copy_dst;
    bench::planes16 planes;
    frame_set(int w_, int h_)
        : w(w_), h(h_), src(static_cast<size_t>(w_) * h_), edit(src.size()), temp(src.size()),
          copy_dst(src.size()), planes(w_, h_) {
        bench::fill_frame(src.data(), w, h, w);
        edit = src;
        planes.load(src.data(), w);
    }
    size_t bytes() const { return src.size() * sizeof(PIXEL_YC); }
};

struct bench_case {
    impl what;
    std::string variant;  // kernel set for velmora, "" otherwise
    bool yuv420;          // mode (copy: unused)
    int n;                // 0 = box
    int w, h;
    int threads;  // 0 = executor slot null / calling thread
    std::string name;
    // results
    bool done = false;
    double ms = 0, median = 0;  // minimum and median over repetitions of the mean
    double best = 0;            // fastest single frame
    int64_t iterations = 0;
    std::string label;
};

std::vector<std::unique_ptr<bench_case>> cases;
std::map<std::string, bench_case*> by_name;

std::string case_name(impl what, const std::string& variant, bool yuv420, int n, int w, int h,
                      int threads) {
    std::ostringstream s;
    s << impl_name(what);
    if (!variant.empty()) s << "[" << variant << "]";
    if (what != impl::copy)
        s << "/" << (yuv420 ? "420" : "422") << "/"
          << (n == 0 ? std::string("box") : "n" + std::to_string(n));
    s << "/" << w << "x" << h << "/t" << threads;
    return s.str();
}

const bench_case* find(impl what, const std::string& variant, bool yuv420, int n, int w, int h,
                       int threads) {
    auto it = by_name.find(case_name(what, variant, yuv420, n, w, h, threads));
    return it != by_name.end() && it->second->done ? it->second : nullptr;
}

// ---- the benchmark bodies ---------------------------------------------------

using clock_type = std::chrono::steady_clock;
double ms_between(clock_type::time_point a, clock_type::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}
void report_best(benchmark::State& st, double best) { st.counters["best_ms"] = best; }

std::map<int, std::unique_ptr<standin::filter_host>> hosts;  // by thread count
std::map<int, std::unique_ptr<standin::thread_pool>> pools;  // for the copy
std::map<std::string, std::unique_ptr<bench::peer>> peers;   // by case name, made on first use

bench::peer& peer_for(impl what, const frame_set& f, bool yuv420, int n) {
    auto& p = peers[case_name(what, "", yuv420, n, f.w, f.h, 0)];
    if (!p)
        p = what == impl::zimg ? bench::make_zimg_peer(f.planes, yuv420, n)
                               : bench::make_swscale_peer(f.planes, yuv420, n);
    return *p;
}

struct copy_job {
    const uint8_t* src;
    uint8_t* dst;
    size_t bytes;
};

void VELMORA_CDECL copy_slice(int t, int count, void* p1, void*) {
    const auto* j = static_cast<const copy_job*>(p1);
    const size_t unit = 64;
    const size_t units = (j->bytes + unit - 1) / unit;
    const size_t b = units * static_cast<size_t>(t) / static_cast<size_t>(count) * unit;
    const size_t e =
        std::min(j->bytes, units * static_cast<size_t>(t + 1) / static_cast<size_t>(count) * unit);
    if (b < e) std::memcpy(j->dst + b, j->src + b, e - b);
}

void velmora_frames(benchmark::State& st, frame_set& f, const chroma_kernels* k, bool yuv420, int n,
                    int threads) {
    force_chroma_kernels(k);
    standin::filter_host& host = *hosts.at(threads);
    host.select_mode(yuv420 ? standin::chroma_mode::yuv420 : standin::chroma_mode::yuv422);
    host.set_n(n);
    // The input is handed over the way a preceding filter of the host would
    // leave it: written by the same threads, each its own band of rows (one
    // thread when the executor slot is null). A frame written by one thread
    // only would sit in that core's caches and cost the other threads
    // cross-core fetches that no multi-threaded filter chain has.
    copy_job restore{reinterpret_cast<const uint8_t*>(f.src.data()),
                     reinterpret_cast<uint8_t*>(f.edit.data()), f.bytes()};
    auto hand_over = [&] {
        if (host.pool())
            host.pool()->run(copy_slice, &restore, nullptr);
        else
            std::memcpy(restore.dst, restore.src, restore.bytes);
    };
    hand_over();
    host.process(f.edit.data(), f.temp.data(), f.w, f.h, f.w);  // warm-up
    double best = INFINITY;
    for (auto _ : st) {
        st.PauseTiming();
        hand_over();
        st.ResumeTiming();
        const auto t0 = clock_type::now();
        PIXEL_YC* out = host.process(f.edit.data(), f.temp.data(), f.w, f.h, f.w);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
        best = std::min(best, ms_between(t0, clock_type::now()));
    }
    report_best(st, best);
    st.SetLabel(active_chroma_kernels().name);
}

void copy_frames(benchmark::State& st, frame_set& f, int threads) {
    copy_job job{reinterpret_cast<const uint8_t*>(f.src.data()),
                 reinterpret_cast<uint8_t*>(f.copy_dst.data()), f.bytes()};
    standin::thread_pool* pool = threads > 0 ? pools.at(threads).get() : nullptr;
    double best = INFINITY;
    for (auto _ : st) {
        const auto t0 = clock_type::now();
        if (pool)
            pool->run(copy_slice, &job, nullptr);
        else
            std::memcpy(job.dst, job.src, job.bytes);
        benchmark::ClobberMemory();
        best = std::min(best, ms_between(t0, clock_type::now()));
    }
    report_best(st, best);
}

template <class Peer>
void peer_frames(benchmark::State& st, Peer& peer) {
    peer.run();  // warm-up
    double best = INFINITY;
    for (auto _ : st) {
        const auto t0 = clock_type::now();
        peer.run();
        benchmark::ClobberMemory();
        best = std::min(best, ms_between(t0, clock_type::now()));
    }
    report_best(st, best);
}

// ---- registration -------------------------------------------------------------

struct options {
    std::string csv, table, plot_data, wine;
    bool quick = false;
    bool with_4k = true;
};

bool use_best = true;  // --stat=best (default) or --stat=mean

double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

double best_counter(const benchmark::BenchmarkReporter::Run& r) {
    auto it = r.counters.find("best_ms");
    return it != r.counters.end() ? it->second.value : NAN;
}

bench_case* add_case(impl what, const std::string& variant, bool yuv420, int n, int w, int h,
                     int threads) {
    auto c = std::make_unique<bench_case>();
    c->what = what;
    c->variant = variant;
    c->yuv420 = yuv420;
    c->n = n;
    c->w = w;
    c->h = h;
    c->threads = threads;
    c->name = case_name(what, variant, yuv420, n, w, h, threads);
    bench_case* p = c.get();
    by_name[p->name] = p;
    cases.push_back(std::move(c));
    return p;
}

void tune(benchmark::internal::Benchmark* b, const options& o, bool big, bool threaded) {
    b->Unit(benchmark::kMillisecond)
        ->MinTime(o.quick ? 0.02
                  : big   ? 0.15
                          : 0.1)
        ->Repetitions(o.quick ? 2
                      : big   ? 3
                              : 5)
        ->ComputeStatistics("min", min_of)
        ->ReportAggregatesOnly(true);
    if (threaded) b->UseRealTime();
}

void register_all(const options& o, std::vector<std::unique_ptr<frame_set>>& frames) {
    const chroma_kernels* all[8];
    const int count = available_chroma_kernels(all, 8);
    const chroma_kernels* best = all[count - 1];
    const int orders[] = {0, 1, 2, 3, 8};
    const int thread_counts[] = {0, 1, 2, 4, 8};

    for (auto& fp : frames) {
        frame_set* f = fp.get();
        const bool big = f->w > 1920;
        for (bool yuv420 : {false, true}) {
            for (int n : orders) {
                for (int t : thread_counts) {
                    bench_case* c = add_case(impl::velmora, best->name, yuv420, n, f->w, f->h, t);
                    tune(
                        benchmark::RegisterBenchmark(c->name.c_str(),
                                                     [f, best, yuv420, n, t](benchmark::State& st) {
                                                         velmora_frames(st, *f, best, yuv420, n, t);
                                                     }),
                        o, big, t > 0);
                }
                // The other kernel sets this CPU can run: 1080p, one thread, side by side.
                for (int v = 0; !big && v + 1 < count; ++v) {
                    const chroma_kernels* k = all[v];
                    bench_case* c = add_case(impl::velmora, k->name, yuv420, n, f->w, f->h, 0);
                    tune(benchmark::RegisterBenchmark(c->name.c_str(),
                                                      [f, k, yuv420, n](benchmark::State& st) {
                                                          velmora_frames(st, *f, k, yuv420, n, 0);
                                                      }),
                         o, big, false);
                }
            }
            for (int n : orders) {
                if (n == 0) continue;
                for (impl what : {impl::zimg, impl::swscale}) {
                    bench_case* c = add_case(what, "", yuv420, n, f->w, f->h, 0);
                    tune(benchmark::RegisterBenchmark(c->name.c_str(),
                                                      [f, what, yuv420, n](benchmark::State& st) {
                                                          peer_frames(
                                                              st, peer_for(what, *f, yuv420, n));
                                                      }),
                         o, big, false);
                }
            }
        }
        for (int t : thread_counts) {
            bench_case* c = add_case(impl::copy, "", false, 0, f->w, f->h, t);
            tune(benchmark::RegisterBenchmark(
                     c->name.c_str(), [f, t](benchmark::State& st) { copy_frames(st, *f, t); }),
                 o, big, t > 0);
        }
    }
}

// ---- collecting results ---------------------------------------------------------

// One short line per case (the minimum and the median of the repetitions) on
// the console; the numbers go into the case table.
class collector : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context& context) override {
        PrintBasicContext(&GetErrorStream(), context);
        return true;
    }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto it = by_name.find(r.run_name.function_name);
            if (it == by_name.end()) continue;
            bench_case& c = *it->second;
            if (r.error_occurred) {
                std::fprintf(stderr, "%s: error: %s\n", c.name.c_str(), r.error_message.c_str());
                continue;
            }
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "min") {
                c.ms = r.GetAdjustedRealTime();
                c.best = best_counter(r);
                c.done = true;
                c.label = r.report_label;
            } else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                c.median = r.GetAdjustedRealTime();
            } else if (r.run_type == Run::RT_Iteration) {
                c.iterations = std::max<int64_t>(c.iterations, r.iterations);
                if (r.repetitions <= 1) {  // no aggregates when there is one repetition
                    c.ms = c.median = r.GetAdjustedRealTime();
                    c.best = best_counter(r);
                    c.done = true;
                    c.label = r.report_label;
                }
            }
        }
        if (!runs.empty()) {
            auto it = by_name.find(runs.front().run_name.function_name);
            if (it != by_name.end() && it->second->done) {
                const bench_case& c = *it->second;
                std::printf("%-44s best %8.3f  mean %8.3f ms/frame (median %.3f)%s%s\n",
                            c.name.c_str(), c.best, c.ms, c.median, c.label.empty() ? "" : "  ",
                            c.label.c_str());
                std::fflush(stdout);
            }
        }
    }
    void Finalize() override {}
};

// ---- the Windows build's figures (from velmora_wintime's CSV) -------------------

struct wine_row {
    double ms;    // minimum over runs of the mean
    double best;  // fastest single frame
    double get() const { return use_best ? best : ms; }
};
std::map<std::string, wine_row> wine;  // key: "422/n2/t0"

std::string wine_key(bool yuv420, int n, int threads) {
    return std::string(yuv420 ? "420" : "422") + "/n" + std::to_string(n) + "/t" +
           std::to_string(threads);
}

void read_wine(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "velmora_bench: cannot read %s; no Wine column\n", path.c_str());
        return;
    }
    std::string line;
    while (std::getline(in, line)) {
        // mode,n,width,height,threads,ms_min,ms_median,frames,ms_best
        std::vector<std::string> f;
        std::stringstream s(line);
        std::string cell;
        while (std::getline(s, cell, ',')) f.push_back(cell);
        if (f.size() < 6 || f[0] == "mode") continue;
        if (f[2] != "1920" || f[3] != "1080") continue;
        const double mean = std::atof(f[5].c_str());
        const double best = f.size() > 8 ? std::atof(f[8].c_str()) : NAN;
        wine[wine_key(f[0] == "420", std::atoi(f[1].c_str()), std::atoi(f[4].c_str()))] = {mean,
                                                                                           best};
    }
}

// ---- the same work? ------------------------------------------------------------

// How far each peer's result is from Velmora's on the benchmark frame, in the
// host's chroma units: evidence that the peers are set up for the same
// resampling (differences come from rounding, the edges and, for swscale,
// its chroma siting).
struct agreement {
    double zimg_mean = NAN, zimg_max = NAN, sws_mean = NAN, sws_max = NAN;
};
std::map<std::string, agreement> agreements;  // key: wine_key(mode, n, 0)

void difference(const std::vector<PIXEL_YC>& v, int w, int h, const uint16_t* cb,
                const uint16_t* cr, ptrdiff_t stride_bytes, double* mean, double* max) {
    double sum = 0, top = 0;
    for (int r = 0; r < h; ++r) {
        const auto* pb = reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(cb) +
                                                           r * stride_bytes);
        const auto* pr = reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(cr) +
                                                           r * stride_bytes);
        for (int x = 0; x < w; ++x) {
            const PIXEL_YC& p = v[static_cast<size_t>(r) * w + x];
            const double db = std::fabs(pb[x] / 16.0 - 2048.0 - p.cb);
            const double dr = std::fabs(pr[x] / 16.0 - 2048.0 - p.cr);
            sum += db + dr;
            top = std::max(top, std::max(db, dr));
        }
    }
    *mean = sum / (2.0 * w * h);
    *max = top;
}

void check_agreement(frame_set& f) {
    standin::filter_host& host = *hosts.at(0);
    std::vector<PIXEL_YC> result(f.src.size());
    for (bool yuv420 : {false, true}) {
        for (int n : {1, 2, 3, 8}) {
            host.select_mode(yuv420 ? standin::chroma_mode::yuv420 : standin::chroma_mode::yuv422);
            host.set_n(n);
            std::memcpy(f.edit.data(), f.src.data(), f.bytes());
            const PIXEL_YC* out = host.process(f.edit.data(), f.temp.data(), f.w, f.h, f.w);
            std::memcpy(result.data(), out, f.bytes());
            agreement a;
            bench::peer& z = peer_for(impl::zimg, f, yuv420, n);
            z.run();
            difference(result, f.w, f.h, z.out_cb(), z.out_cr(), f.planes.stride, &a.zimg_mean,
                       &a.zimg_max);
            bench::peer& w = peer_for(impl::swscale, f, yuv420, n);
            w.run();
            difference(result, f.w, f.h, w.out_cb(), w.out_cr(), f.planes.stride, &a.sws_mean,
                       &a.sws_max);
            agreements[wine_key(yuv420, n, 0)] = a;
        }
    }
}

// ---- the table ----------------------------------------------------------------

std::string fmt(double v, int prec = 2) {
    if (!(v > 0) || !std::isfinite(v)) return "—";
    char b[32];
    std::snprintf(b, sizeof b, "%.*f", prec, v);
    return b;
}

double ms_of(const bench_case* c) { return c ? (use_best ? c->best : c->ms) : NAN; }

std::string path_name(bool yuv420, int n) {
    std::string s = yuv420 ? "4:2:0 " : "4:2:2 ";
    return s + (n == 0 ? "box" : "Lanczos N=" + std::to_string(n));
}

struct target_row {
    int group;  // order in the table
    std::string what;
    double value;
    std::string limit;
    bool pass;
};

void write_report(std::ostream& out, const std::string& best, bool with_4k,
                  std::vector<target_row>& targets) {
    const int orders[] = {0, 1, 2, 3, 8};
    struct size {
        int w, h;
    };
    std::vector<size> sizes = {{1920, 1080}};
    if (with_4k) sizes.push_back({3840, 2160});

    for (const size& s : sizes) {
        const bool fhd = s.w == 1920;
        out << "\n### " << s.w << " × " << s.h << ", one thread (ms per frame)\n\n";
        out << "| path | Velmora | zimg | swscale | copy | Velmora / zimg | Velmora / swscale | "
               "Velmora / copy |";
        if (fhd && !wine.empty()) out << " Wine (32-bit DLL) | Wine / native |";
        out << "\n|---|---:|---:|---:|---:|---:|---:|---:|";
        if (fhd && !wine.empty()) out << "---:|---:|";
        out << "\n";
        const double copy1 = ms_of(find(impl::copy, "", false, 0, s.w, s.h, 0));
        for (bool yuv420 : {false, true}) {
            for (int n : orders) {
                const double v = ms_of(find(impl::velmora, best, yuv420, n, s.w, s.h, 0));
                const double z = n ? ms_of(find(impl::zimg, "", yuv420, n, s.w, s.h, 0)) : NAN;
                const double w = n ? ms_of(find(impl::swscale, "", yuv420, n, s.w, s.h, 0)) : NAN;
                out << "| " << path_name(yuv420, n) << " | " << fmt(v) << " | " << fmt(z) << " | "
                    << fmt(w) << " | " << fmt(copy1) << " | " << fmt(v / z) << " | " << fmt(v / w)
                    << " | " << fmt(v / copy1) << " |";
                if (fhd && !wine.empty()) {
                    auto it = wine.find(wine_key(yuv420, n, 0));
                    const double wm = it != wine.end() ? it->second.get() : NAN;
                    out << " " << fmt(wm) << " | " << fmt(wm / v) << " |";
                    if (it != wine.end())
                        targets.push_back({4, "Wine / native, " + path_name(yuv420, n), wm / v,
                                           "≤ 1.5", wm / v <= 1.5});
                }
                out << "\n";
                if (!fhd) continue;
                if (n == 0)
                    targets.push_back({2, "1080p box / copy, " + path_name(yuv420, n), v / copy1,
                                       "≤ 1.5", v / copy1 <= 1.5});
                if (n == 2 || n == 3 || (n == 8 && yuv420)) {
                    const double lim = n == 8 ? 1.0 : 0.7;
                    targets.push_back({yuv420 ? 0 : 1,
                                       "1080p Velmora / zimg, " + path_name(yuv420, n), v / z,
                                       n == 8 ? "≤ 1.0" : "≤ 0.7", v / z <= lim});
                }
            }
        }
    }

    for (const size& s : sizes) {
        out << "\n### " << s.w << " × " << s.h
            << ", threads (ms per frame; t0 = executor slot null)\n\n";
        const bool wine8 = s.w == 1920 && wine.count(wine_key(true, 2, 8));
        out << "| path | t0 | 1 | 2 | 4 | 8 | speed-up 8 vs t0 | 8 threads / 8-thread copy |"
            << (wine8 ? " Wine, 8 Windows threads |" : "") << "\n";
        out << "|---|---:|---:|---:|---:|---:|---:|---:|" << (wine8 ? "---:|" : "") << "\n";
        const double copy8 = ms_of(find(impl::copy, "", false, 0, s.w, s.h, 8));
        for (bool yuv420 : {false, true}) {
            for (int n : orders) {
                double t[5];
                const int tc[] = {0, 1, 2, 4, 8};
                for (int i = 0; i < 5; ++i)
                    t[i] = ms_of(find(impl::velmora, best, yuv420, n, s.w, s.h, tc[i]));
                const double speedup = t[0] / t[4];
                out << "| " << path_name(yuv420, n);
                for (double x : t) out << " | " << fmt(x);
                out << " | " << fmt(speedup) << " | " << fmt(t[4] / copy8) << " |";
                if (wine8) {
                    auto it = wine.find(wine_key(yuv420, n, 8));
                    out << " " << fmt(it != wine.end() ? it->second.get() : NAN) << " |";
                }
                out << "\n";
                if (s.w == 3840) {
                    const bool pass = speedup >= 5.0 || t[4] / copy8 <= 1.5;
                    targets.push_back({3,
                                       "2160p 8 threads, " + path_name(yuv420, n) +
                                           ": speed-up (or / 8-thread copy " + fmt(t[4] / copy8) +
                                           ")",
                                       speedup, "≥ 5 (or copy ratio ≤ 1.5)", pass});
                }
            }
        }
        out << "| frame copy";
        const int tc[] = {0, 1, 2, 4, 8};
        for (int t : tc) out << " | " << fmt(ms_of(find(impl::copy, "", false, 0, s.w, s.h, t)));
        out << " | " << fmt(ms_of(find(impl::copy, "", false, 0, s.w, s.h, 0)) / copy8)
            << " | 1.00 |" << (wine8 ? " |" : "") << "\n";
    }

    // Every kernel set this CPU has, side by side.
    const chroma_kernels* all[8];
    const int count = available_chroma_kernels(all, 8);
    if (count > 1) {
        out << "\n### Kernel sets, 1920 × 1080, one thread (ms per frame)\n\n| path |";
        for (int i = 0; i < count; ++i) out << " " << all[i]->name << " |";
        out << "\n|---|";
        for (int i = 0; i < count; ++i) out << "---:|";
        out << "\n";
        for (bool yuv420 : {false, true})
            for (int n : orders) {
                out << "| " << path_name(yuv420, n) << " |";
                for (int i = 0; i < count; ++i)
                    out << " "
                        << fmt(ms_of(find(impl::velmora, all[i]->name, yuv420, n, 1920, 1080, 0)))
                        << " |";
                out << "\n";
            }
    }

    std::stable_sort(targets.begin(), targets.end(),
                     [](const target_row& a, const target_row& b) { return a.group < b.group; });
    if (!agreements.empty()) {
        out << "\n### Same work: peers' results against Velmora's, 1920 × 1080 (|difference| in "
               "chroma code units)\n\n";
        out << "A mean near 0.5 per filter pass is Velmora's truncation against the peers' "
               "rounding; the largest "
               "differences (N ≥ 2) are where Lanczos ringing at the saturated bars goes past the "
               "16-bit range the "
               "peers clip to (N = 1 has no negative lobes, so no ringing).\n\n";
        out << "| path | zimg mean | zimg max | swscale mean | swscale max "
               "|\n|---|---:|---:|---:|---:|\n";
        for (bool yuv420 : {false, true})
            for (int n : {1, 2, 3, 8}) {
                auto it = agreements.find(wine_key(yuv420, n, 0));
                if (it == agreements.end()) continue;
                const agreement& a = it->second;
                out << "| " << path_name(yuv420, n) << " | " << fmt(a.zimg_mean, 3) << " | "
                    << fmt(a.zimg_max, 1) << " | " << fmt(a.sws_mean, 3) << " | "
                    << fmt(a.sws_max, 1) << " |\n";
            }
    }

    out << "\n### Targets\n\n| target | measured | limit | result |\n|---|---:|---|---|\n";
    for (const target_row& t : targets)
        out << "| " << t.what << " | " << fmt(t.value) << " | " << t.limit << " | "
            << (std::isfinite(t.value) ? (t.pass ? "pass" : "**FAIL**") : "not measured") << " |\n";
}

void write_csv(const std::string& path) {
    std::ofstream out(path);
    out << "impl,variant,mode,n,width,height,threads,ms_min,ms_median,iterations,ms_best\n";
    for (const auto& c : cases) {
        if (!c->done) continue;
        out << impl_name(c->what) << "," << c->variant << ","
            << (c->what == impl::copy ? ""
                : c->yuv420           ? "420"
                                      : "422")
            << "," << c->n << "," << c->w << "," << c->h << "," << c->threads << "," << c->ms << ","
            << c->median << "," << c->iterations << "," << c->best << "\n";
    }
    for (const auto& [key, row] : wine) {
        // key: mode/nN/tT
        const std::string mode = key.substr(0, 3);
        const int n = std::atoi(key.c_str() + 5);
        const int t = std::atoi(key.c_str() + key.rfind('t') + 1);
        out << "velmora_wine32,dll," << mode << "," << n << ",1920,1080," << t << "," << row.ms
            << ",,," << row.best << "\n";
    }
}

// Time per frame against N at 1080p, one thread: N, then Velmora 4:2:0 and
// 4:2:2, zimg 4:2:0 and 4:2:2, swscale 4:2:0 and 4:2:2, frame copy.
void write_plot_data(const std::string& path, const std::string& best) {
    std::ofstream out(path);
    out << "# N velmora420 velmora422 zimg420 zimg422 swscale420 swscale422 copy (ms per frame, "
           "1920x1080, one thread)\n";
    const double copy1 = ms_of(find(impl::copy, "", false, 0, 1920, 1080, 0));
    auto cell = [](double v) {
        return std::isfinite(v) && v > 0 ? std::to_string(v) : std::string("NaN");
    };
    for (int n : {0, 1, 2, 3, 8}) {
        out << n;
        out << " " << cell(ms_of(find(impl::velmora, best, true, n, 1920, 1080, 0)));
        out << " " << cell(ms_of(find(impl::velmora, best, false, n, 1920, 1080, 0)));
        for (impl i : {impl::zimg, impl::swscale})
            for (bool yuv420 : {true, false})
                out << " " << cell(n ? ms_of(find(i, "", yuv420, n, 1920, 1080, 0)) : NAN);
        out << " " << cell(copy1) << "\n";
    }
}

bool take(const std::string& arg, const char* flag, std::string* value) {
    const size_t len = std::strlen(flag);
    if (arg.compare(0, len, flag) != 0 || arg.size() <= len || arg[len] != '=') return false;
    *value = arg.substr(len + 1);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    // Repetitions of all cases in random order by default, so that load from
    // elsewhere on the machine spreads over every case alike rather than
    // hitting a few; --benchmark_enable_random_interleaving=false turns it off.
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> rest = {argv[0], interleave};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (take(a, "--csv", &o.csv) || take(a, "--table", &o.table) ||
            take(a, "--plot-data", &o.plot_data) || take(a, "--wine", &o.wine))
            continue;
        std::string stat;
        if (take(a, "--stat", &stat)) {
            if (stat != "best" && stat != "mean") {
                std::fprintf(stderr, "velmora_bench: --stat=best or --stat=mean\n");
                return 2;
            }
            use_best = stat == "best";
            continue;
        }
        if (a == "--quick") {
            o.quick = true;
            continue;
        }
        if (a == "--no-4k") {
            o.with_4k = false;
            continue;
        }
        rest.push_back(argv[i]);
    }
    int bargc = static_cast<int>(rest.size());
    rest.push_back(nullptr);
    benchmark::Initialize(&bargc, rest.data());
    if (benchmark::ReportUnrecognizedArguments(bargc, rest.data())) return 2;

    std::vector<std::unique_ptr<frame_set>> frames;
    frames.push_back(std::make_unique<frame_set>(1920, 1080));
    if (o.with_4k) frames.push_back(std::make_unique<frame_set>(3840, 2160));
    for (int t : {0, 1, 2, 4, 8}) hosts[t] = std::make_unique<standin::filter_host>(t);
    for (int t : {1, 2, 4, 8}) pools[t] = std::make_unique<standin::thread_pool>(t);

    force_chroma_kernels(nullptr);
    check_agreement(*frames.front());
    register_all(o, frames);
    if (!o.wine.empty()) read_wine(o.wine);

    const chroma_kernels* all[8];
    const std::string best = all[available_chroma_kernels(all, 8) - 1]->name;

    collector reporter;
    const size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    force_chroma_kernels(nullptr);

    std::vector<target_row> targets;
    std::ostringstream report;
    report << "Kernels: " << best << " (best of the " << available_chroma_kernels(all, 8)
           << " sets this CPU runs). Figures: "
           << (use_best ? "fastest single frame over all repetitions"
                        : "minimum over repetitions of the mean time per frame")
           << ".\n";
    write_report(report, best, o.with_4k, targets);
    std::cout << report.str();
    if (!o.table.empty()) std::ofstream(o.table) << report.str();
    if (!o.csv.empty()) write_csv(o.csv);
    if (!o.plot_data.empty()) write_plot_data(o.plot_data, best);
    return ran > 0 ? 0 : 1;
}
