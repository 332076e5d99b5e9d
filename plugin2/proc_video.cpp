// The road of one call: the object at its own precision where the host's
// image-resource services allow (plugin2/wide_path.cpp), else its 8-bit RGBA
// image into a buffer of the call's own, to the host format, through the
// core's frame dispatch, back, and into the object. Every step but the image
// services runs on the pool.
#include "chroma/row_slice.h"
#include "plugin2/buffer_sets.h"
#include "plugin2/gpu_path.h"
#include "plugin2/plugin2.h"
#include "plugin2/thread_pool.h"
#include "plugin2/wide_path.h"

namespace {

struct conversion {
    PIXEL_RGBA* rgba;
    PIXEL_YC* frame;
    int w, h;
    velmora_map::rgb_matrix matrix;
    view_settings view;
};

// Each converts its band of rows, found by the same rule as the core's.
void VELMORA_CDECL to_host_worker(int thread_id, int thread_num, void* param1, void*) {
    const auto& c = *static_cast<const conversion*>(param1);
    const row_slice s = slice_units(thread_id, thread_num, c.h);
    if (s.begin >= s.end) return;
    const size_t at = static_cast<size_t>(s.begin) * c.w;
    velmora_map::rgba8_to_host(reinterpret_cast<const uint8_t*>(c.rgba + at), c.frame + at,
                               (s.end - s.begin) * c.w, c.matrix);
}

void VELMORA_CDECL to_rgba_worker(int thread_id, int thread_num, void* param1, void*) {
    const auto& c = *static_cast<const conversion*>(param1);
    const row_slice s = slice_units(thread_id, thread_num, c.h);
    if (s.begin >= s.end) return;
    view_rows_rgba8(c.view, c.matrix, c.rgba, c.frame, c.w, s.begin, s.end);
}

// Gives the set back however the call ends.
struct held_set {
    buffer_sets& owner;
    buffer_set* set;
    ~held_set() { owner.give_back(set); }
};

}  // namespace

bool process_video(FILTER_PROC_VIDEO* video, const frame_settings& s, worker_pool& pool,
                   buffer_sets& buffers) {
    const int w = video->object->width;
    const int h = video->object->height;
    if (w <= 0 || h <= 0) return true;  // no image
    if (w > max_image_side || h > max_image_side) return false;

    switch (process_gpu(video, s, pool, buffers)) {
        case gpu_outcome::done: return true;
        case gpu_outcome::failed: return false;
        case gpu_outcome::refused: break;  // the CPU path
    }
    switch (process_wide(video, s, pool, buffers)) {
        case wide_outcome::done: return true;
        case wide_outcome::failed: return false;
        case wide_outcome::unavailable: break;  // the 8-bit road, as ever
    }

    // A null service is one the host does not offer: no 8-bit road then.
    if (!video->get_image_data || !video->set_image_data) return false;
    buffer_set* taken = buffers.take(static_cast<size_t>(w) * static_cast<size_t>(h));
    if (!taken) return false;
    const held_set held{buffers, taken};

    // Alpha stays in the buffer as the host gave it: the conversions neither
    // read nor write it.
    video->get_image_data(taken->rgba);
    conversion c{taken->rgba, taken->frame, w, h, s.matrix, s.view};
    pool.run(to_host_worker, &c, nullptr);

    FILTER_PROC_INFO info = {};
    info.ycp_edit = taken->frame;
    info.ycp_temp = taken->temp;
    info.w = w;
    info.h = h;
    info.max_w = w;
    process_chroma_frame(s.chroma, &info, chroma_executor{worker_pool::run_on, &pool});

    c.frame = info.ycp_edit;  // the dispatch may have exchanged the two frames
    pool.run(to_rgba_worker, &c, nullptr);
    video->set_image_data(taken->rgba, w, h);
    return true;
}
