// The verdict on one frame that went through the filter: the result equals
// the reference, and neither buffer was written outside the frame. Shared
// by the fuzz targets and the soaks, native and under Wine.
#pragma once

#include <string>
#include <vector>

#include "tests/support/frames.h"

namespace hardening {

// The settings exactly as the host handed them to func_proc.
struct settings {
    int track;
    int check0;
    int check1;
};

inline bool lanczos420_path(const settings& s) {
    return s.track > 0 && !(s.check0 != 0 && s.check1 == 0);
}

inline std::string describe(const frames::test_frame& f, const settings& s, int threads) {
    return std::to_string(f.w) + "x" + std::to_string(f.h) + " stride " + std::to_string(f.stride) +
           ", track " + std::to_string(s.track) + ", checks " + std::to_string(s.check0) + "/" +
           std::to_string(s.check1) + ", " + std::to_string(threads) + " threads";
}

// f.edit holds the frame the host takes (after any exchange), f.temp the
// other buffer; want is the reference result. "" when all is well.
inline std::string verdict(const frames::test_frame& f, const std::vector<ref::pixel>& want,
                           const settings& s) {
    std::string e = frames::first_difference(f.edit, want, f.stride);
    if (e.empty()) e = frames::margin_damage(f, f.edit);
    // The 4:2:0 intermediate fills the scratch frame without regard to rows.
    if (e.empty())
        e = lanczos420_path(s) ? frames::rows_below_damage(f, f.temp)
                               : frames::margin_damage(f, f.temp);
    return e;
}

}  // namespace hardening
