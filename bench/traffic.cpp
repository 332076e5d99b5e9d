#include "bench/traffic.h"

#include "host/aviutl_filter.h"

namespace bench {

double path_traffic::read_bytes() const {
    double s = 0;
    for (const pass_traffic& p : passes) s += p.read_bytes;
    return s;
}

double path_traffic::written_bytes() const {
    double s = 0;
    for (const pass_traffic& p : passes) s += p.written_bytes;
    return s;
}

std::string path_traffic::describe() const {
    std::string s;
    for (const pass_traffic& p : passes) s += (s.empty() ? "" : "; ") + p.what;
    return s;
}

namespace {

double frame_bytes(int w, int h) { return static_cast<double>(w) * h * sizeof(PIXEL_YC); }

}  // namespace

path_traffic filter_traffic(bool yuv420, int n, int w, int h) {
    const double frame = frame_bytes(w, h);
    if (n == 0) return {{{"edit in place", frame, frame}}};
    if (!yuv420) return {{{"edit -> scratch (luma along)", frame, frame}}};
    // The 4:2:0 intermediate: one chroma pair (two int16) per column pair
    // and row, transposed, in the scratch frame.
    const double inter = static_cast<double>(w / 2) * h * 4;
    return {{{"edit -> intermediate", frame, inter},
             {"intermediate -> edit chroma in place", inter + frame, frame}}};
}

path_traffic copy_traffic(int w, int h) {
    const double frame = frame_bytes(w, h);
    return {{{"frame -> frame", frame, frame}}};
}

}  // namespace bench
