// The Lanczos weight table: a Lanczos kernel of order N stretched by two,
// sampled at the half-integer distances of the input samples from a pair's
// centre, in 18-bit fixed point, normalised to sum to exactly 1.0.
#include <cmath>

#include "chroma/chroma.h"

int32_t lanczos_coef[2 * lanczos_max_n];
int lanczos_coef_n = -1;

void make_lanczos_table(int n) {
    const int b = n <= 0 ? 1 : n < lanczos_max_n ? n : lanczos_max_n;
    if (b == lanczos_coef_n) return;

    const double pi = 3.14159265358979323846;
    double v[2 * lanczos_max_n];
    double sum = 0.0;
    for (int i = 0; i < 2 * b; ++i) {
        const double a = (i + 0.5) * pi / 2.0;
        v[i] = b * std::sin(a) * std::sin(a / b) / (a * a);
        sum += 2.0 * v[i];
    }
    const double k = 262144.0 / sum;

    int32_t total = 0;
    for (int i = 0; i < 2 * b; ++i) {
        const double x = v[i] * k;
        // Round half away from zero.
        const int32_t c = static_cast<int32_t>(x >= 0.0 ? x + 0.5 : x - 0.5);
        lanczos_coef[i] = c;
        total += c;
    }
    // The whole rounding residue goes to the innermost weight, so the
    // symmetric kernel sums to exactly 2^18 and flat chroma stays flat.
    lanczos_coef[0] += (1 << (lanczos_shift - 1)) - total;
    lanczos_coef_n = b;
}
