// The built-in test chart, made for seeing what chroma subsampling loses: a
// chroma zone plate, saturated colour edges that fall inside pixel pairs,
// fine coloured lines and small coloured text. And the comparison picture
// that shows panels of it side by side, labelled, enlarged.
#pragma once

#include <string>
#include <vector>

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

// The panels side by side, each enlarged `zoom` times (nearest neighbour, so
// pixel pairs stay visible) under its label: an 8-bit RGB picture.
png_picture compose_comparison(const std::vector<panel>& panels, int zoom, rgb_matrix m);

// Draws text in the 5 x 7 bitmap font (upper case, digits, a few signs),
// `scale` pixels a font pixel, into an 8-bit RGB picture.
void draw_text(png_picture& pic, int x, int y, const std::string& text, int scale,
               const uint16_t* rgb);

}  // namespace vrun
