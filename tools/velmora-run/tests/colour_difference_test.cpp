// CIEDE2000 and the YUV4MPEG2 CIELAB of the statistics against Little CMS,
// which they stand in for, and against Sharma, Wu and Dalal's published
// test pairs.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "mapping/views.h"
#include "tools/velmora-run/colour_difference.h"
#include "tools/velmora-run/stats.h"

using namespace vrun;
using velmora_map::rgb_matrix;

namespace {

double lcms_de(const cielab& x, const cielab& y) {
    const cmsCIELab a{x.l, x.a, x.b}, b{y.l, y.a, y.b};
    return cmsCIE2000DeltaE(&a, &b, 1, 1, 1);
}

// The 34 pairs of Sharma, Wu and Dalal (2005), table 1, and their ΔE00.
struct sharma_pair {
    cielab x, y;
    double de;
};
const sharma_pair sharma[] = {
    {{50.0000, 2.6772, -79.7751}, {50.0000, 0.0000, -82.7485}, 2.0425},
    {{50.0000, 3.1571, -77.2803}, {50.0000, 0.0000, -82.7485}, 2.8615},
    {{50.0000, 2.8361, -74.0200}, {50.0000, 0.0000, -82.7485}, 3.4412},
    {{50.0000, -1.3802, -84.2814}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {{50.0000, -1.1848, -84.8006}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {{50.0000, -0.9009, -85.5211}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {{50.0000, 0.0000, 0.0000}, {50.0000, -1.0000, 2.0000}, 2.3669},
    {{50.0000, -1.0000, 2.0000}, {50.0000, 0.0000, 0.0000}, 2.3669},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0009}, 7.1792},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0010}, 7.1792},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0011}, 7.2195},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0012}, 7.2195},
    {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0009, -2.4900}, 4.8045},
    {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0010, -2.4900}, 4.8045},
    {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0011, -2.4900}, 4.7461},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 0.0000, -2.5000}, 4.3065},
    {{50.0000, 2.5000, 0.0000}, {73.0000, 25.0000, -18.0000}, 27.1492},
    {{50.0000, 2.5000, 0.0000}, {61.0000, -5.0000, 29.0000}, 22.8977},
    {{50.0000, 2.5000, 0.0000}, {56.0000, -27.0000, -3.0000}, 31.9030},
    {{50.0000, 2.5000, 0.0000}, {58.0000, 24.0000, 15.0000}, 19.4535},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 3.1736, 0.5854}, 1.0000},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 3.2972, 0.0000}, 1.0000},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 1.8634, 0.5757}, 1.0000},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 3.2592, 0.3350}, 1.0000},
    {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
    {{63.0109, -31.0961, -5.8663}, {62.8187, -29.7946, -4.0864}, 1.2630},
    {{61.2901, 3.7196, -5.3901}, {61.4292, 2.2480, -4.9620}, 1.8731},
    {{35.0831, -44.1164, 3.7933}, {35.0232, -40.0716, 1.5901}, 1.8645},
    {{22.7233, 20.0904, -46.6940}, {23.0331, 14.9730, -42.5619}, 2.0373},
    {{36.4612, 47.8580, 18.3852}, {36.2715, 50.5065, 21.2231}, 1.4146},
    {{90.8027, -2.0831, 1.4410}, {91.1528, -1.6435, 0.0447}, 1.4441},
    {{90.9257, -0.5406, -0.9208}, {88.6381, -0.8985, -0.7239}, 1.5381},
    {{6.7747, -0.2908, -2.4247}, {5.8714, -0.0985, -2.2286}, 0.6377},
    {{2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}, 0.9082},
};

// Agreement with Little CMS: to 1e-9 of the figure, far below the four
// decimals the statistics print.
void expect_as_lcms(const cielab& x, const cielab& y) {
    const double want = lcms_de(x, y);
    EXPECT_NEAR(ciede2000(x, y), want, 1e-9 * (1 + want))
        << x.l << " " << x.a << " " << x.b << " / " << y.l << " " << y.a << " " << y.b;
}

}  // namespace

TEST(Ciede2000, SharmasPairs) {
    for (const sharma_pair& s : sharma) {
        EXPECT_NEAR(ciede2000(s.x, s.y), s.de, 5e-5) << s.de;
        EXPECT_NEAR(ciede2000(s.y, s.x), s.de, 5e-5) << s.de;
        expect_as_lcms(s.x, s.y);
        expect_as_lcms(s.y, s.x);
    }
}

// Random pairs over the whole of CIELAB, near pairs, neutral colours, one
// chroma 0, equal colours, and hues within a hair of opposite (where the
// mean hue flips between the two halves of the circle).
TEST(Ciede2000, AgreesWithLittleCms) {
    std::mt19937_64 rng(20050101);
    std::uniform_real_distribution<double> l(0, 100), ab(-128, 128), near(-2, 2), unit(0, 1);
    for (int i = 0; i < 200000; ++i) {
        const cielab x{l(rng), ab(rng), ab(rng)};
        expect_as_lcms(x, {l(rng), ab(rng), ab(rng)});
        expect_as_lcms(x, {x.l + near(rng), x.a + near(rng), x.b + near(rng)});
        expect_as_lcms(x, {x.l + near(rng) * 1e-6, x.a + near(rng) * 1e-6, x.b});
    }
    for (int i = 0; i < 20000; ++i) {
        const cielab x{l(rng), ab(rng), ab(rng)}, grey{l(rng), 0, 0};
        expect_as_lcms(x, grey);
        expect_as_lcms(grey, x);
        expect_as_lcms(grey, {l(rng), 0, 0});
        expect_as_lcms(x, {x.l, 0, x.b});
        EXPECT_EQ(ciede2000(x, x), 0);
        // Opposite hues, off by up to ±3e-6 degrees either way, at any
        // chroma: a′ = (1 + G)·a, so the angles are taken from a′ directly.
        const double h = unit(rng) * 2 * M_PI, off = near(rng) * 2.6e-8, c1 = 0.1 + 60 * unit(rng),
                     c2 = 0.1 + 60 * unit(rng);
        const double cm = (c1 + c2) / 2, cm7 = std::pow(cm, 7);
        const double g = 1 + 0.5 * (1 - std::sqrt(cm7 / (cm7 + std::pow(25.0, 7))));
        // Chroma after the a′ stretch is not c; the hue is what matters.
        const cielab p{l(rng), c1 * std::cos(h) / g, c1 * std::sin(h)};
        const cielab q{l(rng), c2 * std::cos(h + M_PI + off) / g, c2 * std::sin(h + M_PI + off)};
        expect_as_lcms(p, q);
        expect_as_lcms(q, p);
    }
}

TEST(Ciede2000, PublicWrapperAndEnds) {
    const double black[3] = {0, 0, 0}, white[3] = {100, 0, 0};
    EXPECT_EQ(delta_e_2000(black, white), 100);
    EXPECT_EQ(delta_e_2000(white, white), 0);
    const double x[3] = {50, 2.5, 0}, y[3] = {73, 25, -18};
    EXPECT_NEAR(delta_e_2000(x, y), 27.1492, 5e-5);
}

namespace {

// The conversion the statistics used to make pixel by pixel: the decoded
// R′G′B′ through Little CMS from the BT.1886 profile to D50 Lab, in double.
struct lcms_y4m {
    cmsHTRANSFORM t = nullptr;
    lcms_y4m() {
        const cmsCIExyY white{0.3127, 0.3290, 1.0};
        const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
        cmsToneCurve* power = cmsBuildGamma(nullptr, 2.4);
        cmsToneCurve* curves[3] = {power, power, power};
        cmsHPROFILE rgb = cmsCreateRGBProfile(&white, &primaries, curves);
        cmsFreeToneCurve(power);
        cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
        t = cmsCreateTransform(rgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC,
                               cmsFLAGS_NOCACHE);
        cmsCloseProfile(rgb);
        cmsCloseProfile(lab);
    }
    ~lcms_y4m() { cmsDeleteTransform(t); }
    cielab of(int y, int cb, int cr, int bits, bool full, rgb_matrix m) const {
        const double unit = std::ldexp(1, bits - 8), top = std::ldexp(1, bits) - 1;
        const double yy = full ? y / top : (y - 16 * unit) / (219 * unit);
        const double cs = full ? 1 / top : 1 / (224 * unit), mid = std::ldexp(1, bits - 1);
        double e[3], v[3];
        velmora_map::chroma_to_rgb_offsets((cb - mid) * cs, (cr - mid) * cs, m, e);
        for (int c = 0; c < 3; ++c) v[c] = std::clamp(yy + e[c], 0.0, 1.0);
        cmsCIELab o;
        cmsDoTransform(t, v, &o, 1);
        return {o.L, o.a, o.b};
    }
};

}  // namespace

// Whole frames of random codes, changed at random, against the per-pixel
// Little CMS conversion and CIEDE2000: the mean to 1e-9 of itself, the 99th
// percentile (a float) to a few of its ulps; both matrices, both ranges,
// 8 bits (the tables of R′ and B′) and 10.
TEST(Ciede2000, Y4mFramesAsLittleCmsMeasuresThem) {
    const lcms_y4m ref;
    std::mt19937 rng(7);
    for (int bits : {8, 10})
        for (bool full : {false, true})
            for (rgb_matrix m : {rgb_matrix::bt709, rgb_matrix::bt601}) {
                y4m_header h;
                h.width = 53;
                h.height = 37;
                h.bits = bits;
                h.line = full ? "YUV4MPEG2 W53 H37 C444 XCOLORRANGE=FULL" : "YUV4MPEG2 W53 H37 C444";
                const size_t n = static_cast<size_t>(h.width) * h.height;
                std::vector<uint8_t> in(h.frame_bytes()), out(h.frame_bytes());
                std::vector<int> a(3 * n), b(3 * n);
                const int top = (1 << bits) - 1;
                for (size_t i = 0; i < 3 * n; ++i) {
                    a[i] = static_cast<int>(rng() % (top + 1));
                    b[i] = i < n || rng() % 4 == 0 ? a[i] : static_cast<int>(rng() % (top + 1));
                }
                for (size_t i = 0; i < 3 * n; ++i)
                    for (int k = 0; k < h.bytes_per_sample(); ++k) {
                        in[i * h.bytes_per_sample() + k] = static_cast<uint8_t>(a[i] >> 8 * k);
                        out[i * h.bytes_per_sample() + k] = static_cast<uint8_t>(b[i] >> 8 * k);
                    }
                double sum = 0;
                std::vector<float> de(n, 0.f);
                for (size_t i = 0; i < n; ++i) {
                    if (a[n + i] == b[n + i] && a[2 * n + i] == b[2 * n + i]) continue;
                    const double e = lcms_de(ref.of(a[i], a[n + i], a[2 * n + i], bits, full, m),
                                             ref.of(b[i], b[n + i], b[2 * n + i], bits, full, m));
                    de[i] = static_cast<float>(e);
                    sum += e;
                }
                const size_t rank = (n * 99 + 99) / 100 - 1;
                std::nth_element(de.begin(), de.begin() + static_cast<ptrdiff_t>(rank), de.end());
                const frame_figures f = stats_meter::for_y4m(h, m)->measure(h, in.data(), out.data());
                const std::string what = std::to_string(bits) + (full ? " full " : " limited ") +
                                         (m == rgb_matrix::bt709 ? "709" : "601");
                EXPECT_NEAR(f.de_mean, sum / static_cast<double>(n), 1e-9 * f.de_mean) << what;
                EXPECT_NEAR(f.de_p99, de[rank], 4e-7 * de[rank]) << what;
                EXPECT_GT(f.de_p99, 1) << what;
            }
}
