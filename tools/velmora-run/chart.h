// The built-in test chart, made for seeing what chroma subsampling loses: a
// chroma zone plate, saturated colour edges that fall inside pixel pairs,
// fine coloured lines and small coloured text. And the comparison picture
// that shows panels of it side by side, labelled, enlarged.
#pragma once

#include <string>
#include <vector>

#include "chroma/frame_dispatch.h"
#include "host/aviutl_filter.h"
#include "tools/velmora-run/convert.h"
#include "tools/velmora-run/png_io.h"

namespace vrun {

constexpr int chart_width = 320;
constexpr int chart_height = 240;

// Draws the chart into a chart_width x chart_height frame.
void render_chart(PIXEL_YC* frame, int stride, rgb_matrix m);

struct panel {
    const PIXEL_YC* frame;  // chart_width x chart_height, `stride` pixels a row
    int stride;
    std::string label;
};

// The comparison's labels, naming the filter that ran in each panel: the
// group filter at N = 0 (the box mean centred, a triangle co-sited), the
// filter at N, the sampling, the siting and the reconstruction where it is
// not replicate.
struct label_settings {
    int n;
    bool mode422;
    chroma_siting siting;
    chroma_reconstruct reconstruct;
    int gain;
};
struct comparison_labels {
    std::string source, group_mean, filtered, difference;
};
comparison_labels label_comparison(const label_settings& s);

// The panels side by side, each enlarged `zoom` times (nearest neighbour, so
// pixel pairs stay visible) under its label: an 8-bit RGB picture. A label
// too long for its panel at the usual size is drawn at half the size, on two
// lines if need be; it never runs past its panel.
png_picture compose_comparison(const std::vector<panel>& panels, int zoom, rgb_matrix m);

// Draws text in the 5 x 7 bitmap font (upper case, digits, a few signs),
// `scale` pixels a font pixel, into an 8-bit RGB picture, nothing at or
// beyond column x_end (< 0: the picture's width).
void draw_text(png_picture& pic, int x, int y, const std::string& text, int scale,
               const uint16_t* rgb, int x_end = -1);

}  // namespace vrun
