// The one place that decides which kernel variant the workers run. The
// CPU's features are read here, once, and nowhere else.
#include <atomic>

#include "chroma/kernels.h"

#if defined(__i386__) || defined(__x86_64__)
#define VELMORA_X86 1
#include <cpuid.h>
#endif

void portable_box422(const chroma_frame& f, int r0, int r1);
void portable_box420(const chroma_frame& f, int p0, int p1);
void portable_lanczos422(const chroma_frame& f, int r0, int r1, const int32_t* coef, int n);
void portable_lanczos420_h(const chroma_frame& f, int r0, int r1, const int32_t* coef, int n);
void portable_lanczos420_v(const chroma_frame& f, int p0, int p1, const int32_t* coef, int n);
void portable_lanczos420_sweep(const chroma_frame& f, const sweep_slice& s, const int32_t* coef,
                               int n);

const chroma_kernels portable_kernels = {
    "portable",
    portable_box422,
    portable_box420,
    portable_lanczos422,
    portable_lanczos420_h,
    portable_lanczos420_v,
    portable_lanczos420_sweep,
};

#ifdef VELMORA_X86
extern const chroma_kernels sse2_kernels;
extern const chroma_kernels avx2_kernels;
#endif

namespace {

#ifdef VELMORA_X86
struct cpu_features {
    bool sse2;
    bool avx2;
};

// AVX2 counts only where the system saves the 256-bit registers too
// (OSXSAVE, and XCR0 with the SSE and AVX state bits).
cpu_features read_cpu() {
    cpu_features c = {false, false};
    unsigned a, b, cx, d;
    if (!__get_cpuid(1, &a, &b, &cx, &d)) return c;
    c.sse2 = (d & bit_SSE2) != 0;
    const bool avx = (cx & bit_AVX) != 0 && (cx & bit_OSXSAVE) != 0;
    if (!avx) return c;
    unsigned xcr0_lo, xcr0_hi;
    __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    if ((xcr0_lo & 6u) != 6u) return c;
    if (__get_cpuid_max(0, nullptr) < 7) return c;
    __cpuid_count(7, 0, a, b, cx, d);
    c.avx2 = (b & bit_AVX2) != 0;
    return c;
}

const cpu_features& cpu() {
    static const cpu_features c = read_cpu();
    return c;
}
#endif

std::atomic<const chroma_kernels*> active{&portable_kernels};
std::atomic<bool> chosen{false};

}  // namespace

int available_chroma_kernels(const chroma_kernels** out, int max) {
    int count = 0;
    if (count < max) out[count++] = &portable_kernels;
#ifdef VELMORA_X86
    if (cpu().sse2 && count < max) out[count++] = &sse2_kernels;
    if (cpu().avx2 && count < max) out[count++] = &avx2_kernels;
#endif
    return count;
}

void select_chroma_kernels() {
    if (chosen.load(std::memory_order_acquire)) return;
    const chroma_kernels* all[8];
    const int count = available_chroma_kernels(all, 8);
    active.store(all[count - 1], std::memory_order_release);
    chosen.store(true, std::memory_order_release);
}

const chroma_kernels& active_chroma_kernels() { return *active.load(std::memory_order_acquire); }

void force_chroma_kernels(const chroma_kernels* k) {
    active.store(k ? k : &portable_kernels, std::memory_order_release);
    chosen.store(k != nullptr, std::memory_order_release);
}
