// What the vector kernels are built over, and the helpers every one of
// them shares. Each instruction-set file defines `V` and then includes
// chroma/x86/vector_kernels.h, which includes this first; everything lives
// in the including file's anonymous namespace, so no function compiled for
// one instruction set can stand in for another at link time, and for the
// same reason nothing here calls an inline function of the shared headers.
//
// V provides, over `reg` holding `lanes` int16 (8 for SSE2, 16 for AVX2):
//   load / store (int16, unaligned), load32 (int32, unaligned), zero,
//   set1_16, set1_32; add16, sub16, add32, and_, xor_; mulhi16 (pmulhw);
//   srai16<k>, srli16<k>, srai32<k>, slli32<k>; unpacklo/hi16, unpacklo/hi32, unpacklo/hi64
//   (within each 128-bit half); madd (pmaddwd); packs32 (saturating, which
//   undoes the unpacks' order); max16, min16, and hmax16 / hmin16, the
//   largest / smallest lane; load_columns / store_columns, the ChromaPairs
//   of one vector's worth of column runs h entries apart (a block).
// Which kernel needs which of these is noted at its entry (chroma/kernels.h).
#pragma once

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "chroma/kernels.h"

namespace {

constexpr int W = V::lanes;  // int16 lanes per vector
// Output pairs per row chunk (4:2:2, pass 1 and the boxes).
constexpr int chunk_pairs = 256;
// ChromaPairs per vector: the column pairs of a block of pass 2 and of a
// transposed group of pass 1.
constexpr int block_pairs = W / 2;

inline int min_int(int a, int b) { return a < b ? a : b; }
inline int max_int(int a, int b) { return a > b ? a : b; }
inline int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The chroma of a pixel as two int16 lanes.
inline void get_chroma(const PIXEL_YC* p, int16_t* out) { std::memcpy(out, &p->cb, 4); }
inline void put_chroma(PIXEL_YC* p, const int16_t* in) { std::memcpy(&p->cb, in, 4); }

// The smallest and largest sample seen, for the fast path's check.
struct sample_span {
    int hi, lo;
    void add(const int16_t* v, int count) {
        for (int i = 0; i < count; ++i) {
            hi = v[i] > hi ? v[i] : hi;
            lo = v[i] < lo ? v[i] : lo;
        }
    }
    int max_abs() const { return hi > -lo ? hi : -lo; }
};

// Asks for the cache lines of [p, p + bytes) ahead of use: the frame is
// read and written in row segments that the hardware prefetcher, with the
// compute in between, does not fetch early enough. Harmless past the end.
inline void prefetch_bytes(const void* p, ptrdiff_t bytes) {
    const char* c = static_cast<const char*>(p);
    for (ptrdiff_t i = 0; i < bytes; i += 64) _mm_prefetch(c + i, _MM_HINT_T0);
}

// Largest |v| over count int16 values.
inline int range_of(const int16_t* p, int count) {
    int j = 0;
    int hi = 0, lo = 0;
    if (count >= W) {
        typename V::reg mx = V::load(p), mn = mx;
        for (j = W; j + W <= count; j += W) {
            const typename V::reg v = V::load(p + j);
            mx = V::max16(mx, v);
            mn = V::min16(mn, v);
        }
        hi = V::hmax16(mx);
        lo = V::hmin16(mn);
    }
    for (; j < count; ++j) {
        hi = max_int(hi, p[j]);
        lo = min_int(lo, p[j]);
    }
    return max_int(hi, -lo);
}

}  // namespace
