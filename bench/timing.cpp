#include "bench/timing.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "bench/config.h"
#include "bench/content.h"
#include "bench/kernel_sets.h"
#include "chroma/frame_dispatch.h"

namespace bench {

namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point t0) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

struct copy_job {
    const uint8_t* src;
    uint8_t* dst;
    size_t bytes;
};

// Thread t of count copies its share of the bytes, cut at cache lines.
void VELMORA_CDECL copy_slice(int t, int count, void* p1, void*) {
    const auto* j = static_cast<const copy_job*>(p1);
    const size_t unit = 64;
    const size_t units = (j->bytes + unit - 1) / unit;
    const size_t b = units * static_cast<size_t>(t) / static_cast<size_t>(count) * unit;
    const size_t e =
        std::min(j->bytes, units * static_cast<size_t>(t + 1) / static_cast<size_t>(count) * unit);
    if (b < e) std::memcpy(j->dst + b, j->src + b, e - b);
}

void copy_over(standin::thread_pool* pool, copy_job& job) {
    if (pool)
        pool->run(copy_slice, &job, nullptr);
    else
        std::memcpy(job.dst, job.src, job.bytes);
}

copy_job restore_job(frame_set& f) {
    return {reinterpret_cast<const uint8_t*>(f.src.data()),
            reinterpret_cast<uint8_t*>(f.edit.data()), f.bytes()};
}

// One frame through the core's dispatch with a siting and a reconstruction,
// on the calling thread; returns the buffer holding the result.
PIXEL_YC* process_sited(frame_set& f, bool yuv420, int n, int siting, int reconstruct) {
    FILTER_PROC_INFO fpip{};
    fpip.ycp_edit = f.edit.data();
    fpip.ycp_temp = f.temp.data();
    fpip.w = f.w;
    fpip.h = f.h;
    fpip.max_w = f.w;
    chroma_settings s{n, !yuv420};
    s.siting = static_cast<chroma_siting>(siting);
    s.reconstruct = static_cast<chroma_reconstruct>(reconstruct);
    process_chroma_frame(s, &fpip, chroma_executor{nullptr, nullptr});
    return fpip.ycp_edit;
}

void select(standin::filter_host& host, bool yuv420, int n) {
    host.select_mode(yuv420 ? standin::chroma_mode::yuv420 : standin::chroma_mode::yuv422);
    host.set_n(n);
}

}  // namespace

frame_set::frame_set(int w_, int h_)
    : w(w_), h(h_), src(static_cast<size_t>(w_) * h_), edit(src.size()), temp(src.size()),
      copy_dst(src.size()), planes(w_, h_) {
    fill_frame(src.data(), w, h, w);
    edit = src;
    planes.load(src.data(), w);
}

rig::rig() {
    for (int t : thread_counts) {
        hosts_[t] = std::make_unique<standin::filter_host>(t);
        if (t > 0) pools_[t] = std::make_unique<standin::thread_pool>(t);
    }
}

peer& rig::peer_for(impl what, const frame_set& f, bool yuv420, int n) {
    auto& p = peers_[case_name(peer_case(what, yuv420, n, f.w, f.h))];
    if (!p)
        p = what == impl::zimg ? make_zimg_peer(f.planes, yuv420, n)
                               : make_swscale_peer(f.planes, yuv420, n);
    return *p;
}

const PIXEL_YC* rig::filter_once(frame_set& f, bool yuv420, int n, int threads) {
    standin::filter_host& h = host(threads);
    select(h, yuv420, n);
    std::memcpy(f.edit.data(), f.src.data(), f.bytes());
    return h.process(f.edit.data(), f.temp.data(), f.w, f.h, f.w);
}

const PIXEL_YC* rig::filter_sited_once(frame_set& f, bool yuv420, int n, int siting,
                                       int reconstruct) {
    std::memcpy(f.edit.data(), f.src.data(), f.bytes());
    return process_sited(f, yuv420, n, siting, reconstruct);
}

void time_velmora_sited(benchmark::State& st, frame_set& f, const std::string& kernel_set,
                        bool yuv420, int n, int siting, int reconstruct) {
    use_kernel_set(kernel_set);
    // Restored by the calling thread, which then filters: as the one-thread
    // cases of the record.
    copy_job restore = restore_job(f);
    copy_over(nullptr, restore);
    process_sited(f, yuv420, n, siting, reconstruct);  // warm-up
    double best = INFINITY;
    for (auto _ : st) {
        st.PauseTiming();
        copy_over(nullptr, restore);
        st.ResumeTiming();
        const auto t0 = clock_type::now();
        PIXEL_YC* out = process_sited(f, yuv420, n, siting, reconstruct);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
        best = std::min(best, ms_since(t0));
    }
    st.counters[best_counter] = best;
    st.SetLabel(active_kernel_set());
}

void time_velmora(benchmark::State& st, rig& r, frame_set& f, const std::string& kernel_set,
                  bool yuv420, int n, int threads) {
    use_kernel_set(kernel_set);
    standin::filter_host& host = r.host(threads);
    select(host, yuv420, n);
    // The input is handed over the way a preceding filter of the host would
    // leave it: written by the same threads, each its own band of rows (one
    // thread when the executor slot is null). A frame written by one thread
    // only would sit in that core's caches and cost the other threads
    // cross-core fetches that no multi-threaded filter chain has.
    copy_job restore = restore_job(f);
    copy_over(host.pool(), restore);
    host.process(f.edit.data(), f.temp.data(), f.w, f.h, f.w);  // warm-up
    double best = INFINITY;
    for (auto _ : st) {
        st.PauseTiming();
        copy_over(host.pool(), restore);
        st.ResumeTiming();
        const auto t0 = clock_type::now();
        PIXEL_YC* out = host.process(f.edit.data(), f.temp.data(), f.w, f.h, f.w);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
        best = std::min(best, ms_since(t0));
    }
    st.counters[best_counter] = best;
    st.SetLabel(active_kernel_set());
}

void time_peer(benchmark::State& st, peer& p) {
    p.run();  // warm-up
    double best = INFINITY;
    for (auto _ : st) {
        const auto t0 = clock_type::now();
        p.run();
        benchmark::ClobberMemory();
        best = std::min(best, ms_since(t0));
    }
    st.counters[best_counter] = best;
}

void time_copy(benchmark::State& st, rig& r, frame_set& f, int threads) {
    copy_job job{reinterpret_cast<const uint8_t*>(f.src.data()),
                 reinterpret_cast<uint8_t*>(f.copy_dst.data()), f.bytes()};
    standin::thread_pool* pool = threads > 0 ? &r.pool(threads) : nullptr;
    double best = INFINITY;
    for (auto _ : st) {
        const auto t0 = clock_type::now();
        copy_over(pool, job);
        benchmark::ClobberMemory();
        best = std::min(best, ms_since(t0));
    }
    st.counters[best_counter] = best;
}

}  // namespace bench
