// The x86 side of the kernel tables: which level this CPU runs, and the
// ladder of overrides, one level after the other.
#pragma once

#include "chroma/kernels.h"

// The highest level the CPU and the system run. Reads the CPU once.
int x86_chroma_isa();

// Lays the overrides of every level up to `level` over k, in order.
void init_x86_chroma_kernels(chroma_kernels& k, int level);

// Each level's own overrides (chroma/x86/sse2.cpp, chroma/x86/avx2.cpp).
void init_sse2_chroma_kernels(chroma_kernels& k);
void init_avx2_chroma_kernels(chroma_kernels& k);
