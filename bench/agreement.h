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
    // zimg back up with its bilinear filter ([0]) and its Lanczos of 3 taps
    // ([1]) at each chroma location against Velmora's bilinear and lanczos3
    // reconstruction: the mean, and the largest difference on the picture
    // with its chroma halved, 4N + 8 pixels and more from the edges.
    double recon_mean[2][3], recon_inner_max[2][3];
};

// By (yuv420, n), for every Lanczos order, on one thread.
using agreements = std::map<std::pair<bool, int>, agreement>;

agreements check_agreement(rig& r, frame_set& f);

}  // namespace bench
