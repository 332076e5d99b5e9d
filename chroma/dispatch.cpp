// The one place that decides which kernel variant the workers run.
#include "chroma/kernels.h"

void portable_box422(const chroma_frame& f, int r0, int r1);
void portable_box420(const chroma_frame& f, int p0, int p1);
void portable_lanczos422(const chroma_frame& f, int r0, int r1, const int32_t* coef, int n);
void portable_lanczos420_h(const chroma_frame& f, int r0, int r1, const int32_t* coef, int n);
void portable_lanczos420_v(const chroma_frame& f, int p0, int p1, const int32_t* coef, int n);

const chroma_kernels portable_kernels = {
    "portable",           portable_box422,       portable_box420,
    portable_lanczos422,  portable_lanczos420_h, portable_lanczos420_v,
};

namespace {

const chroma_kernels* active = &portable_kernels;
bool chosen = false;

}  // namespace

int available_chroma_kernels(const chroma_kernels** out, int max) {
    int count = 0;
    if (count < max) out[count++] = &portable_kernels;
    return count;
}

void select_chroma_kernels() {
    if (chosen) return;
    const chroma_kernels* all[8];
    const int count = available_chroma_kernels(all, 8);
    active = all[count - 1];
    chosen = true;
}

const chroma_kernels& active_chroma_kernels() { return *active; }

void force_chroma_kernels(const chroma_kernels* k) {
    active = k ? k : &portable_kernels;
    chosen = k != nullptr;
}
