// The frei0r entry points. What the hosts do, and what follows here:
// - ffmpeg may call f0r_init twice and f0r_deinit before the last instance
//   is destroyed; MLT calls f0r_init for every filter, never f0r_deinit, and
//   then unloads the module. So nothing lives from init to deinit: the
//   worker threads and the kept frames belong to the instances, started
//   with the first and ended (threads joined) with the last, and an unload
//   after that finds no thread running in the module.
// - Several threads may call f0r_update at once, on one instance too (MLT's
//   threads= gives one instance strips of a frame from many threads), so a
//   frame writes nothing of its instance: it reads the settings in one load
//   and takes its frames from a shared, locked set.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "frei0r/frame.h"
#include "frei0r/frei0r_api.h"
#include "frei0r/settings.h"
#include "plugin2/buffer_sets.h"
#include "plugin2/thread_pool.h"

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "0.0.0"
#define VELMORA_VERSION_MAJOR 0
#define VELMORA_VERSION_MINOR 0
#endif

namespace {

// The release packaging checks that the module says its version.
[[gnu::used]] const char information[] =
    "Velmora " VELMORA_VERSION " - chroma subsampling preview (4:2:2 / 4:2:0)";

// velmora-run's limits: 16384 pixels a side, and what its --max-pixels can
// be raised to.
constexpr unsigned max_side = 16384;

// Past this many threads a frame's work is too short to share further.
constexpr int max_threads = 32;

struct instance {
    int w, h;
    std::atomic<uint32_t> packed;
    std::mutex setting;  // one set at a time; frames never take it
    // The words a get returns, the instance's own copies.
    char words[vf0r::param_count][16] = {};
};

std::mutex life;
int instances = 0;  // under life
worker_pool pool;
buffer_sets buffers;

void start_module() {
    std::lock_guard<std::mutex> hold(life);
    if (instances++ > 0) return;
    const int cpus = static_cast<int>(std::thread::hardware_concurrency());
    try {
        pool.start(std::min(std::max(cpus, 1), max_threads) - 1);
    } catch (...) {
        // Without threads the calls filter on their own thread.
    }
}

void end_module() {
    std::lock_guard<std::mutex> hold(life);
    if (--instances > 0) return;
    pool.stop();
    buffers.free_all();
}

void store_words(instance& in, const vf0r::settings& s) {
    for (int i = 0; i < vf0r::param_count; ++i) {
        const char* w = vf0r::get_word(s, i);
        if (w && std::strcmp(in.words[i], w) != 0) {
            std::strncpy(in.words[i], w, sizeof in.words[i] - 1);
            in.words[i][sizeof in.words[i] - 1] = 0;
        }
    }
}

}  // namespace

extern "C" {

int f0r_init(void) { return 1; }

void f0r_deinit(void) {}

void f0r_get_plugin_info(f0r_plugin_info_t* info) {
    if (!info) return;
    info->name = "Velmora";
    info->author = "Velmora authors";
    info->plugin_type = f0r_plugin_type_filter;
    info->color_model = f0r_color_model_rgba8888;
    info->frei0r_version = f0r_interface_version;
    info->major_version = VELMORA_VERSION_MAJOR;
    info->minor_version = VELMORA_VERSION_MINOR;
    info->num_params = vf0r::param_count;
    info->explanation =
        "Shows what 4:2:0 or 4:2:2 chroma subsampling does to the picture, at full size";
}

void f0r_get_param_info(f0r_param_info_t* info, int index) {
    const vf0r::param_description* d = vf0r::describe(index);
    if (!info || !d) return;
    info->name = d->name;
    info->type = d->is_string ? f0r_param_string : f0r_param_double;
    info->explanation = d->explanation;
}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    if (width < 1 || height < 1 || width > max_side || height > max_side) return nullptr;
    auto* in = new (std::nothrow) instance;
    if (!in) return nullptr;
    in->w = static_cast<int>(width);
    in->h = static_cast<int>(height);
    const vf0r::settings s;
    in->packed.store(vf0r::pack(s), std::memory_order_relaxed);
    store_words(*in, s);
    start_module();
    return in;
}

void f0r_destruct(f0r_instance_t p) {
    if (!p) return;
    delete static_cast<instance*>(p);
    end_module();
}

void f0r_set_param_value(f0r_instance_t p, f0r_param_t param, int index) {
    auto* in = static_cast<instance*>(p);
    const vf0r::param_description* d = vf0r::describe(index);
    if (!in || !param || !d) return;
    std::lock_guard<std::mutex> hold(in->setting);
    vf0r::settings s = vf0r::unpack(in->packed.load(std::memory_order_relaxed));
    const bool changed = d->is_string
                             ? vf0r::set_word(s, index, *static_cast<const char* const*>(param))
                             : vf0r::set_double(s, index, *static_cast<const double*>(param));
    if (!changed) return;
    store_words(*in, s);
    in->packed.store(vf0r::pack(s), std::memory_order_release);
}

void f0r_get_param_value(f0r_instance_t p, f0r_param_t param, int index) {
    auto* in = static_cast<instance*>(p);
    const vf0r::param_description* d = vf0r::describe(index);
    if (!in || !param || !d) return;
    std::lock_guard<std::mutex> hold(in->setting);
    if (d->is_string) {
        *static_cast<const char**>(param) = in->words[index];
    } else {
        const vf0r::settings s = vf0r::unpack(in->packed.load(std::memory_order_relaxed));
        *static_cast<double*>(param) = vf0r::get_double(s, index);
    }
}

void f0r_update(f0r_instance_t p, double, const uint32_t* inframe, uint32_t* outframe) {
    const auto* in = static_cast<const instance*>(p);
    if (!in || !inframe || !outframe) return;
    const vf0r::settings s = vf0r::unpack(in->packed.load(std::memory_order_acquire));
    const auto* src = reinterpret_cast<const uint8_t*>(inframe);
    auto* dst = reinterpret_cast<uint8_t*>(outframe);
    if (!vf0r::filter_frame(s, in->w, in->h, src, dst, &pool, buffers) && src != dst)
        // No memory for the frame: the picture passes unfiltered rather
        // than leaving the host's buffer as it was.
        std::memmove(dst, src, static_cast<size_t>(in->w) * static_cast<size_t>(in->h) * 4);
}

void f0r_update2(f0r_instance_t p, double time, const uint32_t* inframe1, const uint32_t*,
                 const uint32_t*, uint32_t* outframe) {
    f0r_update(p, time, inframe1, outframe);
}

}  // extern "C"
