#include "tools/velmora-run/colour_difference.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace vrun {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double deg = pi / 180;

double pow7(double v) {
    const double v2 = v * v, v3 = v2 * v;
    return v3 * v3 * v;
}

constexpr double p25_7 = 6103515625.0;  // 25^7
const double cos116 = std::cos(116 * deg);

// The hue angle in degrees, 0 … 360, 0 for the neutral axis.
double hue_of(double b, double a) {
    if (a == 0 && b == 0) return 0;
    double h = std::atan2(b, a) / deg;
    while (h > 360) h -= 360;
    while (h < 0) h += 360;
    return h;
}

// The cube root of t > 0 to within a few ulps: a first guess from the
// exponent's bits (within some 2 %), then three of Halley's steps, each of
// which cubes the relative error.
double cube_root(double t) {
    uint64_t bits;
    std::memcpy(&bits, &t, sizeof bits);
    bits = bits / 3 + 0x2a9f7893782da000ULL;  // Kahan's: a third of the exponent
    double y;
    std::memcpy(&y, &bits, sizeof y);
    for (int i = 0; i < 3; ++i) {
        const double y3 = y * y * y;
        y *= (y3 + 2 * t) / (2 * y3 + t);
    }
    return y;
}

// Lab's f(t): the cube root above (6/29)^3, the linear toe below. Little
// CMS takes the root as pow(t, 1.0 / 3); cube_root is within a few ulps of
// it and far faster, and the float Lab is then rounded to hides them.
double lab_f(double t) {
    constexpr double limit = (24.0 / 116) * (24.0 / 116) * (24.0 / 116);
    return t <= limit ? 841.0 / 108 * t + 16.0 / 116 : cube_root(t);
}

}  // namespace

double ciede2000(const cielab& x, const cielab& y) {
    const double c1 = std::sqrt(x.a * x.a + x.b * x.b), c2 = std::sqrt(y.a * y.a + y.b * y.b);
    const double cm7 = pow7((c1 + c2) / 2);
    const double g = 0.5 * (1 - std::sqrt(cm7 / (cm7 + p25_7)));
    const double a1 = (1 + g) * x.a, a2 = (1 + g) * y.a;
    const double cp1 = std::sqrt(a1 * a1 + x.b * x.b), cp2 = std::sqrt(a2 * a2 + y.b * y.b);
    const double dl = y.l - x.l, dc = cp2 - cp1;
    const double lm = (x.l + y.l) / 2 - 50, cpm = (cp1 + cp2) / 2;
    const double sl = 1 + 0.015 * lm * lm / std::sqrt(20 + lm * lm);
    const double sc = 1 + 0.045 * cpm;
    const double tl = dl / sl, tc = dc / sc;
    const double p = cp1 * cp2;
    // ΔH′ and every hue term vanish where either chroma is 0 (the mean hue
    // then weighs only ΔH′).
    if (p == 0) return std::sqrt(tl * tl + tc * tc);

    const double dot = a1 * a2 + x.b * y.b, cross = a1 * y.b - x.b * a2;
    double dH;       // ΔH′
    double ch, sh_;  // cos h̄′, sin h̄′
    double hm;       // h̄′ in degrees, 0 … 360
    if (dot < 0 && std::fabs(cross) < 1e-4 * p) {
        // Within some 0.006° of opposite hues the sum of the unit vectors
        // below loses digits, and within 1e-6° Little CMS halves the
        // angles' sum and takes Δh′ unwrapped: there the angles are taken
        // as it takes them.
        const double h1 = hue_of(x.b, a1), h2 = hue_of(y.b, a2), d = h2 - h1;
        hm = std::fabs(d) <= 180.000001 ? (h1 + h2) / 2
             : h1 + h2 < 360            ? (h1 + h2 + 360) / 2
                                        : (h1 + h2 - 360) / 2;
        const double dh = d <= -180.000001 ? d + 360 : d > 180 ? d - 360 : d;
        dH = 2 * std::sqrt(p) * std::sin(dh * deg / 2);
        ch = std::cos(hm * deg);
        sh_ = std::sin(hm * deg);
    } else {
        // ΔH′ = 2·sqrt(C′1·C′2)·sin(Δh′/2), so ΔH′² = 2(C′1·C′2 − u1·u2) for
        // the vectors u = (a′, b); taken as 2·(u1 × u2)² / (C′1·C′2 + u1·u2)
        // where the hues are close, free of cancellation. Its sign is Δh′'s,
        // u1 × u2's.
        const double dh2 = 2 * (dot > 0 ? cross * cross / (p + dot) : p - dot);
        dH = cross < 0 ? -std::sqrt(dh2) : std::sqrt(dh2);
        // The mean hue h̄′ halves the shorter arc: the direction of
        // u1/C′1 + u2/C′2.
        const double ux = a1 / cp1 + a2 / cp2, uy = x.b / cp1 + y.b / cp2;
        const double n = std::sqrt(ux * ux + uy * uy);
        ch = ux / n;
        sh_ = uy / n;
        // Below 116° the rotation term drops out (see below): no angle.
        hm = sh_ > 0 && ch > cos116 ? 0 : std::atan2(uy, ux) / deg;
        if (hm < 0) hm += 360;
    }
    // T from cos and sin of h̄′, 2h̄′, 3h̄′, 4h̄′ by the angle sums.
    const double c2h = ch * ch - sh_ * sh_, s2h = 2 * sh_ * ch;
    const double c3h = c2h * ch - s2h * sh_, s3h = s2h * ch + c2h * sh_;
    const double c4h = c2h * c2h - s2h * s2h, s4h = 2 * s2h * c2h;
    static const double c30 = std::cos(30 * deg), s30 = std::sin(30 * deg);
    static const double c6 = std::cos(6 * deg), s6 = std::sin(6 * deg);
    static const double c63 = std::cos(63 * deg), s63 = std::sin(63 * deg);
    const double t = 1 - 0.17 * (ch * c30 + sh_ * s30) + 0.24 * c2h + 0.32 * (c3h * c6 - s3h * s6) -
                     0.2 * (c4h * c63 + s4h * s63);
    const double sh = 1 + 0.015 * cpm * t;
    const double th = dH / sh;
    const double e = (hm - 275) / 25;
    // Where e² ≥ 40 (h̄′ up to 116.8°) the rotation term is below 5e-18 of
    // the sum it joins, less than half its last bit: it changes nothing.
    double rt = 0;
    if (e * e < 40) {
        const double cpm7 = pow7(cpm);
        const double rc = 2 * std::sqrt(cpm7 / (cpm7 + p25_7));
        rt = -std::sin(2 * 30 * deg * std::exp(-e * e)) * rc;
    }
    return std::sqrt(tl * tl + tc * tc + th * th + rt * tc * th);
}

namespace {
constexpr double xyz_top = 1 + 32767.0 / 32768;  // XYZ's encoding: 0 … 1 is 0 … xyz_top
}

power_matrix_lab::power_matrix_lab(double gamma, const double (&primaries)[3][3]) : gamma_(gamma) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m_[i][j] = primaries[i][j] * (1 / xyz_top);
}

float power_matrix_lab::linear(double v) const {
    const float f = static_cast<float>(v);
    return f < 0 ? 0.f : static_cast<float>(std::pow(static_cast<double>(f), gamma_));
}

cielab power_matrix_lab::of_linear(float r, float g, float b) const {
    constexpr double wx = 0.9642, wy = 1.0, wz = 0.8249;  // D50
    const double lin[3] = {r, g, b};
    double xyz[3];
    for (int i = 0; i < 3; ++i) {
        double t = 0;
        for (int j = 0; j < 3; ++j) t += lin[j] * m_[i][j];
        xyz[i] = static_cast<double>(static_cast<float>(t)) * xyz_top;
    }
    const double fx = lab_f(xyz[0] / wx), fy = lab_f(xyz[1] / wy), fz = lab_f(xyz[2] / wz);
    const float l = static_cast<float>((116 * fy - 16) / 100);
    const float a = static_cast<float>((500 * (fx - fy) + 128) / 255);
    const float bb = static_cast<float>((200 * (fy - fz) + 128) / 255);
    return {l * 100.0, a * 255.0 - 128, bb * 255.0 - 128};
}

}  // namespace vrun
