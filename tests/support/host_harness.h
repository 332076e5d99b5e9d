// Plays the host for the native tests: a live FILTER made from the record,
// with track, check and exfunc filled in, and executors of several kinds.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "host/aviutl_filter.h"
#include "plugin/plugin.h"
#include "tests/support/frames.h"

namespace harness {

// Executors take no context, so their settings are globals of the test.
inline int thread_count = 1;
inline int only_thread = -1;  // >= 0: run only this thread id of thread_count
inline std::atomic<int> executor_calls{0};

inline BOOL VELMORA_CDECL threaded_exec(MULTI_THREAD_FUNC fn, void* p1, void* p2) {
    ++executor_calls;
    std::vector<std::thread> threads;
    for (int t = 1; t < thread_count; ++t) threads.emplace_back(fn, t, thread_count, p1, p2);
    fn(0, thread_count, p1, p2);
    for (auto& th : threads) th.join();
    return TRUE;
}

inline BOOL VELMORA_CDECL one_thread_exec(MULTI_THREAD_FUNC fn, void* p1, void* p2) {
    ++executor_calls;
    fn(only_thread, thread_count, p1, p2);
    return TRUE;
}

// Executors that report failure: one that never runs the worker (the host
// could not start its threads), one that runs it on every thread and still
// says it did not.
inline BOOL VELMORA_CDECL refusing_exec(MULTI_THREAD_FUNC, void*, void*) {
    ++executor_calls;
    return FALSE;
}

inline BOOL VELMORA_CDECL run_then_fail_exec(MULTI_THREAD_FUNC fn, void* p1, void* p2) {
    threaded_exec(fn, p1, p2);
    return FALSE;
}

inline std::atomic<int> window_updates{0};
inline BOOL VELMORA_CDECL count_window_update(FILTER*) {
    ++window_updates;
    return TRUE;
}

// The frame information the host hands to func_proc for f.
inline FILTER_PROC_INFO frame_info(frames::test_frame& f) {
    FILTER_PROC_INFO fpip{};
    fpip.ycp_edit = reinterpret_cast<PIXEL_YC*>(f.edit.data());
    fpip.ycp_temp = reinterpret_cast<PIXEL_YC*>(f.temp.data());
    fpip.w = f.w;
    fpip.h = f.h;
    fpip.max_w = f.stride;
    return fpip;
}

struct host {
    FILTER filter;
    int track[1];
    int check[2];
    EXFUNC exfunc{};

    explicit host(decltype(EXFUNC::exec_multi_thread_func) exec = threaded_exec)
        : filter(*GetFilterTable()) {
        track[0] = filter.track_default[0];
        check[0] = filter.check_default[0];
        check[1] = filter.check_default[1];
        exfunc.exec_multi_thread_func = exec;
        exfunc.filter_window_update = count_window_update;
        filter.track = track;
        filter.check = check;
        filter.exfunc = &exfunc;
    }

    void set(int n, int check0, int check1) {
        track[0] = n;
        check[0] = check0;
        check[1] = check1;
    }

    // Runs func_proc on f and returns the buffer the host would take the
    // result from (swapping f.edit and f.temp if the filter exchanged them).
    void run(frames::test_frame& f) {
        FILTER_PROC_INFO fpip = frame_info(f);
        filter.func_proc(&filter, &fpip);
        if (fpip.ycp_edit == reinterpret_cast<PIXEL_YC*>(f.temp.data())) {
            f.edit.swap(f.temp);
            exchanged = true;
        } else {
            exchanged = false;
        }
    }
    bool exchanged = false;
};

}  // namespace harness

namespace harness {

// Runs the filter on f with the given settings and compares with the
// reference, margins included. Returns "" when all is as it should be.
inline std::string run_and_check(host& h, frames::test_frame& f, int track, int check0,
                                 int check1) {
    const auto want = f.expected(track, check0, check1);
    h.set(track, check0, check1);
    h.run(f);
    std::string e = frames::first_difference(f.edit, want, f.stride);
    if (e.empty()) e = frames::margin_damage(f, f.edit);
    const int n = track < 0 ? 0 : track;
    const bool lanczos420 = n > 0 && !(check0 != 0 && check1 == 0);
    if (e.empty())
        e = lanczos420 ? frames::rows_below_damage(f, f.temp) : frames::margin_damage(f, f.temp);
    if (!e.empty())
        e = std::to_string(f.w) + "x" + std::to_string(f.h) + " stride " +
            std::to_string(f.stride) + ", N " + std::to_string(track) + ", checks " +
            std::to_string(check0) + "/" + std::to_string(check1) + ", " +
            std::to_string(thread_count) + " threads: " + e;
    return e;
}

}  // namespace harness
