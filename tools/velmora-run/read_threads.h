// Frames of a regular file read in slices on the executor's threads: from
// one thread alone the copy out of the page cache was half of a 1080p
// frame's time at the default thread count.
#pragma once

#include "standin/filter_host.h"
#include "tools/velmora-run/io.h"

namespace vrun {

// A spread_read for frames of w x h: as many threads as the host gives such
// a frame, each pass cut into pieces_per_worker pieces a thread (see
// standin::thread_pool::run). The host must outlive it.
spread_read read_on_threads(standin::filter_host& host, int w, int h, int pieces_per_worker);

}  // namespace vrun
