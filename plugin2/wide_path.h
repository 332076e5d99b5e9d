// velmora.auf2 at the object's own precision: premultiplied RGBA of four
// 16-bit samples a pixel (PA64 codes or half floats) in main memory, of which
// only chroma changes (mapping/wide_rows.h has the rule).
#pragma once

#include <cstdint>

#include "plugin2/plugin2.h"

struct buffer_set;

// Filters w × h pixels in place with the settings, on the pool, using the
// set's frames and chroma plane (room for w × h pixels). `format` is
// IMAGE_FORMAT_PA64 or IMAGE_FORMAT_HF64.
void filter_wide_pixels(uint16_t* pixels, int w, int h, int32_t format, const frame_settings& s,
                        worker_pool& pool, buffer_set& set);

// The same with a set taken from `buffers` for the call; false (pixels
// untouched) when memory cannot be had.
bool filter_wide_pixels(uint16_t* pixels, int w, int h, int32_t format, const frame_settings& s,
                        worker_pool& pool, buffer_sets& buffers);

// One call through the image-resource services: the object read at full
// precision, filtered, written back.
enum class wide_outcome {
    done,         // written
    unavailable,  // a service is missing or refused before anything was written
    failed,       // memory could not be had, or the write failed: the object is as it was
};
wide_outcome process_wide(FILTER_PROC_VIDEO* video, const frame_settings& s, worker_pool& pool,
                          buffer_sets& buffers);
