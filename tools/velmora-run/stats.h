// Figures per frame of how much the filter changed a picture: PSNR and the
// largest difference of the Cb and Cr planes in the file's own codes, and
// the mean and 99th percentile of the CIEDE2000 difference per pixel, with
// CIELAB as Little CMS computes it (for YUV4MPEG2 frames by its own steps
// here, see colour_difference.h).
//
//   PSNR = 10·log10((2^b − 1)² / MSE), "inf" where the planes are equal.
//   RGB pictures have no chroma codes of their own: they get them by the
//   matrix at the file's depth b, full range,
//     Cb = 2^(b−1) + (2^b − 1)·(B′ − Y′) / (2(1 − Kb)), Cr likewise,
//   rounded half up (computed in whole numbers, so that an exact half is
//   one) and clamped to 0 … 2^b − 1; grey pictures have none
//   (both planes equal, "inf").
//   Colour: a PNG picture in its ICC profile if it has one that fits its
//   colour type, else sRGB; a YUV4MPEG2 frame decoded by the matrix at its
//   range (limited, or full where the header says XCOLORRANGE=FULL), R′G′B′
//   clamped to 0 … 1 as a display shows them, then BT.709 primaries, D65
//   white and a pure 2.4 power (BT.1886 with black at 0). Lab is D50, the
//   profile connection space, by the relative colorimetric intent. Alpha is
//   not looked at.
//   The 99th percentile is by nearest rank: the ⌈0.99·n⌉-th smallest.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mapping/host_mapping.h"
#include "tools/velmora-run/png_io.h"
#include "tools/velmora-run/y4m.h"

namespace vrun {

struct frame_figures {
    double psnr_cb = 0, psnr_cr = 0;  // +infinity where equal
    int max_dcb = 0, max_dcr = 0;
    double de_mean = 0, de_p99 = 0;
};

// How the measures share a frame's rows out: run calls job(t, n) for
// every t in 0 … n − 1, perhaps on several threads at once, and each call
// takes slices of rows until none is left; no run means all on the calling
// thread. The rows are cut into slices the same way whatever the threads,
// so the figures do not depend on them.
struct parallel_run {
    int threads = 1;
    std::function<void(const std::function<void(int t, int n)>&)> run;
};

class stats_meter {
public:
    // For a PNG picture (its profile) or a YUV4MPEG2 stream. warning gets
    // why a picture's ICC profile could not be used ("" if it could, or
    // there is none).
    static std::unique_ptr<stats_meter> for_png(const png_picture& pic, velmora_map::rgb_matrix m,
                                                std::string& warning);
    static std::unique_ptr<stats_meter> for_y4m(const y4m_header& h, velmora_map::rgb_matrix m);
    ~stats_meter();
    stats_meter(const stats_meter&) = delete;
    stats_meter& operator=(const stats_meter&) = delete;

    // The input and the filtered result, of the same size and layout.
    frame_figures measure(const png_picture& in, const png_picture& out,
                          const parallel_run& run = {});
    frame_figures measure(const y4m_header& h, const uint8_t* in, const uint8_t* out,
                          const parallel_run& run = {});

private:
    stats_meter() = default;
    struct impl;
    std::unique_ptr<impl> p_;
};

// CIEDE2000 between two CIELAB colours (L*, a*, b*).
double delta_e_2000(const double* lab1, const double* lab2);

// The CSV: its header line, and one line a frame (each with its newline).
std::string stats_csv_header();
std::string stats_csv_line(long frame, const frame_figures& f);
// The frame with the largest 99th percentile (the first of equals), and the
// one line that reports it.
size_t worst_frame(const std::vector<frame_figures>& frames);
std::string worst_frame_line(size_t frame, const frame_figures& f);

}  // namespace vrun
