// The largest picture the program takes, checked before anything is
// allocated: a frame costs three 16-bit samples a pixel twice (edit and
// scratch) plus the file's own samples. The per-frame limit is a default
// the user may raise (--max-pixels); the side limit is fixed.
#pragma once

#include <cstdint>
#include <string>

namespace vrun {

constexpr int64_t max_side = 16384;                      // pixels, width or height
constexpr int64_t default_max_pixels = 8192LL * 8192LL;  // a frame
constexpr int64_t max_side_squared = max_side * max_side;

// The per-frame limit in force (default_max_pixels unless raised).
inline int64_t& max_pixels() {
    static int64_t limit = default_max_pixels;
    return limit;
}

// "" if a w x h picture is within the limits, else the message.
inline std::string check_dimensions(int64_t w, int64_t h) {
    if (w < 1 || h < 1)
        return "picture size " + std::to_string(w) + " x " + std::to_string(h) + " is empty";
    if (w > max_side || h > max_side)
        return "picture size " + std::to_string(w) + " x " + std::to_string(h) +
               " is beyond the limit (at most " + std::to_string(max_side) + " pixels a side)";
    if (w * h > max_pixels())
        return "picture size " + std::to_string(w) + " x " + std::to_string(h) +
               " is beyond the limit of " + std::to_string(max_pixels()) +
               " pixels a frame (--max-pixels raises it, up to " +
               std::to_string(max_side_squared) + ")";
    return {};
}

}  // namespace vrun
