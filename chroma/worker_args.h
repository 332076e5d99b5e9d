// What a worker reads from its arguments, and where the 4:2:0 intermediate
// lies in the scratch frame. For the portable code only: the instruction-set
// files keep their own copies, so no inline function compiled for one set
// can stand in for another at link time.
#pragma once

#include "chroma/chroma.h"
#include "chroma/kernels.h"

namespace {

inline chroma_frame frame_of(const void* param2) {
    const auto* fpip = static_cast<const FILTER_PROC_INFO*>(param2);
    return {fpip->ycp_edit, fpip->ycp_temp, fpip->w, fpip->h, fpip->max_w};
}

// Lanczos workers do nothing unless the order is one they have weights for.
inline bool lanczos_order(const void* param1, int* n) {
    *n = *static_cast<const int*>(param1);
    return *n >= 1 && *n <= lanczos_max_n;
}

// Column pair c, row r at c * h + r.
inline ChromaPair* intermediate(const chroma_frame& f) {
    return reinterpret_cast<ChromaPair*>(f.temp);
}

}  // namespace
