// velmora.auf2 at the object's own precision: premultiplied RGBA of four
// 16-bit samples a pixel (PA64 codes or half floats) in main memory, of which
// only chroma changes (mapping/wide_rows.h has the rule).
#pragma once

#include <cstdint>

#include "plugin2/plugin2.h"

struct buffer_set;

// Bytes of a row handed to the image-resource data services: a multiple of
// 16, so that no alignment rule of the host can refuse a buffer.
int32_t wide_pitch(int w);

// Filters w × h pixels in place with the settings, on the pool, using the
// set's frames and chroma plane (room for w × h pixels). Rows are `pitch`
// bytes apart (at least 8 · w). `format` is IMAGE_FORMAT_PA64 or
// IMAGE_FORMAT_HF64.
void filter_wide_pixels(uint16_t* pixels, int w, int h, int32_t pitch, int32_t format,
                        const frame_settings& s, worker_pool& pool, buffer_set& set);

// The same with a set taken from `buffers` for the call; false (pixels
// untouched) when memory cannot be had.
bool filter_wide_pixels(uint16_t* pixels, int w, int h, int32_t pitch, int32_t format,
                        const frame_settings& s, worker_pool& pool, buffer_sets& buffers);

// One call through the image-resource services: the object read at full
// precision, filtered, written back. The first time in a session that a
// host whose version has these services makes this road give way to the
// 8-bit one, the host's log is told which service did it.
enum class wide_outcome {
    done,         // written
    unavailable,  // a service is missing or refused before anything was written
    failed,       // memory could not be had, or the write failed: the object is as it was
};
wide_outcome process_wide(FILTER_PROC_VIDEO* video, const frame_settings& s, worker_pool& pool,
                          buffer_sets& buffers);
