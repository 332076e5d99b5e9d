/*
 * Plays the host to the filter table: it keeps the settings, reports changes through func_update
 * and runs frames through func_proc. The callbacks in the table are given no host, so each call
 * into the filter is bracketed by setting and clearing calling_host. The worker count is fixed
 * before a frame starts, and the executors read it from the host.
 */
#include "standin/filter_host.h"

#include "plugin/plugin.h"

namespace standin {

namespace {

// The executor slot takes no context: the host that is inside func_proc on
// this thread is the one whose pool runs the workers.
thread_local filter_host* calling_host = nullptr;

}  // namespace

// The table is left pointing into this object's own members, so the host must stay at its address.
// The executor slot is filled only when there is a pool, which exec uses unchecked.
filter_host::filter_host(int threads) : filter_(*GetFilterTable()) {
    track_[0] = filter_.track_default[0];
    check_[0] = filter_.check_default[0];
    check_[1] = filter_.check_default[1];
    if (threads > 0) {
        pool_ = std::make_unique<thread_pool>(threads);
        exfunc_.exec_multi_thread_func = exec;
    }
    exfunc_.filter_window_update = window_update;
    filter_.track = track_;
    filter_.check = check_;
    filter_.exfunc = &exfunc_;
}

filter_host::~filter_host() = default;

void filter_host::set_n(int n) {
    track_[0] = n;
    // The editor reports every settings change; the filter ignores this one.
    calling_host = this;
    if (filter_.func_update) filter_.func_update(&filter_, FILTER_UPDATE_STATUS_TRACK);
    calling_host = nullptr;
}

void filter_host::click(int check_box) {
    // Toggled before the call, so from {1, 0} a click on box 1 shows the filter {1, 1}, and the
    // filter settles which stays on.
    check_[check_box] = check_[check_box] ? 0 : 1;
    calling_host = this;
    if (filter_.func_update) filter_.func_update(&filter_, FILTER_UPDATE_STATUS_CHECK + check_box);
    calling_host = nullptr;
}

void filter_host::select_mode(chroma_mode m) {
    const int box = static_cast<int>(m);
    // A click on a box that is on would turn it off.
    if (!check_[box]) click(box);
}

chroma_mode filter_host::mode() const {
    return check_[0] && !check_[1] ? chroma_mode::yuv422 : chroma_mode::yuv420;
}

int filter_host::workers_for(int w, int h) const {
    return pool_ ? workers_for(pool_->size(), pixels_per_worker_, w, h) : 1;
}

// The smallest of threads, whole pixel shares and row pairs, but at least 1. For 100 × 3 pixels,
// 50 a worker and 8 threads: 6 shares, 2 pairs, so 2 workers. A share of 0 or less lifts both
// limits.
int filter_host::workers_for(int threads, int64_t pixels_per_worker, int w, int h) {
    if (pixels_per_worker <= 0) return threads < 1 ? 1 : threads;
    const int64_t by_pixels = int64_t{w} * h / pixels_per_worker;
    const int64_t by_rows = (int64_t{h} + 1) / 2;
    int64_t n = by_pixels < by_rows ? by_pixels : by_rows;
    if (n > threads) n = threads;
    return n < 1 ? 1 : static_cast<int>(n);
}

PIXEL_YC* filter_host::process(PIXEL_YC* edit, PIXEL_YC* temp, int w, int h, int stride) {
    FILTER_PROC_INFO fpip{};
    fpip.ycp_edit = edit;
    fpip.ycp_temp = temp;
    fpip.w = w;
    fpip.h = h;
    fpip.max_w = stride;
    frame_workers_ = workers_for(w, h);
    // func_proc has no parameter for these two settings, so other values go straight to the core.
    if (siting_ != chroma_siting::center || reconstruct_ != chroma_reconstruct::replicate) {
        const chroma_settings s{track_[0], check_[0] != 0 && check_[1] == 0, siting_,
                                reconstruct_};
        process_chroma_frame(s, &fpip, chroma_executor{pool_ ? exec_on : nullptr, this});
        return fpip.ycp_edit;
    }
    calling_host = this;
    filter_.func_proc(&filter_, &fpip);
    calling_host = nullptr;
    return fpip.ycp_edit;
}

BOOL VELMORA_CDECL filter_host::exec_on(void* host, MULTI_THREAD_FUNC fn, void* p1, void* p2) {
    auto* h = static_cast<filter_host*>(host);
    h->pool_->run(fn, p1, p2, h->frame_workers_, h->frame_workers_ * h->pieces_per_worker_);
    return TRUE;
}

// calling_host is per thread, so this must run on the thread that is inside func_proc.
BOOL VELMORA_CDECL filter_host::exec(MULTI_THREAD_FUNC fn, void* p1, void* p2) {
    const int workers = calling_host->frame_workers_;
    calling_host->pool_->run(fn, p1, p2, workers, workers * calling_host->pieces_per_worker_);
    return TRUE;
}

BOOL VELMORA_CDECL filter_host::window_update(FILTER*) {
    if (calling_host) ++calling_host->window_updates_;
    return TRUE;
}

}  // namespace standin
