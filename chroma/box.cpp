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

// The triangle along a row, in place: `left` keeps the original odd sample
// left of the group, which the group before has already overwritten.
namespace {

struct row_triangles {
    PIXEL_YC* p;
    int left_cb, left_cr;
    explicit row_triangles(PIXEL_YC* row) : p(row), left_cb(row[0].cb), left_cr(row[0].cr) {}
    // The group at j, j + 1: its two triangles, then the next left.
    void next(int j, int* cb, int* cr) {
        *cb = (left_cb + 2 * p[j].cb + p[j + 1].cb) >> 2;
        *cr = (left_cr + 2 * p[j].cr + p[j + 1].cr) >> 2;
        left_cb = p[j + 1].cb;
        left_cr = p[j + 1].cr;
    }
};

}  // namespace

void portable_triangle422(const chroma_frame& f, int r0, int r1) {
    const int pairs_end = f.w & ~1;
    for (int r = r0; r < r1 && pairs_end > 0; ++r) {
        row_triangles t(f.edit + static_cast<ptrdiff_t>(r) * f.stride);
        for (int j = 0; j < pairs_end; j += 2) {
            int cb, cr;
            t.next(j, &cb, &cr);
            t.p[j].cb = t.p[j + 1].cb = static_cast<int16_t>(cb);
            t.p[j].cr = t.p[j + 1].cr = static_cast<int16_t>(cr);
        }
    }
}

void portable_box420_left(const chroma_frame& f, int p0, int p1) {
    const int pairs_end = f.w & ~1;
    for (int k = p0; k < p1 && pairs_end > 0; ++k) {
        row_triangles a(f.edit + static_cast<ptrdiff_t>(2 * k) * f.stride);
        row_triangles b(a.p + f.stride);
        for (int j = 0; j < pairs_end; j += 2) {
            int ta_cb, ta_cr, tb_cb, tb_cr;
            a.next(j, &ta_cb, &ta_cr);
            b.next(j, &tb_cb, &tb_cr);
            const int16_t cb = static_cast<int16_t>((ta_cb + tb_cb) / 2);
            const int16_t cr = static_cast<int16_t>((ta_cr + tb_cr) / 2);
            a.p[j].cb = a.p[j + 1].cb = b.p[j].cb = b.p[j + 1].cb = cb;
            a.p[j].cr = a.p[j + 1].cr = b.p[j].cr = b.p[j + 1].cr = cr;
        }
    }
}
