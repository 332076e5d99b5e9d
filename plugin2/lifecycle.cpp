// What lives between calls: the worker threads and the kept buffer sets,
// both made when first needed and ended by UninitializePlugin.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "plugin2/buffer_sets.h"
#include "plugin2/gpu_path.h"
#include "plugin2/plugin2.h"
#include "plugin2/thread_pool.h"

namespace {

// Past this many threads a frame's work is too short to share further.
constexpr int max_threads = 32;

worker_pool pool;
buffer_sets buffers;
std::mutex starting;
std::atomic<bool> started{false};

void start_workers() {
    if (started.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> hold(starting);
    if (started.load(std::memory_order_relaxed)) return;
    const int cpus = static_cast<int>(std::thread::hardware_concurrency());
    pool.start(std::min(std::max(cpus, 1), max_threads) - 1);
    started.store(true, std::memory_order_release);
}

}  // namespace

bool InitializePlugin(uint32_t) {
    try {
        start_workers();
    } catch (...) {
        // Without threads the calls filter on their own thread.
    }
    return true;
}

void UninitializePlugin() {
    try {
        std::lock_guard<std::mutex> hold(starting);
        pool.stop();
        buffers.free_all();
        release_gpu();
        started.store(false, std::memory_order_release);
    } catch (...) {
    }
}

bool func_proc_video(FILTER_PROC_VIDEO* video) {
    try {
        const frame_settings s = read_settings();
        start_workers();
        return process_video(video, s, pool, buffers);
    } catch (...) {
        return false;
    }
}
