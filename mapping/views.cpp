/*
 * Shows how chroma moved between an original and a result as a false-colour pixel, and places the
 * dividing line of a split view. RGB codes are normalised, reduced to chroma, subtracted,
 * multiplied by gain and turned back into channel offsets around a fixed luma; YCbCr codes skip
 * the matrix and move around the chroma midpoint. Both paths take their shrink factor from fit().
 */
#include "mapping/views.h"

#include <cmath>

namespace velmora_map {

namespace {

template <typename T>
void offsets(T dcb, T dcr, rgb_matrix m, T* rgb) {
    const luma_weights k = weights_of(m);
    const T r = static_cast<T>(2 * (1 - k.kr)), b = static_cast<T>(2 * (1 - k.kb));
    const T gr = static_cast<T>(k.kr / k.kg), gb = static_cast<T>(k.kb / k.kg);
    rgb[0] = r * dcr;
    rgb[2] = b * dcb;
    // Must come last, as it reads the two offsets just stored. It makes the luma-weighted sum of
    // the offsets zero, so adding them at any scale keeps luma.
    rgb[1] = -(gr * rgb[0] + gb * rgb[2]);
}

template <typename T>
void chroma_of(T r, T g, T b, rgb_matrix m, T& cb, T& cr) {
    const luma_weights k = weights_of(m);
    const T y = static_cast<T>(k.kr) * r + static_cast<T>(k.kg) * g + static_cast<T>(k.kb) * b;
    // Inverts the factor in offsets(): pure blue under BT.709 has y = 0.0722, so cb = 0.9278 /
    // 1.8556 = 0.5.
    cb = (b - y) * static_cast<T>(1 / (2 * (1 - k.kb)));
    cr = (r - y) * static_cast<T>(1 / (2 * (1 - k.kr)));
}

// The largest s in [0, 1] with lo <= base + s·e_i <= hi for every i.
template <typename T>
T fit(T base, T lo, T hi, const T* e, int n) {
    T s = 1;
    for (int i = 0; i < n; ++i) {
        // Components that overshoot are divided, so e[i] is never zero here: base 0.5 with e = 0.8
        // and hi = 1 gives 0.625.
        if (e[i] > 0 && base + e[i] > hi) {
            const T t = (hi - base) / e[i];
            if (t < s) s = t;
        } else if (e[i] < 0 && base + e[i] < lo) {
            const T t = (lo - base) / e[i];
            if (t < s) s = t;
        }
    }
    // A base outside the range can make s negative; 0 flattens the vector instead of reversing it.
    return s > 0 ? s : T(0);
}

template <typename T>
T rgb_scale(T y, T dcb, T dcr, rgb_matrix m) {
    T e[3];
    offsets(dcb, dcr, m, e);
    return fit<T>(y, 0, 1, e, 3);
}

template <typename T>
void rgb_view(T y, T dcb, T dcr, rgb_matrix m, T* rgb) {
    T e[3];
    offsets(dcb, dcr, m, e);
    const T s = fit<T>(y, 0, 1, e, 3);
    for (int i = 0; i < 3; ++i) rgb[i] = y + s * e[i];
}

}  // namespace

luma_weights weights_of(rgb_matrix m) {
    return m == rgb_matrix::bt709 ? luma_weights{0.2126, 0.7152, 0.0722}
                                  : luma_weights{0.299, 0.587, 0.114};
}

void rgb_to_chroma(double r, double g, double b, rgb_matrix m, double& cb, double& cr) {
    chroma_of(r, g, b, m, cb, cr);
}
void rgb_to_chroma(float r, float g, float b, rgb_matrix m, float& cb, float& cr) {
    chroma_of(r, g, b, m, cb, cr);
}

void chroma_to_rgb_offsets(double dcb, double dcr, rgb_matrix m, double* rgb) {
    offsets(dcb, dcr, m, rgb);
}
void chroma_to_rgb_offsets(float dcb, float dcr, rgb_matrix m, float* rgb) {
    offsets(dcb, dcr, m, rgb);
}

double difference_scale(double y, double dcb, double dcr, rgb_matrix m) {
    return rgb_scale(y, dcb, dcr, m);
}
float difference_scale(float y, float dcb, float dcr, rgb_matrix m) {
    return rgb_scale(y, dcb, dcr, m);
}

void difference_rgb(double y, double dcb, double dcr, rgb_matrix m, double* rgb) {
    rgb_view(y, dcb, dcr, m, rgb);
}
void difference_rgb(float y, float dcb, float dcr, rgb_matrix m, float* rgb) {
    rgb_view(y, dcb, dcr, m, rgb);
}

namespace {

// Codes 0 … max in, codes out; out may be s (s is read first).
template <class T>
void difference_of_codes(const T* o, const T* s, int max, int gain, rgb_matrix m, T* out) {
    auto code = [max](double v) {
        const double c = std::floor(v * max + 0.5);
        // Clamped while still a double, since converting an out-of-range value to an integer type
        // is undefined.
        return static_cast<T>(c < 0 ? 0 : c > max ? max : c);
    };
    if (o[0] == s[0] && o[1] == s[1] && o[2] == s[2]) {
        out[0] = out[1] = out[2] = code(difference_luma);
        return;
    }
    const double unit = 1.0 / max;
    double cb0, cr0, cb1, cr1;
    // Luma is dropped here, so a change that moves all three channels equally also comes out grey,
    // up to rounding.
    rgb_to_chroma(o[0] * unit, o[1] * unit, o[2] * unit, m, cb0, cr0);
    rgb_to_chroma(s[0] * unit, s[1] * unit, s[2] * unit, m, cb1, cr1);
    double rgb[3];
    difference_rgb(difference_luma, (cb1 - cb0) * gain, (cr1 - cr0) * gain, m, rgb);
    for (int c = 0; c < 3; ++c) out[c] = code(rgb[c]);
}

}  // namespace

void difference_rgb8(const uint8_t* o, const uint8_t* s, int gain, rgb_matrix m, uint8_t* out) {
    difference_of_codes(o, s, 255, gain, m, out);
}

void difference_rgb_codes(const uint16_t* o, const uint16_t* s, int max, int gain, rgb_matrix m,
                          uint16_t* out) {
    difference_of_codes(o, s, max, gain, m, out);
}

int difference_luma_code(int bits) {
    const int unit = 1 << (bits - 8);
    // Needs bits >= 8, or the shift count is negative. At 10 bits: (64 + 940 + 1) / 2 = 502.
    return (16 * unit + 235 * unit + 1) / 2;
}

double difference_code_scale(double dcb, double dcr, int bits) {
    const double mid = static_cast<double>(1 << (bits - 1));
    const double e[2] = {dcb, dcr};
    return fit<double>(mid, 0, 2 * mid - 1, e, 2);
}

void difference_codes(int dcb, int dcr, int gain, int bits, int& cb, int& cr) {
    const double vb = static_cast<double>(dcb) * gain, vr = static_cast<double>(dcr) * gain;
    const double s = difference_code_scale(vb, vr, bits);
    const int mid = 1 << (bits - 1), max = 2 * mid - 1;
    auto code = [&](double v) {
        // At 8 bits, differences 50 and -20 with gain 4 become 200 and -80; s = 127 / 200 = 0.635,
        // so the codes are 255 and 128 - 51 = 77.
        const long c = mid + std::lround(s * v);
        return static_cast<int>(c < 0 ? 0 : c > max ? max : c);
    };
    cb = code(vb);
    cr = code(vr);
}

int split_tenths(double percent) {
    // Tested first: NaN fails both comparisons below and would reach the integer conversion,
    // undefined for it.
    if (std::isnan(percent)) return 500;
    if (percent <= 0) return 0;
    if (percent >= 100) return 1000;
    return static_cast<int>(std::floor(10 * percent + 0.5));
}

int split_column(int tenths, int width) {
    if (tenths < 0) tenths = 0;
    if (tenths > 1000) tenths = 1000;
    // The product is 64-bit because 1000 times a width above about 2.1 million overflows int. At
    // width 1920, 333 tenths give 639, and 1000 give 1920, one past the last column.
    return static_cast<int>(int64_t{tenths} * width / 1000);
}

int split_line_column(int tenths, int width) {
    const int b = split_column(tenths, width);
    return width <= 0 ? 0 : b < width - 1 ? b : width - 1;
}

bool split_line_white(int64_t row) { return row / 4 % 2 == 0; }

}  // namespace velmora_map
