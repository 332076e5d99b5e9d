/*
 * Lookup and text helpers shared by the report's tables and the target checks.
 */
#include "bench/run_results.h"

#include <cmath>
#include <cstdio>

namespace bench {

double run_results::wine_ms(bool yuv420, int n, int threads) const {
    auto it = wine.find({yuv420, n, threads});
    return it != wine.end() ? it->second.ms(stat) : NAN;
}

std::string fmt(double v, int prec) {
    // The negated test catches NaN as well as zero and negatives; isfinite() is left to catch
    // infinity.
    if (!(v > 0) || !std::isfinite(v)) return "—";
    char b[32];
    std::snprintf(b, sizeof b, "%.*f", prec, v);
    return b;
}

std::string path_name(bool yuv420, int n) {
    std::string s = yuv420 ? "4:2:0 " : "4:2:2 ";
    return s + (n == 0 ? "box" : "Lanczos N=" + std::to_string(n));
}

}  // namespace bench
