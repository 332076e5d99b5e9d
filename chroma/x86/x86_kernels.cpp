// The one place that reads the CPU's features, and the ladder that turns
// them into kernel entries: each level overrides what it has, and the
// climb stops at the first level the CPU lacks.
#include "chroma/x86/x86_kernels.h"

#include <cpuid.h>

namespace {

// AVX2 counts only where the system saves the 256-bit registers too
// (OSXSAVE, and XCR0 with the SSE and AVX state bits).
int read_cpu() {
    unsigned a, b, cx, d;
    if (!__get_cpuid(1, &a, &b, &cx, &d) || !(d & bit_SSE2)) return chroma_isa_portable;
    const bool avx = (cx & bit_AVX) != 0 && (cx & bit_OSXSAVE) != 0;
    if (!avx) return chroma_isa_sse2;
    unsigned xcr0_lo, xcr0_hi;
    __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    if ((xcr0_lo & 6u) != 6u || __get_cpuid_max(0, nullptr) < 7) return chroma_isa_sse2;
    __cpuid_count(7, 0, a, b, cx, d);
    return (b & bit_AVX2) != 0 ? chroma_isa_avx2 : chroma_isa_sse2;
}

}  // namespace

int x86_chroma_isa() {
    static const int level = read_cpu();
    return level;
}

void init_x86_chroma_kernels(chroma_kernels& k, int level) {
    if (level < chroma_isa_sse2) return;
    init_sse2_chroma_kernels(k);
    if (level < chroma_isa_avx2) return;
    init_avx2_chroma_kernels(k);
}
