// How one frame is timed: the frames every case works on, the stand-in
// hosts and pools that run them, the hand-over of the input before each
// frame, and the Google Benchmark bodies of the four kinds of case.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/cases.h"
#include "bench/peers.h"
#include "host/aviutl_filter.h"
#include "standin/filter_host.h"
#include "standin/thread_pool.h"

namespace bench {

// The source picture of one size and the buffers a frame is processed in:
// the host's edit and scratch frames, a copy target, and the picture as
// 16-bit planes for the peers.
struct frame_set {
    frame_set(int w, int h);
    int w, h;
    std::vector<PIXEL_YC> src, edit, temp, copy_dst;
    planes16 planes;
    size_t bytes() const { return src.size() * sizeof(PIXEL_YC); }
};

// Everything the cases share, made once: a stand-in host for every thread
// count, pools for the sliced copy, and each peer made on first use.
class rig {
public:
    rig();
    standin::filter_host& host(int threads) { return *hosts_.at(threads); }
    standin::thread_pool& pool(int threads) { return *pools_.at(threads); }
    peer& peer_for(impl what, const frame_set& f, bool yuv420, int n);

    // One frame of the filter through the host, on a fresh copy of the
    // source; returns the buffer holding the result.
    const PIXEL_YC* filter_once(frame_set& f, bool yuv420, int n, int threads);

    // The same with a siting (0 centred, 1 left, 2 top-left) and a
    // reconstruction (0 replicate, 1 bilinear, 2 lanczos3) through the
    // core's frame dispatch on the calling thread.
    const PIXEL_YC* filter_sited_once(frame_set& f, bool yuv420, int n, int siting,
                                      int reconstruct = 0);

private:
    std::map<int, std::unique_ptr<standin::filter_host>> hosts_;
    std::map<int, std::unique_ptr<standin::thread_pool>> pools_;
    std::map<std::string, std::unique_ptr<peer>> peers_;
};

// Each body times one frame an iteration and reports the fastest one as the
// counter "best_ms" (the iteration time itself is the mean).
void time_velmora(benchmark::State& st, rig& r, frame_set& f, const std::string& kernel_set,
                  bool yuv420, int n, int threads);
// One thread, the executor slot null, a siting and a reconstruction
// through the core.
void time_velmora_sited(benchmark::State& st, frame_set& f, const std::string& kernel_set,
                        bool yuv420, int n, int siting, int reconstruct = 0);
void time_peer(benchmark::State& st, peer& p);
void time_copy(benchmark::State& st, rig& r, frame_set& f, int threads);

constexpr const char* best_counter = "best_ms";

}  // namespace bench
