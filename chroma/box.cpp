// Portable box-average kernels: the plain mean of each pixel pair (4:2:2)
// or 2 x 2 block (4:2:0), written back to every pixel of the group.
// Means truncate toward zero (signed division, not a shift).
#include "chroma/kernels.h"

void portable_box422(const chroma_frame& f, int r0, int r1) {
    const int pairs_end = f.w & ~1;
    for (int r = r0; r < r1; ++r) {
        PIXEL_YC* p = f.edit + static_cast<ptrdiff_t>(r) * f.stride;
        for (int j = 0; j < pairs_end; j += 2) {
            const int16_t cb = static_cast<int16_t>((p[j].cb + p[j + 1].cb) / 2);
            const int16_t cr = static_cast<int16_t>((p[j].cr + p[j + 1].cr) / 2);
            p[j].cb = p[j + 1].cb = cb;
            p[j].cr = p[j + 1].cr = cr;
        }
    }
}

void portable_box420(const chroma_frame& f, int p0, int p1) {
    const int pairs_end = f.w & ~1;
    for (int k = p0; k < p1; ++k) {
        PIXEL_YC* a = f.edit + static_cast<ptrdiff_t>(2 * k) * f.stride;
        PIXEL_YC* b = a + f.stride;
        for (int j = 0; j < pairs_end; j += 2) {
            const int16_t cb =
                static_cast<int16_t>((a[j].cb + a[j + 1].cb + b[j].cb + b[j + 1].cb) / 4);
            const int16_t cr =
                static_cast<int16_t>((a[j].cr + a[j + 1].cr + b[j].cr + b[j + 1].cr) / 4);
            a[j].cb = a[j + 1].cb = b[j].cb = b[j + 1].cb = cb;
            a[j].cr = a[j + 1].cr = b[j].cr = b[j + 1].cr = cr;
        }
    }
}
