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

// The reconstruction's passes: 4:2:2 rewrites the frame into the scratch
// frame; 4:2:0 reads the rows of groups (the even rows) into the scratch
// frame, as group values (bilinear) or the rows' Lanczos3 (every column),
// then writes the chroma of every row in place from there.
void add_reconstruction(path_traffic& t, bool yuv420, int reconstruct, int w, int h) {
    if (reconstruct != 1 && reconstruct != 2) return;
    const double frame = frame_bytes(w, h);
    if (!yuv420) {
        t.passes.push_back({"edit -> scratch (luma along)", frame, frame});
        return;
    }
    const double even_rows = static_cast<double>(w) * (h / 2) * sizeof(PIXEL_YC);
    const double mid = static_cast<double>(reconstruct == 1 ? w / 2 : w & ~1) * (h / 2) * 4;
    t.passes.push_back(
        {reconstruct == 1 ? "even rows -> groups" : "even rows -> rows' lanczos3", even_rows, mid});
    t.passes.push_back({"-> edit chroma in place", mid + frame, frame});
}

path_traffic group_traffic(bool yuv420, int n, int w, int h) {
    const double frame = frame_bytes(w, h);
    if (n == 0) return {{{"edit in place", frame, frame}}};
    if (!yuv420) return {{{"edit -> scratch (luma along)", frame, frame}}};
    // One sweep: every row pair whose window lies inside its slice is
    // filtered from a small ring of rows that stays in the cache and written
    // straight back, so on one thread (one slice, no seams) the frame is
    // read and written once. With more slices, the rows near each seam also
    // go through the intermediate in the scratch frame and the seam's pairs
    // are finished by the second pass; that adds a few per cent and is not
    // counted here.
    return {{{"edit -> ring -> edit chroma in place", frame, frame}}};
}

}  // namespace

path_traffic filter_traffic(bool yuv420, int n, int w, int h, int reconstruct) {
    path_traffic t = group_traffic(yuv420, n, w, h);
    add_reconstruction(t, yuv420, reconstruct, w, h);
    return t;
}

path_traffic copy_traffic(int w, int h) {
    const double frame = frame_bytes(w, h);
    return {{{"frame -> frame", frame, frame}}};
}

}  // namespace bench
