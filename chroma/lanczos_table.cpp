// The Lanczos weight tables: a Lanczos kernel of order N stretched by two,
// sampled at the half-integer distances of the input samples from a pair's
// centre (centred siting) or at the whole distances from its even sample
// (co-sited), in 18-bit fixed point, normalised to sum to exactly 1.0. All
// orders are built once, on first use, and never change afterwards, so any
// number of frames on any threads can read them.
#include <cmath>
#include <mutex>

#include "chroma/chroma.h"

namespace {

int32_t tables[lanczos_max_n + 1][2 * lanczos_max_n];
int32_t cosited[lanczos_max_n + 1][2 * lanczos_max_n];
std::once_flag tables_built;

const double pi = 3.14159265358979323846;

double sinc(double x) { return x == 0.0 ? 1.0 : std::sin(pi * x) / (pi * x); }

void build_table(int n, int32_t* coef) {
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

// Taps at d = 0, +-1 .. +-(2n - 1), each rounded half up; the residue goes
// to the centre, so the weights sum to 2^18 exactly. The even distances
// but 0 fall on zeros of the kernel.
void build_cosited_table(int n, int32_t* coef) {
    double r[2 * lanczos_max_n];
    double sum = 0.0;
    for (int d = 0; d < 2 * n; ++d) {
        const double x = d / 2.0;
        r[d] = sinc(x) * sinc(x / n);
        sum += d == 0 ? r[d] : 2.0 * r[d];
    }
    int32_t outer = 0;
    for (int d = 1; d < 2 * n; ++d) {
        coef[d] = static_cast<int32_t>(std::floor(262144.0 * r[d] / sum + 0.5));
        outer += coef[d];
    }
    coef[0] = (1 << lanczos_shift) - 2 * outer;
}

void build_tables() {
    for (int n = 1; n <= lanczos_max_n; ++n) {
        build_table(n, tables[n]);
        build_cosited_table(n, cosited[n]);
    }
    cosited[0][0] = 1 << (lanczos_shift - 1);
    cosited[0][1] = 1 << (lanczos_shift - 2);
}

}  // namespace

const int32_t* lanczos_table(int n) {
    std::call_once(tables_built, build_tables);
    return tables[n <= 0 ? 1 : n < lanczos_max_n ? n : lanczos_max_n];
}

const int32_t* cosited_table(int n) {
    std::call_once(tables_built, build_tables);
    return cosited[n <= 0 ? 0 : n < lanczos_max_n ? n : lanczos_max_n];
}
