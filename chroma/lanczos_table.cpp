// The Lanczos weight tables: a Lanczos kernel of order N stretched by two,
// sampled at the half-integer distances of the input samples from a pair's
// centre, in 18-bit fixed point, normalised to sum to exactly 1.0. All eight
// orders are built once, on first use, and never change afterwards, so any
// number of frames on any threads can read them.
#include <cmath>
#include <mutex>

#include "chroma/chroma.h"

namespace {

int32_t tables[lanczos_max_n + 1][2 * lanczos_max_n];
std::once_flag tables_built;

void build_table(int n, int32_t* coef) {
    const double pi = 3.14159265358979323846;
    double v[2 * lanczos_max_n];
    double sum = 0.0;
    for (int i = 0; i < 2 * n; ++i) {
        const double a = (i + 0.5) * pi / 2.0;
        v[i] = n * std::sin(a) * std::sin(a / n) / (a * a);
        sum += 2.0 * v[i];
    }
    const double k = 262144.0 / sum;

    int32_t total = 0;
    for (int i = 0; i < 2 * n; ++i) {
        const double x = v[i] * k;
        // Round half away from zero.
        const int32_t c = static_cast<int32_t>(x >= 0.0 ? x + 0.5 : x - 0.5);
        coef[i] = c;
        total += c;
    }
    // The whole rounding residue goes to the innermost weight, so the
    // symmetric kernel sums to exactly 2^18 and flat chroma stays flat.
    coef[0] += (1 << (lanczos_shift - 1)) - total;
}

void build_tables() {
    for (int n = 1; n <= lanczos_max_n; ++n) build_table(n, tables[n]);
}

}  // namespace

const int32_t* lanczos_table(int n) {
    std::call_once(tables_built, build_tables);
    return tables[n <= 0 ? 1 : n < lanczos_max_n ? n : lanczos_max_n];
}
