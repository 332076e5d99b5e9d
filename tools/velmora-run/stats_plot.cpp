/*
 * Draws the mean and the 99th percentile of the CIEDE2000 difference per frame as two curves on
 * one picture, with grid, axes and legend. plot_stats takes the largest value of both series,
 * derives round axis steps from it with nice_step, and turns frames and values into pixels through
 * px and py. It paints through canvas, which only refers to the picture, so the order counts: what
 * is drawn later covers what is there, and the curves come last.
 */
#include "tools/velmora-run/stats_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "tools/velmora-run/chart.h"

namespace vrun {

namespace {

struct rgb {
    uint16_t c[3];
};

constexpr rgb paper{{255, 255, 255}}, ink{{0, 0, 0}}, grid{{220, 220, 220}},
    mean_colour{{30, 90, 200}}, p99_colour{{210, 40, 40}};

struct canvas {
    png_picture& pic;
    void set(int x, int y, rgb c) {
        // Points off the picture are dropped here, one by one, so rect and line need no clipping
        // of their own.
        if (x < 0 || y < 0 || x >= pic.width || y >= pic.height) return;
        uint16_t* s = pic.samples.data() + (static_cast<size_t>(y) * pic.width + x) * 3;
        s[0] = c.c[0], s[1] = c.c[1], s[2] = c.c[2];
    }
    void rect(int x0, int y0, int x1, int y1, rgb c) {  // inclusive
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) set(x, y, c);
    }
    // A line two pixels thick, from (x0, y0) to (x1, y1).
    void line(int x0, int y0, int x1, int y1, rgb c) {
        // Bresenham's method for all directions: dy is kept negative, so err weighs both distances
        // at once and a step may move in x, in y or in both.
        const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
        const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        int err = dx + dy;
        for (;;) {
            rect(x0, y0, x0 + 1, y0 + 1, c);
            if (x0 == x1 && y0 == y1) break;
            const int e2 = 2 * err;
            if (e2 >= dy) err += dy, x0 += sx;
            if (e2 <= dx) err += dx, y0 += sy;
        }
    }
    void text(int x, int y, const std::string& s, rgb c) { draw_text(pic, x, y, s, 1, c.c); }
};

// A round step for about `parts` divisions of span: 1, 2 or 5 times a
// power of ten.
double nice_step(double span, int parts) {
    const double raw = span / parts;
    const double p = std::pow(10, std::floor(std::log10(raw)));
    // Span 7.3 in 5 parts gives raw 1.46 and p 1, so the step is 2; a raw of 8 is beyond 5 and
    // gets 10.
    for (double m : {1.0, 2.0, 5.0})
        if (m * p >= raw) return m * p;
    return 10 * p;
}

std::string number(double v, double step) {
    char buf[32];
    // Just enough decimals to show the step: 1 for 0.5, 2 for 0.02. The 1e-9 keeps rounding in
    // log10 from adding one at 0.01.
    const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

int text_width(const std::string& s) { return static_cast<int>(s.size()) * 6 - 1; }

}  // namespace

png_picture plot_stats(const std::vector<frame_figures>& frames) {
    png_picture pic;
    pic.width = stats_plot_width;
    pic.height = stats_plot_height;
    pic.bits = 8;
    pic.channels = 3;
    pic.samples.assign(static_cast<size_t>(pic.width) * pic.height * 3, 255);
    canvas cv{pic};
    cv.rect(0, 0, pic.width - 1, pic.height - 1, paper);

    const int left = 56, right = pic.width - 16, top = 36, bottom = pic.height - 40;
    double top_value = 0;
    for (const frame_figures& f : frames) top_value = std::max({top_value, f.de_p99, f.de_mean});
    if (!(top_value > 0)) top_value = 1;  // all zero: an empty scale 0 … 1
    const double ystep = nice_step(top_value, 5);
    // The axis ends on a whole step: 7.3 with step 2 gives 8. The 1e-9 keeps a value already on a
    // step from gaining another.
    const double ymax = std::ceil(top_value / ystep - 1e-9) * ystep;
    const long n = static_cast<long>(frames.size());
    // The divisor in px, held at 1 for a single frame or none so that it is not zero.
    const double last = n > 1 ? static_cast<double>(n - 1) : 1.0;
    const double xstep = std::max(1.0, nice_step(last, 8));
    auto px = [&](double frame) {
        return left + static_cast<int>(std::lround(frame / last * (right - left)));
    };
    auto py = [&](double v) {
        return bottom - static_cast<int>(std::lround(v / ymax * (bottom - top)));
    };

    // Half a step of slack, so that the line at ymax is drawn even if the summed v has drifted a
    // little past it.
    for (double v = 0; v <= ymax + ystep / 2; v += ystep) {
        const int y = py(v);
        cv.rect(left, y, right, y, grid);
        const std::string s = number(v, ystep);
        cv.text(left - 6 - text_width(s), y - 3, s, ink);
    }
    for (double f = 0; f <= last + xstep / 2; f += xstep) {
        const int x = px(f);
        cv.rect(x, top, x, bottom, grid);
        const std::string s = number(f, 1);
        cv.text(x - text_width(s) / 2, bottom + 6, s, ink);
    }
    cv.rect(left, top, left, bottom, ink);
    cv.rect(left, bottom, right, bottom, ink);
    cv.text(left, 10, "CIEDE2000 PER FRAME", ink);
    cv.text((left + right) / 2 - text_width("FRAME") / 2, bottom + 20, "FRAME", ink);
    const std::string legend_mean = "MEAN", legend_p99 = "99TH PERCENTILE";
    int lx = right - text_width(legend_p99) - text_width(legend_mean) - 60;
    cv.rect(lx, 13, lx + 12, 14, mean_colour);
    cv.text(lx + 16, 10, legend_mean, ink);
    lx += 16 + text_width(legend_mean) + 16;
    cv.rect(lx, 13, lx + 12, 14, p99_colour);
    cv.text(lx + 16, 10, legend_p99, ink);

    for (int series = 0; series < 2; ++series) {
        const rgb c = series ? p99_colour : mean_colour;
        auto value = [&](long i) { return series ? frames[i].de_p99 : frames[i].de_mean; };
        // One frame gives no line segment, so a 5 x 5 square marks it; with no frames the loop
        // below draws nothing.
        if (n == 1) {
            cv.rect(px(0) - 2, py(value(0)) - 2, px(0) + 2, py(value(0)) + 2, c);
            continue;
        }
        for (long i = 1; i < n; ++i)
            cv.line(px(static_cast<double>(i - 1)), py(value(i - 1)), px(static_cast<double>(i)),
                    py(value(i)), c);
    }
    return pic;
}

}  // namespace vrun
