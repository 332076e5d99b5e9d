// The vector variants' kernels, written once over the vector type `V` and
// compiled once per instruction set: sse2.cpp and avx2.cpp each define V,
// include this file, define the pixel moves it declares, and call
// set_vector_entries from their level's init. One file a concern:
//   vector_ops.h    what V provides, shared constants and helpers
//   pixel_moves.h   even/odd split of a row's chroma and the merge back
//   lanczos_taps.h  the fixed-point sum, its fast and exact paths
//   lanczos_h.h     4:2:2 and pass 1 of 4:2:0 (along rows)
//   lanczos_v.h     pass 2 of 4:2:0 (down columns)
//   fused420.h      the one-sweep 4:2:0 path (rows into a ring, then down)
//   box.h           box means
//   reconstruct.h   each pixel's chroma from the group values
#pragma once

#include "chroma/x86/box.h"
#include "chroma/x86/fused420.h"
#include "chroma/x86/lanczos_h.h"
#include "chroma/x86/lanczos_v.h"
#include "chroma/x86/reconstruct.h"

namespace {

// Every entry of the table, from the kernels above.
inline void set_vector_entries(chroma_kernels& k) {
    k.box422 = simd_box422;
    k.box420 = simd_box420;
    k.lanczos422 = simd_lanczos422;
    k.lanczos420_h = simd_lanczos420_h;
    k.lanczos420_v = simd_lanczos420_v;
    k.lanczos420_sweep = simd_lanczos420_sweep;
    k.cosited422 = simd_cosited422;
    k.cosited420_h = simd_cosited420_h;
    k.cosited420_v = simd_cosited420_v;
    k.cosited420_sweep = simd_cosited420_sweep;
    k.triangle422 = simd_triangle422;
    k.box420_left = simd_box420_left;
    k.box420_topleft = simd_box420_topleft;
    k.box420_topleft_seam = simd_box420_topleft_seam;
}

// The reconstruction entries, where the level's pixel moves make them pay.
inline void set_reconstruct_entries(chroma_kernels& k) {
    k.recon_bilinear422 = simd_recon_bilinear422;
    k.recon_gather420 = simd_recon_gather420;
    k.recon_bilinear420 = simd_recon_bilinear420;
    k.recon_lanczos422 = simd_recon_lanczos422;
    k.recon_lanczos420_h = simd_recon_lanczos420_h;
    k.recon_lanczos420_v = simd_recon_lanczos420_v;
}

}  // namespace
