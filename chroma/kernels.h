// The per-slice kernels behind the workers. The portable ones define the
// result; faster variants must match them bit for bit, margins included.
// Which variant runs is decided once, on the first frame, by
// select_chroma_kernels(); the workers then call through that one table.
// On x86 the variants are "portable", "sse2" and "avx2" (chroma/x86/): the
// vector ones sum in 32 bits where a chunk's largest sample proves that
// exact and fall back to 64-bit sums elsewhere, and both 4:2:0 passes of a
// variant keep the transposed intermediate of the portable ones.
#pragma once

#include <cstdint>

#include "chroma/chroma.h"

// A frame as the kernels see it: rows of `stride` pixels, `w` x `h` in use.
struct chroma_frame {
    PIXEL_YC* edit;
    PIXEL_YC* temp;
    int w;
    int h;
    int stride;
};

struct sweep_slice;

struct chroma_kernels {
    const char* name;
    // In place on f.edit, rows [r0, r1).
    void (*box422)(const chroma_frame& f, int r0, int r1);
    // In place on f.edit, row pairs [p0, p1) (rows 2p and 2p + 1).
    void (*box420)(const chroma_frame& f, int p0, int p1);
    // f.edit -> f.temp, rows [r0, r1), luma copied along.
    void (*lanczos422)(const chroma_frame& f, int r0, int r1, const int32_t* coef, int n);
    // f.edit rows [r0, r1) -> transposed intermediate in f.temp.
    void (*lanczos420_h)(const chroma_frame& f, int r0, int r1, const int32_t* coef, int n);
    // Intermediate in f.temp -> chroma of f.edit, row pairs [p0, p1).
    void (*lanczos420_v)(const chroma_frame& f, int p0, int p1, const int32_t* coef, int n);
    // One slice of the one-sweep 4:2:0 path (chroma/fused420.h).
    void (*lanczos420_sweep)(const chroma_frame& f, const sweep_slice& s, const int32_t* coef,
                             int n);
};

extern const chroma_kernels portable_kernels;

// The variants this CPU can run, best last; the portable set always first.
// Fills `out` with up to `max` entries and returns how many.
int available_chroma_kernels(const chroma_kernels** out, int max);

// Picks the best set for this CPU the first time it is called; later calls
// do nothing. Called on the dispatching thread before any worker starts.
void select_chroma_kernels();

// The set the workers use (the portable one until a choice is made).
const chroma_kernels& active_chroma_kernels();

// Overrides the choice, so tests and benchmarks can drive each variant
// through the normal frame path; null goes back to the automatic choice.
void force_chroma_kernels(const chroma_kernels* k);

// Stores an exactly computed filter sum: shifted to sample scale and
// saturated to int16. Where the sum fits 32 bits this equals keeping the low
// 16 bits of the 32-bit shifted sum.
inline int16_t store_filtered(int64_t acc) {
    const int64_t v = acc >> lanczos_shift;
    return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}
