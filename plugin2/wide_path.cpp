/*
 * Runs one call on the object's image at 16 bits a channel and tells the caller whether it is
 * done, has failed or should take the 8-bit road. process_wide checks the host's services, picks
 * the pixel format, reads the image into a buffer set, has it filtered and writes it back.
 * filter_wide_pixels does the middle part in three steps that must keep their order: pixels to
 * frame and saved chroma, frame dispatch, then the view back into the same pixels. The fallback is
 * reported only while nothing has been written to the object.
 */
#include "plugin2/wide_path.h"

#include "chroma/row_slice.h"
#include "plugin2/buffer_sets.h"
#include "plugin2/texture_format.h"
#include "plugin2/thread_pool.h"

namespace {

const char16_t object_name[] = u"object";

// Shared by the workers of one run, which only read it and write to separate bands of the buffers.
// It may live on the caller's stack because pool.run returns after the last piece.
struct wide_job {
    uint16_t* pixels;
    PIXEL_YC* frame;
    // Unfiltered chroma, two values a pixel: filled on the way in, read on the way back.
    int16_t* chroma;
    int w, h;
    velmora_map::wide_format format;
    velmora_map::rgb_matrix matrix;
    view_settings view;
};

// Each converts its band of rows, found by the same rule as the core's.
template <bool Back>
void VELMORA_CDECL wide_worker(int thread_id, int thread_num, void* param1, void*) {
    const auto& j = *static_cast<const wide_job*>(param1);
    const row_slice s = slice_units(thread_id, thread_num, j.h);
    // With more threads than rows, some bands are empty.
    if (s.begin >= s.end) return;
    if (Back) {
        view_rows_wide(j.view, j.matrix, j.format, j.pixels, j.frame, j.chroma, j.w, s.begin,
                       s.end);
        return;
    }
    // Counted in pixels, then scaled for each buffer: row 10 of a 100-pixel-wide image starts at
    // frame + 1000, pixels + 4000 and chroma + 2000.
    const size_t at = static_cast<size_t>(s.begin) * j.w;
    velmora_map::wide_to_host(j.pixels + 4 * at, j.format, j.frame + at, j.chroma + 2 * at,
                              (s.end - s.begin) * j.w, j.matrix);
}

struct held_set {
    buffer_sets& owner;
    buffer_set* set;
    ~held_set() { owner.give_back(set); }
};

}  // namespace

// The set must have room for w * h pixels; `pixels` may be the set's own wide buffer, as in
// process_wide.
void filter_wide_pixels(uint16_t* pixels, int w, int h, int32_t format, const frame_settings& s,
                        worker_pool& pool, buffer_set& set) {
    wide_job j{pixels,
               set.frame,
               set.chroma(),
               w,
               h,
               format == IMAGE_FORMAT_PA64 ? velmora_map::wide_format::pa64
                                           : velmora_map::wide_format::hf64,
               s.matrix,
               s.view};
    pool.run(wide_worker<false>, &j, nullptr);

    FILTER_PROC_INFO info = {};
    info.ycp_edit = set.frame;
    info.ycp_temp = set.temp;
    info.w = w;
    info.h = h;
    info.max_w = w;
    process_chroma_frame(s.chroma, &info, chroma_executor{worker_pool::run_on, &pool});

    j.frame = info.ycp_edit;  // the dispatch may have exchanged the two frames
    pool.run(wide_worker<true>, &j, nullptr);
}

// For pixels the caller owns, so no wide buffer is asked for; on false they are untouched.
bool filter_wide_pixels(uint16_t* pixels, int w, int h, int32_t format, const frame_settings& s,
                        worker_pool& pool, buffer_sets& buffers) {
    buffer_set* taken = buffers.take(static_cast<size_t>(w) * static_cast<size_t>(h));
    if (!taken) return false;
    const held_set held{buffers, taken};
    filter_wide_pixels(pixels, w, h, format, s, pool, *taken);
    return true;
}

wide_outcome process_wide(FILTER_PROC_VIDEO* video, const frame_settings& s, worker_pool& pool,
                          buffer_sets& buffers) {
    if (!video->get_image_resource_size || !video->get_image_resource_data ||
        !video->set_image_resource_data)
        return wide_outcome::unavailable;
    const int w = video->object->width, h = video->object->height;
    int32_t rw = 0, rh = 0;
    if (!video->get_image_resource_size(object_name, &rw, &rh) || rw != w || rh != h)
        return wide_outcome::unavailable;
    // Optional, unlike the three services above: without a texture the format becomes HF64.
    ID3D11Texture2D* texture =
        video->get_image_resource_texture2d ? video->get_image_resource_texture2d(object_name)
                                            : nullptr;
    const int32_t format = wide_format_for(texture_format_of(texture));

    buffer_set* taken = buffers.take(static_cast<size_t>(w) * static_cast<size_t>(h), true);
    if (!taken) return wide_outcome::failed;
    const held_set held{buffers, taken};
    // Bytes a row, four 16-bit samples a pixel: 1920 pixels give 15360.
    const int32_t pitch = w * 4 * static_cast<int32_t>(sizeof(uint16_t));
    // Nothing has been written yet, so the 8-bit road can still start from the intact object; held
    // returns the set before that road takes its own.
    if (!video->get_image_resource_data(object_name, taken->wide, w, h, pitch, format))
        return wide_outcome::unavailable;
    filter_wide_pixels(taken->wide, w, h, format, s, pool, *taken);
    // Once a write has been tried, a refusal ends the call instead of falling back.
    return video->set_image_resource_data(object_name, taken->wide, w, h, pitch, format)
               ? wide_outcome::done
               : wide_outcome::failed;
}
