/*
 * Filters the chroma of an image of four 16-bit samples a pixel by way of the core's own frame
 * format. A forward pass on the pool unpacks the pixels into a frame and a chroma plane,
 * process_chroma_frame filters the frame, and a back pass writes the result into the same pixels.
 * process_wide puts the host's read before this and its write after it, so the object changes only
 * in that last step.
 */
#include "plugin2/wide_path.h"

#include "chroma/row_slice.h"
#include "plugin2/buffer_sets.h"
#include "plugin2/host_log.h"
#include "plugin2/texture_format.h"
#include "plugin2/thread_pool.h"

namespace {

const char16_t object_name[] = u"object";

// Shared by the workers of a pass, which only read it; frame is the one member changed, and only
// between the two passes.
struct wide_job {
    uint16_t* pixels;
    size_t stride;  // samples from one row to the next
    PIXEL_YC* frame;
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
    if (s.begin >= s.end) return;
    // Samples in a row without padding. At the pitch wide_pitch gives, stride equals this for an
    // even w and is 4 more for an odd one.
    const size_t packed = static_cast<size_t>(4) * j.w;
    if (j.stride == packed) {  // rows packed: the band at once
        const size_t at = static_cast<size_t>(s.begin) * j.w;
        if (Back)
            view_rows_wide(j.view, j.matrix, j.format, j.pixels, j.frame, j.chroma, j.w, s.begin,
                           s.end);
        else
            velmora_map::wide_to_host(j.pixels + 4 * at, j.format, j.frame + at, j.chroma + 2 * at,
                                      (s.end - s.begin) * j.w, j.matrix);
        return;
    }
    for (int r = s.begin; r < s.end; ++r) {
        const size_t at = static_cast<size_t>(r) * j.w;
        if (Back) {
            // The views index pixels as packed rows: shifted by the padding
            // of the rows above, row r's packed place is its padded one.
            uint16_t* base = j.pixels + static_cast<size_t>(r) * (j.stride - packed);
            // With w = 3, stride = 16 and r = 2, base moves by 2 · 4 = 8 samples; the packed
            // offset 2 · 12 = 24 then lands on 32, where padded row 2 begins.
            view_rows_wide(j.view, j.matrix, j.format, base, j.frame, j.chroma, j.w, r, r + 1);
        } else {
            velmora_map::wide_to_host(j.pixels + r * j.stride, j.format, j.frame + at,
                                      j.chroma + 2 * at, j.w, j.matrix);
        }
    }
}

// Gives the set back on every way out of the scope. Make one only after take has returned a set:
// the destructor does not check for null.
struct held_set {
    buffer_sets& owner;
    buffer_set* set;
    ~held_set() { owner.give_back(set); }
};

}  // namespace

// 3 pixels are 24 bytes and round up to 32; 4 pixels are 32 bytes already and stay so.
int32_t wide_pitch(int w) { return (w * 8 + 15) / 16 * 16; }

void filter_wide_pixels(uint16_t* pixels, int w, int h, int32_t pitch, int32_t format,
                        const frame_settings& s, worker_pool& pool, buffer_set& set) {
    // The pitch counts bytes and the stride samples, so 32 becomes 16. Any format but PA64 is
    // taken as half floats.
    wide_job j{pixels,
               static_cast<size_t>(pitch) / sizeof(uint16_t),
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

bool filter_wide_pixels(uint16_t* pixels, int w, int h, int32_t pitch, int32_t format,
                        const frame_settings& s, worker_pool& pool, buffer_sets& buffers) {
    buffer_set* taken = buffers.take(static_cast<size_t>(w) * static_cast<size_t>(h));
    if (!taken) return false;
    const held_set held{buffers, taken};
    filter_wide_pixels(pixels, w, h, pitch, format, s, pool, *taken);
    return true;
}

namespace {

// The 8-bit road takes over; the log hears of it once, where the host's
// version promises this road (an older host's start-up line said 8 bits).
wide_outcome give_way(const char* service, const char* what) {
    if (host_log_version() >= host_version_image_services)
        host_log_warn_once(std::string("wide:") + service + ":" + what,
                           u"the full-precision road fell back to 8 bits: " +
                               utf16_of(std::string(service) + " " + what) +
                               u"; this object is filtered through its 8-bit RGBA image");
    return wide_outcome::unavailable;
}

}  // namespace

wide_outcome process_wide(FILTER_PROC_VIDEO* video, const frame_settings& s, worker_pool& pool,
                          buffer_sets& buffers) {
    // The writing service is looked for here too, before any work, so no object is filtered
    // without a way to store it.
    if (!video->get_image_resource_size) return give_way("get_image_resource_size", "is missing");
    if (!video->get_image_resource_data) return give_way("get_image_resource_data", "is missing");
    if (!video->set_image_resource_data) return give_way("set_image_resource_data", "is missing");
    const int w = video->object->width, h = video->object->height;
    int32_t rw = 0, rh = 0;
    if (!video->get_image_resource_size(object_name, &rw, &rh))
        return give_way("get_image_resource_size", "failed");
    if (rw != w || rh != h)
        return give_way("get_image_resource_size", "gave another size than the object's");
    // Unlike the three services above, this one may be missing: a null texture then goes on to the
    // choice of format.
    ID3D11Texture2D* texture =
        video->get_image_resource_texture2d ? video->get_image_resource_texture2d(object_name)
                                            : nullptr;
    const int32_t format = wide_format_for(texture_format_of(texture));

    const int32_t pitch = wide_pitch(w);
    // Counted in pixels with the padding: 3 × 2 pixels at a pitch of 32 need 4 · 2 = 8, not 6.
    const size_t room = static_cast<size_t>(pitch) / 8 * static_cast<size_t>(h);
    buffer_set* taken = buffers.take(static_cast<size_t>(w) * static_cast<size_t>(h), room);
    if (!taken) return wide_outcome::failed;
    const held_set held{buffers, taken};
    // Nothing has been written yet, so the 8-bit road can still take over; held returns the set.
    if (!video->get_image_resource_data(object_name, taken->wide, w, h, pitch, format))
        return give_way("get_image_resource_data", "failed");
    filter_wide_pixels(taken->wide, w, h, pitch, format, s, pool, *taken);
    if (video->set_image_resource_data(object_name, taken->wide, w, h, pitch, format))
        return wide_outcome::done;
    host_log_warn_once("wide:set_image_resource_data:failed",
                       u"set_image_resource_data failed: the object was left as it was");
    return wide_outcome::failed;
}
