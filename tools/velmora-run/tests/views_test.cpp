// The views and the statistics on small pictures run through the real
// filter (the stand-in host), in memory; the CIEDE2000 figures against a
// plain colour model written from the formulas (BT.709 primaries, D65,
// a 2.4 power, Bradford to D50, CIE 1976 L*a*b*, then CIEDE2000).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mapping/views.h"
#include "standin/filter_host.h"
#include "tools/velmora-run/chart.h"
#include "tools/velmora-run/convert.h"
#include "tools/velmora-run/stats.h"
#include "tools/velmora-run/stats_plot.h"
#include "tools/velmora-run/views.h"

using namespace vrun;
using standin::chroma_mode;

namespace {

png_picture picture(int w, int h, int bits, int channels) {
    png_picture p;
    p.width = w;
    p.height = h;
    p.bits = bits;
    p.channels = channels;
    p.samples.assign(static_cast<size_t>(w) * h * channels, 0);
    return p;
}

void paint(png_picture& p, int x, int y, std::initializer_list<int> v) {
    uint16_t* s = p.samples.data() + (static_cast<size_t>(y) * p.width + x) * p.channels;
    int c = 0;
    for (int k : v) s[c++] = static_cast<uint16_t>(k);
}

const uint16_t* at(const png_picture& p, int x, int y) {
    return p.samples.data() + (static_cast<size_t>(y) * p.width + x) * p.channels;
}

// The picture through the filter the way velmora-run takes it.
png_picture filtered(const png_picture& in, int n, chroma_mode mode, rgb_matrix m) {
    standin::filter_host host(2);
    host.set_n(n);
    host.select_mode(mode);
    const size_t pixels = static_cast<size_t>(in.width) * in.height;
    std::vector<PIXEL_YC> edit(pixels), temp(pixels);
    png_to_host(in, m, edit.data(), in.width);
    const PIXEL_YC* r = host.process(edit.data(), temp.data(), in.width, in.height, in.width);
    png_picture out = in;
    host_to_png(r, in.width, m, out);
    return out;
}

png_picture view_of(view_kind kind, int gain, int tenths, const png_picture& in,
                    const png_picture& out, rgb_matrix m) {
    png_picture shown = out;
    make_view(view_settings{kind, gain, tenths}, in, shown, m);
    return shown;
}

// A YUV4MPEG2 frame held as planes of codes.
struct yframe {
    y4m_header h;
    std::vector<uint8_t> data;
    yframe(int w, int hgt, int bits) {
        h.width = w;
        h.height = hgt;
        h.bits = bits;
        data.assign(h.frame_bytes(), 0);
    }
    int get(int plane, int x, int y) const {
        const size_t i = static_cast<size_t>(y) * h.width + x;
        const uint8_t* p = data.data() + plane * h.plane_bytes();
        return h.bits > 8 ? p[2 * i] | p[2 * i + 1] << 8 : p[i];
    }
    void set(int plane, int x, int y, int v) {
        const size_t i = static_cast<size_t>(y) * h.width + x;
        uint8_t* p = data.data() + plane * h.plane_bytes();
        if (h.bits > 8) {
            p[2 * i] = static_cast<uint8_t>(v);
            p[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        } else {
            p[i] = static_cast<uint8_t>(v);
        }
    }
    void fill(int y, int cb, int cr) {
        for (int r = 0; r < h.height; ++r)
            for (int x = 0; x < h.width; ++x) set(0, x, r, y), set(1, x, r, cb), set(2, x, r, cr);
    }
};

yframe filtered(const yframe& in, int n, chroma_mode mode) {
    standin::filter_host host(2);
    host.set_n(n);
    host.select_mode(mode);
    const size_t pixels = static_cast<size_t>(in.h.width) * in.h.height;
    std::vector<PIXEL_YC> edit(pixels), temp(pixels);
    y4m_to_host(in.h, in.data.data(), edit.data(), in.h.width);
    const PIXEL_YC* r = host.process(edit.data(), temp.data(), in.h.width, in.h.height, in.h.width);
    yframe out = in;
    host_to_y4m(in.h, r, in.h.width, out.data.data());
    return out;
}

yframe view_of(view_kind kind, int gain, int tenths, const yframe& in, const yframe& out) {
    yframe shown = out;
    make_view(view_settings{kind, gain, tenths}, in.h, in.data.data(), shown.data.data());
    return shown;
}

const rgb_matrix matrices[] = {rgb_matrix::bt601, rgb_matrix::bt709};

}  // namespace

// A flat picture comes through unchanged, so its difference view is the
// view's grey everywhere, opaque: PNG of every kind, YUV4MPEG2 of every
// depth. (A flat 16-bit colour comes back within 2 codes, the 16-bit
// mapping's rounding: its view is uniform, and grey where R = G = B.)
TEST(Difference, FlatPictureIsUniformMidGrey) {
    for (int bits : {8, 16})
        for (int channels : {1, 2, 3, 4})
            for (bool neutral : {false, true}) {
                const int max = bits == 8 ? 255 : 65535;
                png_picture in = picture(10, 6, bits, channels);
                for (size_t i = 0; i < in.samples.size(); ++i)
                    in.samples[i] = static_cast<uint16_t>((neutral ? 2 : i % channels + 1) * max / 5);
                const png_picture out = filtered(in, 2, chroma_mode::yuv420, rgb_matrix::bt601);
                const png_picture d =
                    view_of(view_kind::difference, 64, 500, in, out, rgb_matrix::bt601);
                const bool exact = bits == 8 || neutral || !in.colour();
                const uint16_t grey = bits == 8 ? 128 : 32768;  // round(0.5 · max), halves up
                for (int y = 0; y < 6; ++y)
                    for (int x = 0; x < 10; ++x)
                        for (int c = 0; c < channels; ++c) {
                            const bool alpha = c == channels - 1 && in.has_alpha();
                            ASSERT_EQ(at(d, x, y)[c], alpha ? max : exact ? grey : at(d, 0, 0)[c])
                                << bits << "-bit, " << channels << " channels, " << x << "," << y;
                        }
            }
    for (int bits : {8, 10, 16}) {
        yframe in(9, 5, bits);
        const int unit = 1 << (bits - 8);
        in.fill(60 * unit, 90 * unit, 200 * unit);
        const yframe d = view_of(view_kind::difference, 64, 500, in,
                                 filtered(in, 3, chroma_mode::yuv420));
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 9; ++x) {
                ASSERT_EQ(d.get(0, x, y), (16 * unit + 235 * unit + 1) / 2);
                ASSERT_EQ(d.get(1, x, y), 128 * unit);
                ASSERT_EQ(d.get(2, x, y), 128 * unit);
            }
    }
}

// A red line one pixel wide on white: the view shows colour only where the
// filter reaches from the line (a pair's taps span columns j − (2N − 1) …
// j + 2N + 1 around the pair j, j + 1; N = 0 the pair itself), and at the
// line itself; the rest stays grey.
TEST(Difference, RedLineShowsOnlyWithinTheFilterReach) {
    const int w = 40, h = 6, line = 17;
    for (rgb_matrix m : matrices)
        for (chroma_mode mode : {chroma_mode::yuv422, chroma_mode::yuv420})
            for (int n : {0, 1, 2, 5}) {
                png_picture in = picture(w, h, 8, 3);
                std::fill(in.samples.begin(), in.samples.end(), 255);
                for (int y = 0; y < h; ++y) paint(in, line, y, {255, 0, 0});
                const png_picture d =
                    view_of(view_kind::difference, 8, 500, in, filtered(in, n, mode, m), m);
                const int pair = line & ~1;
                const int lo = n == 0 ? pair : pair - 2 * n, hi = n == 0 ? pair + 1 : pair + 1 + 2 * n;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const uint16_t* s = at(d, x, y);
                        const bool grey = s[0] == 128 && s[1] == 128 && s[2] == 128;
                        if (x < lo || x > hi) {
                            ASSERT_TRUE(grey) << "N=" << n << " colour at " << x << "," << y;
                        }
                        if (x == line || x == (line ^ 1)) {
                            ASSERT_FALSE(grey) << "N=" << n << " nothing at " << x;
                        }
                    }
            }
}

// Magnitude against the gain, in 16-bit codes where rounding is small: the
// view's chroma is exactly gain times the change until the vector must be
// scaled; then it touches the code range and keeps its direction.
TEST(Difference, GrowsLinearlyWithTheGainUntilScaledThenKeepsTheHue) {
    yframe in(24, 2, 16);
    in.fill(60000, 32768, 32768);  // white, no chroma
    for (int y = 0; y < 2; ++y) in.set(0, 11, y, 20000), in.set(1, 11, y, 26000), in.set(2, 11, y, 60000);
    const yframe out = filtered(in, 3, chroma_mode::yuv422);
    int checked_linear = 0, checked_scaled = 0;
    for (int x = 0; x < 24; ++x) {
        const int dcb = out.get(1, x, 0) - in.get(1, x, 0), dcr = out.get(2, x, 0) - in.get(2, x, 0);
        if (dcb == 0 && dcr == 0) continue;
        for (int gain = 1; gain <= 64; ++gain) {
            const yframe d = view_of(view_kind::difference, gain, 500, in, out);
            const int vb = d.get(1, x, 0) - 32768, vr = d.get(2, x, 0) - 32768;
            const bool fits = std::abs(gain * dcb) <= 32767 && std::abs(gain * dcr) <= 32767 &&
                              gain * dcb >= -32768 && gain * dcr >= -32768;
            if (fits) {
                ASSERT_EQ(vb, gain * dcb) << x << " gain " << gain;
                ASSERT_EQ(vr, gain * dcr) << x << " gain " << gain;
                ++checked_linear;
            } else {
                const int reach = std::max(std::abs(vb), std::abs(vr));
                ASSERT_GE(reach, 32767) << "not scaled to the range's edge";
                // Same direction: the cross product is no more than rounding.
                const double cross = double(vb) * dcr - double(vr) * dcb;
                ASSERT_LE(std::fabs(cross), 0.5 * (std::abs(dcb) + std::abs(dcr)) + 1e-9)
                    << x << " gain " << gain << ": " << vb << "," << vr << " vs " << dcb << ","
                    << dcr;
                ASSERT_GT(double(vb) * dcb + double(vr) * dcr, 0) << "turned round";
                ++checked_scaled;
            }
        }
    }
    EXPECT_GT(checked_linear, 20);
    EXPECT_GT(checked_scaled, 20);

    // In RGB the scaled vector's hue (the angle of its chroma, as shown in
    // 8-bit codes) is the change's, within the codes' rounding.
    for (rgb_matrix m : matrices) {
        png_picture pin = picture(16, 2, 8, 3);
        std::fill(pin.samples.begin(), pin.samples.end(), 255);
        for (int y = 0; y < 2; ++y) paint(pin, 7, y, {255, 0, 0});
        const png_picture pout = filtered(pin, 2, chroma_mode::yuv422, m);
        for (int x : {6, 7, 8, 9}) {
            double cb0, cr0, cb1, cr1;
            const uint16_t *a = at(pin, x, 0), *b = at(pout, x, 0);
            velmora_map::rgb_to_chroma(a[0] / 255.0, a[1] / 255.0, a[2] / 255.0, m, cb0, cr0);
            velmora_map::rgb_to_chroma(b[0] / 255.0, b[1] / 255.0, b[2] / 255.0, m, cb1, cr1);
            const double want = std::atan2(cr1 - cr0, cb1 - cb0);
            const png_picture d = view_of(view_kind::difference, 64, 500, pin, pout, m);
            const uint16_t* s = at(d, x, 0);
            double cb, cr;
            velmora_map::rgb_to_chroma((s[0] - 127.5) / 255.0, (s[1] - 127.5) / 255.0,
                                       (s[2] - 127.5) / 255.0, m, cb, cr);
            const double len = std::hypot(cb, cr);
            ASSERT_GT(len, 0.25) << "gain 64 on a line's change should reach the range";
            const double turn = std::remainder(std::atan2(cr, cb) - want, 2 * M_PI);
            EXPECT_LT(std::fabs(turn), 1.5 / 255 / len) << x;
            EXPECT_TRUE(*std::min_element(s, s + 3) == 0 || *std::max_element(s, s + 3) == 255)
                << "scaled short of the range";
        }
    }
}

// At 0 the split shows the result, at 100 the original, apart from the
// line (column 0 and w − 1); the line is white in rows 0 … 3, black in 4 … 7
// and so on, opaque.
TEST(Split, EndsShowResultAndOriginalApartFromTheLine) {
    const int w = 13, h = 11;
    png_picture in = picture(w, h, 8, 4), out = picture(w, h, 8, 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            paint(in, x, y, {10 + x, 20 + y, 30, 40});
            paint(out, x, y, {100 + x, 110 + y, 120, 50});
        }
    for (int tenths : {0, 1000}) {
        const png_picture s = view_of(view_kind::split, 8, tenths, in, out, rgb_matrix::bt601);
        const png_picture& shown = tenths == 0 ? out : in;
        const int line = tenths == 0 ? 0 : w - 1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (x == line) {
                    const int v = y % 8 < 4 ? 255 : 0;
                    ASSERT_EQ(std::vector<int>(at(s, x, y), at(s, x, y) + 4),
                              (std::vector<int>{v, v, v, 255}))
                        << y;
                } else {
                    ASSERT_EQ(std::memcmp(at(s, x, y), at(shown, x, y), 8), 0) << x << "," << y;
                }
            }
    }
    // YUV4MPEG2: the line in black and white codes of the depth, neutral chroma.
    yframe yin(7, 9, 10), yout(7, 9, 10);
    yin.fill(300, 400, 500);
    yout.fill(310, 410, 510);
    for (int tenths : {0, 1000}) {
        const yframe s = view_of(view_kind::split, 8, tenths, yin, yout);
        const int line = tenths == 0 ? 0 : 6;
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 7; ++x)
                for (int p = 0; p < 3; ++p) {
                    const int want = x == line ? (p ? 512 : y % 8 < 4 ? 940 : 64)
                                     : tenths == 0 ? yout.get(p, x, y)
                                                   : yin.get(p, x, y);
                    ASSERT_EQ(s.get(p, x, y), want) << x << "," << y << " plane " << p;
                }
    }
}

// P = 33.3 at odd widths: the original ends and the line stands at
// b = floor(333 · w / 1000), worked by hand, and min(b, w − 1).
TEST(Split, LineColumnForOddWidths) {
    const struct {
        int w, b;
    } cases[] = {{1, 0}, {3, 0}, {5, 1}, {7, 2}, {9, 2}, {99, 32}, {101, 33}, {1001, 333}};
    const int tenths = velmora_map::split_tenths(33.3);
    ASSERT_EQ(tenths, 333);
    for (const auto& c : cases) {
        png_picture in = picture(c.w, 5, 8, 3), out = picture(c.w, 5, 8, 3);
        std::fill(in.samples.begin(), in.samples.end(), 40);
        std::fill(out.samples.begin(), out.samples.end(), 200);
        const png_picture s = view_of(view_kind::split, 8, tenths, in, out, rgb_matrix::bt709);
        const int line = std::min(c.b, c.w - 1);
        for (int x = 0; x < c.w; ++x) {
            const int v = at(s, x, 0)[0];
            if (x == line)
                EXPECT_EQ(v, 255) << c.w;
            else
                EXPECT_EQ(v, x < c.b ? 40 : 200) << c.w << " column " << x;
        }
    }
}

namespace {

// The plain colour model: R′G′B′ -> CIELAB (D50) as an ICC
// relative-colorimetric conversion makes it, and CIEDE2000 (Sharma, Wu and
// Dalal's formulation).
struct lab {
    double l, a, b;
};

void solve3(const double m[3][3], const double v[3], double* out) {  // Cramer
    auto det = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
               a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det(m);
    for (int k = 0; k < 3; ++k) {
        double t[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) t[i][j] = j == k ? v[i] : m[i][j];
        out[k] = det(t) / d;
    }
}

lab ref_lab(double r, double g, double b, double gamma) {
    // RGB -> XYZ (D65) from the primaries and white.
    const double xy[3][2] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
    const double wx = 0.3127, wy = 0.3290;
    double p[3][3];
    for (int c = 0; c < 3; ++c) {
        p[0][c] = xy[c][0] / xy[c][1];
        p[1][c] = 1;
        p[2][c] = (1 - xy[c][0] - xy[c][1]) / xy[c][1];
    }
    const double white[3] = {wx / wy, 1, (1 - wx - wy) / wy};
    double s[3];
    solve3(p, white, s);
    const double lin[3] = {std::pow(r, gamma), std::pow(g, gamma), std::pow(b, gamma)};
    double xyz[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 3; ++c) xyz[i] += p[i][c] * s[c] * lin[c];
    // Bradford, D65 -> D50.
    const double brad[3][3] = {{0.8951, 0.2664, -0.1614},
                               {-0.7502, 1.7135, 0.0367},
                               {0.0389, -0.0685, 1.0296}};
    const double d50[3] = {0.9642, 1.0, 0.8249};
    double cone[3] = {0, 0, 0}, cw[3] = {0, 0, 0}, c50[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            cone[i] += brad[i][j] * xyz[j];
            cw[i] += brad[i][j] * white[j];
            c50[i] += brad[i][j] * d50[j];
        }
    for (int i = 0; i < 3; ++i) cone[i] *= c50[i] / cw[i];
    double adapted[3];
    solve3(brad, cone, adapted);
    auto f = [](double t) {
        return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116;
    };
    const double fx = f(adapted[0] / d50[0]), fy = f(adapted[1] / d50[1]),
                 fz = f(adapted[2] / d50[2]);
    return lab{116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

double ref_de2000(const lab& x, const lab& y) {
    const double pi = M_PI, deg = pi / 180;
    const double c1 = std::hypot(x.a, x.b), c2 = std::hypot(y.a, y.b), cm = (c1 + c2) / 2;
    const double g = 0.5 * (1 - std::sqrt(std::pow(cm, 7) / (std::pow(cm, 7) + std::pow(25.0, 7))));
    const double a1 = (1 + g) * x.a, a2 = (1 + g) * y.a;
    const double cp1 = std::hypot(a1, x.b), cp2 = std::hypot(a2, y.b);
    auto hue = [&](double b, double a) {
        if (a == 0 && b == 0) return 0.0;
        const double h = std::atan2(b, a) / deg;
        return h < 0 ? h + 360 : h;
    };
    const double h1 = hue(x.b, a1), h2 = hue(y.b, a2);
    const double dl = y.l - x.l, dc = cp2 - cp1;
    double dh = 0;
    if (cp1 * cp2 != 0) {
        dh = h2 - h1;
        if (dh > 180) dh -= 360;
        if (dh < -180) dh += 360;
    }
    const double dH = 2 * std::sqrt(cp1 * cp2) * std::sin(dh / 2 * deg);
    const double lm = (x.l + y.l) / 2, cpm = (cp1 + cp2) / 2;
    double hm = h1 + h2;
    if (cp1 * cp2 != 0) {
        if (std::fabs(h1 - h2) <= 180)
            hm = (h1 + h2) / 2;
        else
            hm = h1 + h2 < 360 ? (h1 + h2 + 360) / 2 : (h1 + h2 - 360) / 2;
    }
    const double t = 1 - 0.17 * std::cos((hm - 30) * deg) + 0.24 * std::cos(2 * hm * deg) +
                     0.32 * std::cos((3 * hm + 6) * deg) - 0.20 * std::cos((4 * hm - 63) * deg);
    const double dtheta = 30 * std::exp(-std::pow((hm - 275) / 25, 2));
    const double rc = 2 * std::sqrt(std::pow(cpm, 7) / (std::pow(cpm, 7) + std::pow(25.0, 7)));
    const double sl = 1 + 0.015 * (lm - 50) * (lm - 50) / std::sqrt(20 + (lm - 50) * (lm - 50));
    const double sc = 1 + 0.045 * cpm, sh = 1 + 0.015 * cpm * t;
    const double rt = -std::sin(2 * dtheta * deg) * rc;
    return std::sqrt(std::pow(dl / sl, 2) + std::pow(dc / sc, 2) + std::pow(dH / sh, 2) +
                     rt * (dc / sc) * (dH / sh));
}

// A limited-range 8-bit BT.709 code triple, decoded and clamped.
lab ref_lab_codes(int y, int cb, int cr) {
    const double yy = (y - 16) / 219.0, b = (cb - 128) / 224.0, r = (cr - 128) / 224.0;
    const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
    const double rr = yy + 2 * (1 - kr) * r, bb = yy + 2 * (1 - kb) * b;
    const double gg = (yy - kr * rr - kb * bb) / kg;
    auto c = [](double v) { return std::clamp(v, 0.0, 1.0); };
    return ref_lab(c(rr), c(gg), c(bb), 2.4);
}

}  // namespace

TEST(Stats, IdenticalPicturesGiveInfAndZero) {
    yframe in(9, 7, 10);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x)
            in.set(0, x, y, 64 + 97 * x + y), in.set(1, x, y, 100 + 70 * y), in.set(2, x, y, 900 - 80 * x);
    auto meter = stats_meter::for_y4m(in.h, rgb_matrix::bt709);
    const frame_figures f = meter->measure(in.h, in.data.data(), in.data.data());
    EXPECT_TRUE(std::isinf(f.psnr_cb) && std::isinf(f.psnr_cr));
    EXPECT_EQ(f.max_dcb, 0);
    EXPECT_EQ(f.max_dcr, 0);
    EXPECT_EQ(f.de_mean, 0);
    EXPECT_EQ(f.de_p99, 0);
    EXPECT_EQ(stats_csv_line(0, f), "0,inf,inf,0,0,0.0000,0.0000\n");
    for (int channels : {1, 3, 4}) {
        png_picture p = picture(6, 5, 16, channels);
        for (size_t i = 0; i < p.samples.size(); ++i) p.samples[i] = static_cast<uint16_t>(i * 977);
        std::string warning;
        auto pm = stats_meter::for_png(p, rgb_matrix::bt601, warning);
        EXPECT_EQ(warning, "");
        const frame_figures g = pm->measure(p, p);
        EXPECT_EQ(stats_csv_line(4, g), "4,inf,inf,0,0,0.0000,0.0000\n") << channels;
    }
}

// An 8 × 8 grey frame (Y 126, Cb = Cr = 128) with a 2 × 2 red block at
// (3, 3) (Y 63, Cb 100, Cr 240), at N = 0 in 4:2:0: the block lies across
// four 2 × 2 groups, one red pixel in each. A group's host chroma is the
// mean of its pixels', (C − 128) · 16: Cb (−448 + 0 + 0 + 0) / 4 = −112,
// Cr 1792 / 4 = 448, codes 128 − 7 = 121 and 128 + 28 = 156. So in 16 of
// the 64 pixels chroma changes: 12 grey ones by (−7, +28), the 4 red ones
// by (+21, −84).
//   MSE Cb = (12 · 49 + 4 · 441) / 64 = 36.75,  PSNR = 10 log10(255² / 36.75)
//   MSE Cr = (12 · 784 + 4 · 7056) / 64 = 588,   PSNR = 10 log10(255² / 588)
//   largest differences 21 and 84.
// CIEDE2000: 48 pixels 0, 12 pixels a (grey -> (126, 121, 156)), 4 pixels b
// (red -> (63, 121, 156)); mean (12a + 4b) / 64; the 99th percentile by
// nearest rank is the 64th of 64, max(a, b).
TEST(Stats, RedBlockAcrossFourGroupsAtN0) {
    yframe in(8, 8, 8);
    in.fill(126, 128, 128);
    for (int y = 3; y < 5; ++y)
        for (int x = 3; x < 5; ++x) in.set(0, x, y, 63), in.set(1, x, y, 100), in.set(2, x, y, 240);
    const yframe out = filtered(in, 0, chroma_mode::yuv420);
    ASSERT_EQ(out.get(1, 2, 2), 121);
    ASSERT_EQ(out.get(2, 5, 5), 156);
    auto meter = stats_meter::for_y4m(in.h, rgb_matrix::bt709);
    const frame_figures f = meter->measure(in.h, in.data.data(), out.data.data());
    EXPECT_NEAR(f.psnr_cb, 10 * std::log10(65025 / 36.75), 1e-9);
    EXPECT_NEAR(f.psnr_cr, 10 * std::log10(65025 / 588.0), 1e-9);
    EXPECT_NEAR(f.psnr_cb, 32.4782, 1e-4);
    EXPECT_NEAR(f.psnr_cr, 20.4370, 1e-4);
    EXPECT_EQ(f.max_dcb, 21);
    EXPECT_EQ(f.max_dcr, 84);
    const double a = ref_de2000(ref_lab_codes(126, 128, 128), ref_lab_codes(126, 121, 156));
    const double b = ref_de2000(ref_lab_codes(63, 100, 240), ref_lab_codes(63, 121, 156));
    EXPECT_NEAR(f.de_mean, (12 * a + 4 * b) / 64, 0.01);
    EXPECT_NEAR(f.de_p99, std::max(a, b), 0.01);
    // The same picture through the rest of the frame's slices: the figures
    // do not depend on how the rows are shared out.
    for (int threads : {2, 3, 8, 13}) {
        parallel_run run{threads, [](const std::function<void(int, int)>& job) {
                             for (int t = 2; t >= 0; --t) job(t, 3);  // three threads, any order
                         }};
        const frame_figures g = meter->measure(in.h, in.data.data(), out.data.data(), run);
        EXPECT_EQ(stats_csv_line(0, g), stats_csv_line(0, f)) << threads;
    }
}

// The 99th percentile by nearest rank, the ⌈0.99·n⌉-th smallest: of 64
// pixels the 64th (the largest), of 100 the 99th (below the largest).
TEST(Stats, PercentileIsByNearestRank) {
    auto one_frame = [](int w, int h, const std::vector<std::pair<int, int>>& changed) {
        yframe in(w, h, 8), out(w, h, 8);
        in.fill(120, 128, 128);
        out.fill(120, 128, 128);
        for (const auto& c : changed) out.set(2, c.first, 0, 128 + c.second);
        return stats_meter::for_y4m(in.h, rgb_matrix::bt709)
            ->measure(in.h, in.data.data(), out.data.data());
    };
    const double small = one_frame(1, 1, {{0, 10}}).de_mean, large = one_frame(1, 1, {{0, 40}}).de_mean;
    ASSERT_GT(small, 1);
    ASSERT_GT(large, small + 1);
    EXPECT_EQ(one_frame(8, 8, {{5, 10}}).de_p99, static_cast<float>(small));
    EXPECT_NEAR(one_frame(8, 8, {{5, 10}}).de_mean, small / 64, 1e-12);
    EXPECT_EQ(one_frame(10, 10, {{5, 10}}).de_p99, 0);
    EXPECT_EQ(one_frame(10, 10, {{5, 40}, {2, 10}}).de_p99, static_cast<float>(small));
    EXPECT_EQ(one_frame(10, 10, {{5, 40}, {2, 10}}).max_dcr, 40);
}

// The colour model itself: random code pairs through the meter one pixel
// at a time against the plain model; identical colours 0; black against
// white about 100, for YUV4MPEG2 and for sRGB PNG.
TEST(Stats, DeltaEAgreesWithThePlainModel) {
    yframe in(1, 1, 8), out(1, 1, 8);
    auto meter = stats_meter::for_y4m(in.h, rgb_matrix::bt709);
    unsigned seed = 1;
    auto next = [&](int lo, int hi) {
        seed = seed * 1103515245u + 12345u;
        return lo + static_cast<int>((seed >> 8) % static_cast<unsigned>(hi - lo + 1));
    };
    for (int i = 0; i < 2000; ++i) {
        const int y0 = next(16, 235), b0 = next(16, 240), r0 = next(16, 240);
        const int y1 = next(16, 235), b1 = next(16, 240), r1 = next(16, 240);
        in.fill(y0, b0, r0);
        out.fill(y1, b1, r1);
        const frame_figures f = meter->measure(in.h, in.data.data(), out.data.data());
        const double want = ref_de2000(ref_lab_codes(y0, b0, r0), ref_lab_codes(y1, b1, r1));
        ASSERT_NEAR(f.de_mean, want, 0.01 + 0.002 * want)
            << y0 << " " << b0 << " " << r0 << " -> " << y1 << " " << b1 << " " << r1;
    }
    in.fill(16, 128, 128);
    out.fill(235, 128, 128);
    EXPECT_NEAR(meter->measure(in.h, in.data.data(), out.data.data()).de_mean, 100, 0.05);
    const double black[3] = {0, 0, 0}, white[3] = {100, 0, 0};
    EXPECT_EQ(delta_e_2000(black, white), 100);
    EXPECT_EQ(delta_e_2000(white, white), 0);

    png_picture pb = picture(3, 2, 8, 3), pw = picture(3, 2, 8, 3);
    std::fill(pw.samples.begin(), pw.samples.end(), 255);
    std::string warning;
    auto pm = stats_meter::for_png(pb, rgb_matrix::bt601, warning);
    const frame_figures f = pm->measure(pb, pw);
    EXPECT_NEAR(f.de_mean, 100, 0.05);
    EXPECT_NEAR(f.de_p99, 100, 0.05);
    EXPECT_EQ(f.max_dcb, 0);  // grey to grey: no chroma change
}

// A full-range stream (XCOLORRANGE=FULL, as ffmpeg writes it) is decoded
// as full range: codes over 2^b − 1, chroma about 2^(b−1).
TEST(Stats, FullRangeStreamsDecodeAsFullRange) {
    yframe in(1, 1, 8), out(1, 1, 8);
    in.h.line = "YUV4MPEG2 W1 H1 C444 XCOLORRANGE=FULL";
    auto meter = stats_meter::for_y4m(in.h, rgb_matrix::bt709);
    auto full = [](int y, int cb, int cr) {
        const double yy = y / 255.0, b = (cb - 128) / 255.0, r = (cr - 128) / 255.0;
        const double kr = 0.2126, kb = 0.0722;
        const double rr = yy + 2 * (1 - kr) * r, bb = yy + 2 * (1 - kb) * b;
        const double gg = (yy - kr * rr - kb * bb) / (1 - kr - kb);
        auto c = [](double v) { return std::clamp(v, 0.0, 1.0); };
        return ref_lab(c(rr), c(gg), c(bb), 2.4);
    };
    const int pairs[][6] = {{128, 128, 128, 16, 128, 128}, {200, 60, 180, 200, 90, 150},
                            {0, 128, 128, 255, 128, 128}};
    for (const auto& q : pairs) {
        in.fill(q[0], q[1], q[2]);
        out.fill(q[3], q[4], q[5]);
        const double want = ref_de2000(full(q[0], q[1], q[2]), full(q[3], q[4], q[5]));
        EXPECT_NEAR(meter->measure(in.h, in.data.data(), out.data.data()).de_mean, want,
                    0.01 + 0.002 * want);
        // The limited reading differs (but for black against white, which
        // both clip alike), so the test tells them apart.
        const double limited =
            ref_de2000(ref_lab_codes(q[0], q[1], q[2]), ref_lab_codes(q[3], q[4], q[5]));
        EXPECT_TRUE(q[0] == 0 || std::fabs(want - limited) > 0.5) << want << " " << limited;
    }
}

// A profile that does not fit the picture is not used, with a reason; the
// figures then come from sRGB.
TEST(Stats, UnusableProfileFallsBackToSrgb) {
    png_picture p = picture(4, 2, 8, 3), q = p;
    for (size_t i = 0; i < q.samples.size(); ++i) q.samples[i] = static_cast<uint16_t>(i * 20);
    std::string warning;
    const frame_figures want = stats_meter::for_png(p, rgb_matrix::bt601, warning)->measure(p, q);
    p.info.colour = {{"iCCP", {'x', 0, 0, 1, 2, 3, 4, 5}}};
    const frame_figures got = stats_meter::for_png(p, rgb_matrix::bt601, warning)->measure(p, q);
    EXPECT_EQ(warning, "its ICC profile cannot be read");
    EXPECT_EQ(stats_csv_line(0, got), stats_csv_line(0, want));
}

TEST(Stats, WorstFrameIsTheFirstLargestPercentile) {
    std::vector<frame_figures> f(5);
    f[1].de_p99 = 3;
    f[3].de_p99 = 3;
    f[4].de_p99 = 2;
    EXPECT_EQ(worst_frame(f), 1u);
    EXPECT_EQ(stats_csv_header(), "frame,psnr_cb,psnr_cr,max_dcb,max_dcr,de_mean,de_p99\n");
    // The plot takes any count of frames, one too.
    for (size_t n : {size_t{1}, size_t{2}, size_t{1000}}) {
        const png_picture p = plot_stats(std::vector<frame_figures>(n, f[1]));
        EXPECT_EQ(p.width, stats_plot_width);
        EXPECT_EQ(p.samples.size(), size_t{stats_plot_width} * stats_plot_height * 3);
    }
}

namespace {

// The chroma codes of an RGB sample straight from the formula
//   C = 2^(b−1) + (2^b − 1)·(X′ − Y′) / (2(1 − Kx)),  X′ = X / (2^b − 1),
// in exact fractions (the weights are whole ten-thousandths), rounded half
// up and clamped.
struct exact_codes {
    int64_t kr, kg, kb;
    int bits;
    int round(int64_t num, int64_t den) const {  // mid + num / den, den > 0
        const int64_t mid = int64_t{1} << (bits - 1), max = (int64_t{1} << bits) - 1;
        // num / den + 1/2 = (2 num + den) / (2 den); floor of that.
        const int64_t n2 = 2 * num + den, d2 = 2 * den;
        int64_t q = n2 / d2;
        if (n2 % d2 != 0 && (n2 < 0) != (d2 < 0)) --q;
        return static_cast<int>(std::clamp(mid + q, int64_t{0}, max));
    }
    int cb(int r, int g, int b) const {
        return round(10000 * int64_t{b} - (kr * r + kg * g + kb * b), 2 * (10000 - kb));
    }
    int cr(int r, int g, int b) const {
        return round(10000 * int64_t{r} - (kr * r + kg * g + kb * b), 2 * (10000 - kr));
    }
    // Whether C is exactly at a half before rounding.
    bool half_cb(int r, int g, int b) const {
        const int64_t n = 10000 * int64_t{b} - (kr * r + kg * g + kb * b), d = 2 * (10000 - kb);
        return (2 * n) % (2 * d) == d || (2 * n) % (2 * d) == -d;
    }
    bool half_cr(int r, int g, int b) const {
        const int64_t n = 10000 * int64_t{r} - (kr * r + kg * g + kb * b), d = 2 * (10000 - kr);
        return (2 * n) % (2 * d) == d || (2 * n) % (2 * d) == -d;
    }
};

exact_codes codes_for(rgb_matrix m, int bits) {
    return m == rgb_matrix::bt709 ? exact_codes{2126, 7152, 722, bits}
                                  : exact_codes{2990, 5870, 1140, bits};
}

}  // namespace

// RGB codes exactly at a half round up, also below the middle: hand-worked
// colours (601: (0, 0, 1) has Cb 128.5, (1, 0, 0) Cr 128.5, (255, 255, 254)
// Cb 127.5), then a 16 × 16 picture of colours whose Cb or Cr is exactly at
// a half, against flat grey, for both matrices at 8 and 16 bits, through
// the meter against the formula.
TEST(Stats, ExactHalvesRoundUp) {
    struct hand {
        rgb_matrix m;
        int r, g, b, dcb, dcr;  // code differences to black (or white)
    } const cases[] = {{rgb_matrix::bt601, 0, 0, 1, 1, 0},
                       {rgb_matrix::bt601, 1, 0, 0, 0, 1},
                       {rgb_matrix::bt709, 0, 0, 1, 1, 0},
                       {rgb_matrix::bt709, 1, 0, 0, 0, 1},
                       {rgb_matrix::bt601, 255, 255, 254, 0, 0}};
    for (const hand& c : cases) {
        png_picture in = picture(1, 1, 8, 3), out = picture(1, 1, 8, 3);
        paint(in, 0, 0, {c.r, c.g, c.b});
        if (c.r == 255) paint(out, 0, 0, {255, 255, 255});
        std::string warning;
        const frame_figures f = stats_meter::for_png(in, c.m, warning)->measure(in, out);
        EXPECT_EQ(f.max_dcb, c.dcb) << c.r << " " << c.g << " " << c.b;
        EXPECT_EQ(f.max_dcr, c.dcr) << c.r << " " << c.g << " " << c.b;
    }
    for (rgb_matrix m : matrices)
        for (int bits : {8, 16}) {
            const exact_codes ref = codes_for(m, bits);
            const int max = (1 << bits) - 1;
            png_picture in = picture(16, 16, bits, 3), out = picture(16, 16, bits, 3);
            unsigned seed = 7;
            auto next = [&] {
                seed = seed * 1103515245u + 12345u;
                return static_cast<int>((seed >> 4) % static_cast<unsigned>(max + 1));
            };
            int found = 0, halves_cb = 0, halves_cr = 0;
            double sq_cb = 0, sq_cr = 0;
            int max_cb = 0, max_cr = 0;
            const int grey = 1 << (bits - 1);
            while (found < 256) {
                const int r = next(), g = next(), b = next();
                const bool hb = ref.half_cb(r, g, b), hr = ref.half_cr(r, g, b);
                if (!hb && !hr) continue;
                halves_cb += hb;
                halves_cr += hr;
                paint(in, found % 16, found / 16, {r, g, b});
                paint(out, found % 16, found / 16, {grey, grey, grey});
                const int dcb = ref.cb(r, g, b) - ref.cb(grey, grey, grey);
                const int dcr = ref.cr(r, g, b) - ref.cr(grey, grey, grey);
                sq_cb += static_cast<double>(dcb) * dcb;
                sq_cr += static_cast<double>(dcr) * dcr;
                max_cb = std::max(max_cb, std::abs(dcb));
                max_cr = std::max(max_cr, std::abs(dcr));
                ++found;
            }
            ASSERT_GT(halves_cb, 0);
            ASSERT_GT(halves_cr, 0);
            std::string warning;
            const frame_figures f = stats_meter::for_png(in, m, warning)->measure(in, out);
            const double peak = static_cast<double>(max) * max * 256;
            EXPECT_EQ(f.max_dcb, max_cb) << bits;
            EXPECT_EQ(f.max_dcr, max_cr) << bits;
            EXPECT_NEAR(f.psnr_cb, 10 * std::log10(peak / sq_cb), 1e-9) << bits;
            EXPECT_NEAR(f.psnr_cr, 10 * std::log10(peak / sq_cr), 1e-9) << bits;
        }
}

// The difference view's grey and the split line follow the stream's range:
// at b bits, limited 126·2^(b−8) (halfway, rounded up) with the line at
// 235 and 16 (times 2^(b−8)); full (XCOLORRANGE=FULL) 2^(b−1) with the line
// at 2^b − 1 and 0. Chroma stays at 2^(b−1) on unchanged pixels.
TEST(Views, FollowTheStreamsRange) {
    for (int bits : {8, 10, 16})
        for (bool full : {false, true}) {
            yframe in(6, 8, bits);
            if (full) in.h.line = "YUV4MPEG2 W6 H8 F25:1 C444 XCOLORRANGE=FULL";
            in.fill(40 << (bits - 8), 100 << (bits - 8), 150 << (bits - 8));
            const int unit = 1 << (bits - 8), mid = 1 << (bits - 1);
            const int grey = full ? mid : (16 * unit + 235 * unit + 1) / 2;
            const int white = full ? (1 << bits) - 1 : 235 * unit, black = full ? 0 : 16 * unit;
            const yframe d = view_of(view_kind::difference, 8, 500, in, in);
            const yframe s = view_of(view_kind::split, 8, 500, in, in);
            for (int y = 0; y < 8; ++y) {
                EXPECT_EQ(d.get(0, 2, y), grey) << bits << " " << full;
                EXPECT_EQ(d.get(1, 2, y), mid);
                EXPECT_EQ(s.get(0, 3, y), y < 4 ? white : black) << bits << " " << full << " " << y;
                EXPECT_EQ(s.get(1, 3, y), mid);
                EXPECT_EQ(s.get(0, 1, y), 40 << (bits - 8));
            }
        }
}

// The comparison's labels name the filter that ran, the same in the panels
// that show it, and stay inside their panels for every setting and zoom:
// in the label band nothing but the background lies outside the panels'
// columns.
TEST(Comparison, LabelsNameTheFilterAndStayInTheirPanels) {
    const std::vector<PIXEL_YC> frame(static_cast<size_t>(chart_width) * chart_height);
    const chroma_siting sitings[] = {chroma_siting::center, chroma_siting::left,
                                     chroma_siting::top_left};
    const chroma_reconstruct ways[] = {chroma_reconstruct::replicate, chroma_reconstruct::bilinear,
                                       chroma_reconstruct::lanczos3};
    for (int n : {0, 2, 8})
        for (bool mode422 : {false, true})
            for (chroma_siting siting : sitings)
                for (chroma_reconstruct way : ways)
                    for (int gain : {1, 64}) {
                        const comparison_labels l =
                            label_comparison({n, mode422, siting, way, gain});
                        const std::string group =
                            siting == chroma_siting::center ? "BOX MEAN" : "N=0 TRIANGLE";
                        EXPECT_EQ(l.group_mean.rfind(group + " ", 0), 0u) << l.group_mean;
                        if (n == 0) {
                            EXPECT_EQ(l.filtered, l.group_mean);
                        } else {
                            EXPECT_EQ(l.filtered.rfind("LANCZOS N=" + std::to_string(n), 0), 0u);
                        }
                        const char* way_name = way == chroma_reconstruct::bilinear   ? "BILINEAR"
                                               : way == chroma_reconstruct::lanczos3 ? "LANCZOS3"
                                                                                     : nullptr;
                        EXPECT_EQ(l.filtered.find("BILINEAR") != std::string::npos ||
                                      l.filtered.find("LANCZOS3") != std::string::npos,
                                  way_name != nullptr)
                            << l.filtered;
                        if (way_name) {
                            EXPECT_NE(l.group_mean.find(way_name), std::string::npos);
                        }
                        // The narrowest panels and the longest labels (the
                        // widest panels for one case too), as drawing is slow.
                        for (int zoom : {1, 2}) {
                            if (gain != 64 || n == 2) continue;
                            if (zoom == 2 && (n != 8 || way != chroma_reconstruct::lanczos3))
                                continue;
                            const png_picture pic = compose_comparison(
                                {{frame.data(), chart_width, l.source},
                                 {frame.data(), chart_width, l.group_mean},
                                 {frame.data(), chart_width, l.filtered},
                                 {frame.data(), chart_width, l.difference}},
                                zoom, rgb_matrix::bt601);
                            const int pw = chart_width * zoom, gap = 8;
                            for (int y = 0; y < 26; ++y)
                                for (int x = 0; x < pic.width; ++x) {
                                    const int in_panel = (x - gap) % (pw + gap);
                                    if (x >= gap && in_panel < pw) continue;
                                    ASSERT_EQ(at(pic, x, y)[0], 32)
                                        << l.filtered << " zoom " << zoom << " at " << x << ", " << y;
                                }
                        }
                    }
}

// A frame of many slices (50 rows: four of 16 rows and a short one), half
// its pixels changed at random: the 99th percentile found through the
// slices' histograms is the one a plain sort of every pixel's figure gives
// (each pixel measured alone), the mean agrees, and the CSV line is the
// same however many threads share the slices, in whatever order.
TEST(Stats, PercentileOfManySlicesAgreesWithASort) {
    const int w = 40, h = 50;
    yframe in(w, h, 8), out(w, h, 8);
    unsigned seed = 3;
    auto next = [&](int lo, int hi) {
        seed = seed * 1103515245u + 12345u;
        return lo + static_cast<int>((seed >> 8) % static_cast<unsigned>(hi - lo + 1));
    };
    std::vector<double> each;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int yy = next(16, 235), cb = next(16, 240), cr = next(16, 240);
            in.set(0, x, y, yy), in.set(1, x, y, cb), in.set(2, x, y, cr);
            const bool changed = next(0, 1) == 1;
            const int cb1 = changed ? next(16, 240) : cb, cr1 = changed ? next(16, 240) : cr;
            out.set(0, x, y, yy), out.set(1, x, y, cb1), out.set(2, x, y, cr1);
            yframe a(1, 1, 8), b(1, 1, 8);
            a.fill(yy, cb, cr);
            b.fill(yy, cb1, cr1);
            each.push_back(stats_meter::for_y4m(a.h, rgb_matrix::bt709)
                               ->measure(a.h, a.data.data(), b.data.data())
                               .de_mean);
        }
    std::vector<double> sorted = each;
    std::sort(sorted.begin(), sorted.end());
    const size_t rank = (sorted.size() * 99 + 99) / 100;
    double sum = 0;
    for (double e : each) sum += e;
    auto meter = stats_meter::for_y4m(in.h, rgb_matrix::bt709);
    const frame_figures f = meter->measure(in.h, in.data.data(), out.data.data());
    EXPECT_EQ(f.de_p99, static_cast<float>(sorted[rank - 1]));
    EXPECT_NEAR(f.de_mean, sum / static_cast<double>(each.size()), 1e-9);
    for (int threads : {2, 3, 7}) {
        parallel_run run{threads, [threads](const std::function<void(int, int)>& job) {
                             for (int t = threads - 1; t >= 0; --t) job(t, threads);
                         }};
        const frame_figures g = meter->measure(in.h, in.data.data(), out.data.data(), run);
        EXPECT_EQ(stats_csv_line(0, g), stats_csv_line(0, f)) << threads;
        EXPECT_EQ(g.de_mean, f.de_mean);
    }
}
