// CIELAB and CIEDE2000 in double precision, written from the formulas for
// the statistics' per-pixel loop. Little CMS builds the profiles and stays
// the yardstick these are tested against.
#pragma once

namespace vrun {

struct cielab {
    double l, a, b;
};

// CIEDE2000 with kL = kC = kH = 1 (Sharma, Wu and Dalal 2005). The hue
// terms come from the two colours' (a′, b) vectors rather than from their
// angles, so that one arc tangent, one exponential and one sine do; where
// the hues are all but opposite it takes the angles as Little CMS does.
double ciede2000(const cielab& x, const cielab& y);

// R′G′B′ in 0 … 1 through a matrix-shaper profile with a pure power curve
// to CIELAB relative to D50, step by step as Little CMS's floating-point
// pipeline takes it, so that the figures come out as Little CMS makes
// them: each stage's result held as a float (the curve's; the matrix's, XYZ
// in its 0 … 1 + 32767/32768 encoding; Lab in its 0 … 1 encoding), the
// arithmetic of a stage in double.
struct power_matrix_lab {
    // gamma, and the primaries' XYZ (D50) as the profile holds them:
    // row X, Y, Z; column R, G, B.
    power_matrix_lab(double gamma, const double (&primaries)[3][3]);

    // The curve: linear light of R′, G′ or B′.
    float linear(double v) const;
    cielab of_linear(float r, float g, float b) const;

private:
    double gamma_;
    double m_[3][3];  // the primaries in the XYZ encoding
};

}  // namespace vrun
