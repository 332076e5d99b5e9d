// Portable box-average kernels: the plain mean of each pixel pair (4:2:2)
// or 2 x 2 block (4:2:0), written back to every pixel of the group.
// Means truncate toward zero (signed division, not a shift); the
// co-sited triangle floors, as the Lanczos passes do.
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

// Out of place (edit to scratch, luma along), so that a pass run again
// reads what it read the first time: the triangle reaches into the group
// on the left. Unit p is the row pair 2p, 2p + 1, or the odd last row,
// which is copied, as is an odd last column.
void portable_box420_left(const chroma_frame& f, int p0, int p1) {
    const int pairs_end = f.w & ~1;
    for (int k = p0; k < p1; ++k) {
        const PIXEL_YC* a = f.edit + static_cast<ptrdiff_t>(2 * k) * f.stride;
        PIXEL_YC* da = f.temp + static_cast<ptrdiff_t>(2 * k) * f.stride;
        if (2 * k + 1 == f.h) {
            for (int x = 0; x < f.w; ++x) da[x] = a[x];
            continue;
        }
        const PIXEL_YC* b = a + f.stride;
        PIXEL_YC* db = da + f.stride;
        for (int j = 0; j < pairs_end; j += 2) {
            const int l = j > 0 ? j - 1 : 0;
            const int ta_cb = (a[l].cb + 2 * a[j].cb + a[j + 1].cb) >> 2;
            const int ta_cr = (a[l].cr + 2 * a[j].cr + a[j + 1].cr) >> 2;
            const int tb_cb = (b[l].cb + 2 * b[j].cb + b[j + 1].cb) >> 2;
            const int tb_cr = (b[l].cr + 2 * b[j].cr + b[j + 1].cr) >> 2;
            const int16_t cb = static_cast<int16_t>((ta_cb + tb_cb) / 2);
            const int16_t cr = static_cast<int16_t>((ta_cr + tb_cr) / 2);
            da[j] = {a[j].y, cb, cr};
            da[j + 1] = {a[j + 1].y, cb, cr};
            db[j] = {b[j].y, cb, cr};
            db[j + 1] = {b[j + 1].y, cb, cr};
        }
        if (f.w & 1) {
            da[f.w - 1] = a[f.w - 1];
            db[f.w - 1] = b[f.w - 1];
        }
    }
}
