// What lives between calls: the worker threads and the kept buffer sets,
// both made when first needed and ended by UninitializePlugin; the host's
// version and log handle.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "plugin2/buffer_sets.h"
#include "plugin2/gpu_path.h"
#include "plugin2/host_log.h"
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

std::u16string startup_line(uint32_t version) {
    std::u16string line = u"host version " + utf16_of(std::to_string(version)) + u"; ";
    if (version < host_version_image_services)
        return line + u"8 bits only (the image-resource services come with host version " +
               utf16_of(std::to_string(host_version_image_services)) +
               u"): the object is filtered through its 8-bit RGBA image";
    std::string why;
    if (!gpu_compiler_ready(&why))
        return line + u"full precision only (" + utf16_of(why) +
               u"): the object is filtered on the CPU at its own precision";
    return line + u"GPU and full precision: 演算 = GPU filters the object on the editor's GPU "
                  u"where a variant passes its self-check, else on the CPU at its own precision";
}

}  // namespace

void InitializeLogger(LOG_HANDLE* handle) { host_log_attach(handle); }

bool InitializePlugin(uint32_t host_version) {
    host_log_begin_session(host_version);
    try {
        host_log_info(startup_line(host_version));
    } catch (...) {
    }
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
    host_log_begin_session(0);
    // The handle is the host's: not written to after the session it came for.
    host_log_attach(nullptr);
}

bool func_proc_video(FILTER_PROC_VIDEO* video) {
    try {
        if (!video || !video->object) return false;
        // The services this host's version has and nothing past them: on
        // an older host the later offsets hold whatever follows its struct.
        FILTER_PROC_VIDEO offered = {};
        std::memcpy(&offered, video,
                    static_cast<size_t>(video_struct_readable(host_log_version())));
        const frame_settings s = read_settings();
        start_workers();
        return process_video(&offered, s, pool, buffers);
    } catch (...) {
        return false;
    }
}
