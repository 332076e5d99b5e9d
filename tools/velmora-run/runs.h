// The run loops, one file each: the built-in chart, a YUV4MPEG2 stream, a
// PNG picture, and the input that chooses between the last two.
#pragma once

#include "tools/velmora-run/io.h"
#include "tools/velmora-run/options.h"

namespace vrun {

// Each returns the exit status, or throws usage_error or run_error.
int run_chart(const options& o);
int run_y4m(const options& o, byte_source& in, long long size);
int run_png(const options& o, byte_source& in);
// Opens the input, tells PNG from YUV4MPEG2 and runs the matching loop.
int run_input(const options& o);

}  // namespace vrun
