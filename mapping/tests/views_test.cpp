// The views' arithmetic against plain references written from the formulas:
// the largest scale found by bisection on the inverse matrix itself (not on
// the offsets the library derives from it), the split's column in exact
// integers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "mapping/views.h"

using namespace velmora_map;

namespace {

const rgb_matrix matrices[] = {rgb_matrix::bt601, rgb_matrix::bt709};

// R′G′B′ of luma y and chroma (cb, cr), straight from the inverse.
void ref_rgb(double y, double cb, double cr, rgb_matrix m, double* rgb) {
    const double kr = m == rgb_matrix::bt709 ? 0.2126 : 0.299;
    const double kb = m == rgb_matrix::bt709 ? 0.0722 : 0.114;
    const double r = y + 2 * (1 - kr) * cr, b = y + 2 * (1 - kb) * cb;
    rgb[0] = r;
    rgb[1] = (y - kr * r - kb * b) / (1 - kr - kb);
    rgb[2] = b;
}

bool ref_fits(double y, double cb, double cr, rgb_matrix m) {
    double rgb[3];
    ref_rgb(y, cb, cr, m, rgb);
    for (double v : rgb)
        if (v < 0 || v > 1) return false;
    return true;
}

// The largest s in [0, 1] for which the scaled vector fits, by bisection.
double ref_scale(double y, double dcb, double dcr, rgb_matrix m) {
    if (ref_fits(y, dcb, dcr, m)) return 1;
    double lo = 0, hi = 1;
    for (int i = 0; i < 200; ++i) {
        const double mid = (lo + hi) / 2;
        (ref_fits(y, mid * dcb, mid * dcr, m) ? lo : hi) = mid;
    }
    return lo;
}

double ref_code_scale(double dcb, double dcr, int bits) {
    const double mid = std::ldexp(1, bits - 1), max = 2 * mid - 1;
    auto fits = [&](double s) {
        const double b = mid + s * dcb, r = mid + s * dcr;
        return b >= 0 && b <= max && r >= 0 && r <= max;
    };
    if (fits(1)) return 1;
    double lo = 0, hi = 1;
    for (int i = 0; i < 200; ++i) {
        const double m = (lo + hi) / 2;
        (fits(m) ? lo : hi) = m;
    }
    return lo;
}

}  // namespace

// Random vectors from a hair to far beyond the range (a gain of 64 on a
// full swing), at the view's luma and elsewhere: s agrees with the
// bisection, the pixel stays in range, a scaled vector touches the range's
// edge (s is the largest) and keeps its direction (the hue).
TEST(DifferenceView, RgbScaleMatchesTheBisection) {
    std::mt19937 rng(18);
    std::uniform_real_distribution<double> unit(-1, 1), luma(0.02, 0.98), expo(-12, 6.1);
    long scaled = 0;
    for (rgb_matrix m : matrices)
        for (int i = 0; i < 200000; ++i) {
            const double y = i % 2 ? difference_luma : luma(rng);
            const double mag = std::exp2(expo(rng));
            const double dcb = unit(rng) * mag, dcr = unit(rng) * mag;
            const double want = ref_scale(y, dcb, dcr, m);
            const double s = difference_scale(y, dcb, dcr, m);
            ASSERT_NEAR(s, want, 1e-12 * want + 1e-300) << y << " " << dcb << " " << dcr;
            ASSERT_GT(s, 0);
            ASSERT_LE(s, 1);
            const float sf = difference_scale(float(y), float(dcb), float(dcr), m);
            ASSERT_NEAR(sf, want, 2e-6 * want) << y << " " << dcb << " " << dcr;

            double rgb[3], ref[3];
            difference_rgb(y, dcb, dcr, m, rgb);
            ref_rgb(y, s * dcb, s * dcr, m, ref);
            double lowest = 1, highest = 0;
            for (int c = 0; c < 3; ++c) {
                ASSERT_NEAR(rgb[c], ref[c], 1e-12);
                ASSERT_GE(rgb[c], -1e-12);
                ASSERT_LE(rgb[c], 1 + 1e-12);
                lowest = std::fmin(lowest, rgb[c]);
                highest = std::fmax(highest, rgb[c]);
            }
            float rgbf[3];
            difference_rgb(float(y), float(dcb), float(dcr), m, rgbf);
            for (int c = 0; c < 3; ++c) ASSERT_NEAR(rgbf[c], ref[c], 1e-5);
            if (s < 1) {
                ++scaled;
                ASSERT_TRUE(lowest < 1e-12 || highest > 1 - 1e-12) << "not the largest s";
                // The chroma of the shown pixel is s times the vector.
                double cb, cr;
                rgb_to_chroma(rgb[0], rgb[1], rgb[2], m, cb, cr);
                ASSERT_NEAR(cb, s * dcb, 1e-12);
                ASSERT_NEAR(cr, s * dcr, 1e-12);
                float cbf, crf;
                rgb_to_chroma(rgbf[0], rgbf[1], rgbf[2], m, cbf, crf);
                ASSERT_NEAR(cbf, s * dcb, 2e-5);
                ASSERT_NEAR(crf, s * dcr, 2e-5);
            }
        }
    EXPECT_GT(scaled, 100000) << "too few vectors needed scaling to test it";
    EXPECT_LT(scaled, 380000) << "too few vectors fitted as they were";
}

TEST(DifferenceView, RgbEdgeCases) {
    for (rgb_matrix m : matrices) {
        EXPECT_EQ(difference_scale(0.5, 0.0, 0.0, m), 1.0);
        EXPECT_EQ(difference_scale(0.5f, 0.0f, 0.0f, m), 1.0f);
        // A vector that just fits is left alone, exactly.
        const double e = 0.25 / (1 - weights_of(m).kr);  // R′ = 0.5 + 2(1 − Kr)·e = 1
        EXPECT_EQ(difference_scale(0.5, 0.0, e, m), 1.0);
        EXPECT_NEAR(difference_scale(0.5, 0.0, 2 * e, m), 0.5, 1e-15);
        // No room at black or white: nothing of a vector can be shown.
        EXPECT_EQ(difference_scale(0.0, 0.1, 0.1, m), 0.0);
        EXPECT_EQ(difference_scale(1.0, 0.1, 0.1, m), 0.0);
        // Huge vectors still come out in range, not as infinities.
        double rgb[3];
        difference_rgb(0.5, 1e30, -1e30, m, rgb);
        for (double v : rgb) {
            EXPECT_GE(v, -1e-12);
            EXPECT_LE(v, 1 + 1e-12);
        }
    }
}

// Every 8-bit code difference at a few gains, and samples at the other
// depths: the view's codes stay in range, equal the reference's rounding
// (away from zero), and a scaled vector reaches 0 or 2^b − 1.
TEST(DifferenceView, CodesMatchTheReference) {
    EXPECT_EQ(difference_luma_code(8), 126);
    EXPECT_EQ(difference_luma_code(10), 502);
    EXPECT_EQ(difference_luma_code(16), 32128);
    std::mt19937 rng(7);
    for (int bits : {8, 9, 10, 12, 14, 16}) {
        const int mid = 1 << (bits - 1), max = 2 * mid - 1;
        EXPECT_EQ(difference_luma_code(bits), (16 * (mid >> 7) + 235 * (mid >> 7) + 1) / 2);
        std::uniform_int_distribution<int> d(-max, max);
        const int n = bits == 8 ? 0 : 300000;
        auto one = [&](int dcb, int dcr, int gain) {
            int cb, cr;
            difference_codes(dcb, dcr, gain, bits, cb, cr);
            const double vb = double(dcb) * gain, vr = double(dcr) * gain;
            const double s = ref_code_scale(vb, vr, bits);
            ASSERT_NEAR(difference_code_scale(vb, vr, bits), s, 1e-12 * s);
            ASSERT_GE(cb, 0);
            ASSERT_LE(cb, max);
            ASSERT_GE(cr, 0);
            ASSERT_LE(cr, max);
            const double want_b = s * vb, want_r = s * vr;
            // Away from halves the rounding is certain.
            if (std::fabs(std::fabs(want_b - std::trunc(want_b)) - 0.5) > 1e-6) {
                ASSERT_EQ(cb, mid + std::lround(want_b)) << dcb << " " << dcr << " " << gain;
            }
            if (std::fabs(std::fabs(want_r - std::trunc(want_r)) - 0.5) > 1e-6) {
                ASSERT_EQ(cr, mid + std::lround(want_r)) << dcb << " " << dcr << " " << gain;
            }
            if (s < 1) {
                ASSERT_TRUE(cb == 0 || cb == max || cr == 0 || cr == max);
            }
            // Opposite changes that fit show as opposite codes.
            int nb, nr;
            difference_codes(-dcb, -dcr, gain, bits, nb, nr);
            if (s == 1 && ref_code_scale(-vb, -vr, bits) == 1) {
                ASSERT_EQ(nb - mid, mid - cb);
                ASSERT_EQ(nr - mid, mid - cr);
            }
        };
        if (bits == 8) {
            for (int gain : {1, 8, 64})
                for (int dcb = -255; dcb <= 255; ++dcb)
                    for (int dcr = -255; dcr <= 255; ++dcr) one(dcb, dcr, gain);
        }
        for (int i = 0; i < n; ++i) one(d(rng) >> (i % 12), d(rng) >> (i % 9), 1 + i % 64);
    }
}

// b = ⌊round(10·P) · w / 1000⌋ for every tenth of a per cent as the
// nearest double (what parsing "33.3" gives), over many widths, against
// exact integers; the line at min(b, w − 1).
TEST(SplitView, ColumnIsTheFormulaForEveryTenth) {
    const int widths[] = {1, 2, 3, 5, 7, 9, 10, 99, 101, 333, 1000, 1919, 1920, 1921, 3841, 16384};
    for (int w : widths)
        for (int t = 0; t <= 1000; ++t) {
            const double p = t / 10.0;
            ASSERT_EQ(split_tenths(p), t) << p;
            const int b = static_cast<int>(int64_t{t} * w / 1000);
            ASSERT_EQ(split_column(split_tenths(p), w), b) << p << " " << w;
            ASSERT_EQ(split_line_column(split_tenths(p), w), b < w - 1 ? b : w - 1);
        }
    // P = 33.3 at odd widths, worked by hand: 333 · w / 1000.
    const struct {
        int w, b;
    } cases[] = {{1, 0}, {3, 0}, {5, 1}, {7, 2}, {99, 32}, {101, 33}, {1921, 639}, {16383, 5455}};
    for (const auto& c : cases) EXPECT_EQ(split_column(split_tenths(33.3), c.w), c.b) << c.w;
    // Clamped to 0 … 100; halves round up; NaN is the default.
    EXPECT_EQ(split_tenths(-3), 0);
    EXPECT_EQ(split_tenths(100.04), 1000);
    EXPECT_EQ(split_tenths(250), 1000);
    EXPECT_EQ(split_tenths(12.25), 123);
    EXPECT_EQ(split_tenths(12.24), 122);
    EXPECT_EQ(split_tenths(std::numeric_limits<double>::quiet_NaN()), 500);
    EXPECT_EQ(split_tenths(std::numeric_limits<double>::infinity()), 1000);
    EXPECT_EQ(split_column(1000, 7), 7);
    EXPECT_EQ(split_line_column(1000, 7), 6);
    EXPECT_EQ(split_line_column(0, 7), 0);
    EXPECT_EQ(split_line_column(500, 0), 0);
}

TEST(SplitView, LineRunsOfFourRowsStartingWhite) {
    for (int64_t r = 0; r < 1000; ++r) ASSERT_EQ(split_line_white(r), r % 8 < 4) << r;
    EXPECT_TRUE(split_line_white(int64_t{1} << 40));
}
