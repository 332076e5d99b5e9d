/*
 * Turns each combination of frame size, sampling, order and thread count, and the narrower set,
 * siting, reconstruction and peer cases, into a registered benchmark. The case key goes into the
 * table first, and the name it yields is the one Google Benchmark runs under, so a timing can be
 * found again by key. The timing bodies run only later, so the rig and the frame sets they refer
 * to must outlive the benchmark run.
 */
#include "bench/registration.h"

#include <string>

#include "bench/config.h"
#include "bench/kernel_sets.h"

namespace bench {

namespace {

template <class Body>
void add(case_table& cases, const case_key& k, const run_length& len, Body body) {
    const std::string& name = cases.add(k).name;
    benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(name.c_str(), body);
    // Google Benchmark counts the minimum time in the main thread's CPU time unless told
    // otherwise, which would miss work done on pool threads; hence the switch below.
    b->Unit(benchmark::kMillisecond)->MinTime(len.min_seconds)->Repetitions(len.repetitions);
    // Wall time where other threads do the work.
    if (k.threads > 0) b->UseRealTime();
}

}  // namespace

void register_cases(case_table& cases, rig& r, std::vector<std::unique_ptr<frame_set>>& frames,
                    bool quick) {
    const std::vector<std::string> sets = kernel_sets();
    const std::string automatic = automatic_kernel_set();

    for (auto& fp : frames) {
        // The bodies capture this raw pointer by value, not the loop's reference to the
        // unique_ptr, which is gone by the time they run.
        frame_set* f = fp.get();
        const bool large = f->w > fhd.w;
        // A quick run overrides the size: large frames then get quick_run too.
        const run_length len = quick ? quick_run : large ? full_run_large : full_run;
        for (bool yuv420 : {false, true}) {
            for (int n : orders) {
                for (int t : thread_counts)
                    add(cases, velmora_case(automatic, yuv420, n, f->w, f->h, t), len,
                        [&r, f, automatic, yuv420, n, t](benchmark::State& st) {
                            time_velmora(st, r, *f, automatic, yuv420, n, t);
                        });
                // The other kernel sets this CPU can run: fhd, one thread, side by side.
                for (const std::string& set : sets) {
                    if (large || set == automatic) continue;
                    add(cases, velmora_case(set, yuv420, n, f->w, f->h, 0), len,
                        [&r, f, set, yuv420, n](benchmark::State& st) {
                            time_velmora(st, r, *f, set, yuv420, n, 0);
                        });
                }
            }
            // The co-sited sitings through the core: fhd, one thread (4:2:2
            // top-left is left).
            for (int siting : {1, 2}) {
                if (large || (siting == 2 && !yuv420)) continue;
                for (int n : orders)
                    add(cases, velmora_case(automatic, yuv420, n, f->w, f->h, 0, siting), len,
                        [f, automatic, yuv420, n, siting](benchmark::State& st) {
                            time_velmora_sited(st, *f, automatic, yuv420, n, siting);
                        });
            }
            // Each reconstruction through the core, at every siting: fhd, one
            // thread, against replicate at the same N, sampling and siting.
            for (int siting : {0, 1, 2}) {
                // Only reconstructions 1 and 2 are added, because their replicate baselines are
                // already registered above.
                if (large || (siting == 2 && !yuv420)) continue;
                for (int n : orders)
                    for (int rec : {1, 2})
                        add(cases, velmora_case(automatic, yuv420, n, f->w, f->h, 0, siting, rec),
                            len, [f, automatic, yuv420, n, siting, rec](benchmark::State& st) {
                                time_velmora_sited(st, *f, automatic, yuv420, n, siting, rec);
                            });
            }
            for (int n : orders) {
                if (n == 0) continue;  // the peers have no box filter
                for (impl what : {impl::zimg, impl::swscale})
                    add(cases, peer_case(what, yuv420, n, f->w, f->h), len,
                        [&r, f, what, yuv420, n](benchmark::State& st) {
                            // The peer is fetched when the case runs, before time_peer is entered,
                            // not at registration.
                            time_peer(st, r.peer_for(what, *f, yuv420, n));
                        });
            }
        }
        // The copy does not depend on the sampling, so it stays outside that loop and is
        // registered once per thread count.
        for (int t : thread_counts)
            add(cases, copy_case(f->w, f->h, t), len,
                [&r, f, t](benchmark::State& st) { time_copy(st, r, *f, t); });
    }
}

}  // namespace bench
