// One RGBA8888 frame through the filter, the way velmora-run takes an 8-bit
// RGBA PNG: the 8-bit RGB mapping by the chosen matrix, the core, the way
// back, then the view. Alpha is kept, except where a view makes pixels
// opaque (the difference view, the split's line).
#pragma once

#include <cstdint>

#include "frei0r/settings.h"

class worker_pool;
class buffer_sets;

namespace vf0r {

// How many threads share a w × h frame: one for every 65536 pixels and two
// rows, at most `threads`, at least one. A small frame runs on the calling
// thread alone.
int workers_for(int threads, int w, int h);

// Filters `in` (w × h pixels, rows packed, any alignment) into `out`, which
// may be `in` itself. The work is spread over `pool` (null: the calling
// thread alone); the frames the core works on come from `buffers`. Touches
// nothing else, so any number of calls may run at once. False (out
// untouched) when memory for the frame cannot be had.
bool filter_frame(const settings& s, int w, int h, const uint8_t* in, uint8_t* out,
                  worker_pool* pool, buffer_sets& buffers);

}  // namespace vf0r
