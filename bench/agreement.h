// The same work? How far each peer's result is from Velmora's on the
// benchmark frame, in the host's chroma units: evidence that the peers are
// set up for the same resampling (differences come from rounding, the
// edges and, for swscale, its chroma siting).
#pragma once

#include <map>
#include <utility>

#include "bench/timing.h"

namespace bench {

struct agreement {
    double zimg_mean, zimg_max, swscale_mean, swscale_max;
    // zimg with the chroma location of each siting (center, left,
    // top_left) against Velmora with that siting; 4:2:2 top-left is left.
    // inner: on the picture with its chroma halved, 4N + 2 pixels and more
    // from the edges
    double sited_mean[3], sited_max[3], sited_inner_max[3];
};

// By (yuv420, n), for every Lanczos order, on one thread.
using agreements = std::map<std::pair<bool, int>, agreement>;

agreements check_agreement(rig& r, frame_set& f);

}  // namespace bench
