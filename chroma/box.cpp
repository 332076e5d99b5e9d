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

namespace {

constexpr int topleft_chunk = 256;  // column pairs a column chunk

// floor((a + 2b + c) / 4).
inline int16_t triangle(int a, int b, int c) { return static_cast<int16_t>((a + 2 * b + c) >> 2); }

// The triangles of row r's pairs [k0, k0 + count) into t (ChromaPairs),
// the left neighbour of pair k0 read as it is.
void row_chunk_triangles(const chroma_frame& f, int r, int k0, int count, ChromaPair* t) {
    const PIXEL_YC* p = f.edit + static_cast<ptrdiff_t>(r) * f.stride;
    for (int k = k0; k < k0 + count; ++k) {
        const int j = 2 * k, l = j > 0 ? j - 1 : 0;
        t[k - k0] = {triangle(p[l].cb, p[j].cb, p[j + 1].cb),
                     triangle(p[l].cr, p[j].cr, p[j + 1].cr)};
    }
}

void put_pair_rows(const chroma_frame& f, int q, int k0, int count, const ChromaPair* v) {
    PIXEL_YC* a = f.edit + static_cast<ptrdiff_t>(2 * q) * f.stride;
    PIXEL_YC* b = a + f.stride;
    for (int k = k0; k < k0 + count; ++k) {
        const ChromaPair c = v[k - k0];
        a[2 * k].cb = a[2 * k + 1].cb = b[2 * k].cb = b[2 * k + 1].cb = c.cb;
        a[2 * k].cr = a[2 * k + 1].cr = b[2 * k].cr = b[2 * k + 1].cr = c.cr;
    }
}

ChromaPair down(ChromaPair above, ChromaPair mid, ChromaPair below) {
    return {triangle(above.cb, mid.cb, below.cb), triangle(above.cr, mid.cr, below.cr)};
}

}  // namespace

void portable_box420_topleft(const chroma_frame& f, int p0, int p1) {
    const int cw = f.w / 2, units = f.h / 2;
    ChromaPair above[topleft_chunk], mid[topleft_chunk], below[topleft_chunk], v[topleft_chunk];
    for (int end = cw; end > 0; end -= topleft_chunk) {
        const int k0 = end > topleft_chunk ? end - topleft_chunk : 0, count = end - k0;
        int q = p0;
        if (p0 > 0) {
            ChromaPair* seam = topleft_seam(f, p0);
            row_chunk_triangles(f, 2 * p0, k0, count, seam + cw + k0);
            row_chunk_triangles(f, 2 * p0 + 1, k0, count, seam + 2 * cw + k0);
            for (int k = 0; k < count; ++k) above[k] = seam[2 * cw + k0 + k];
            // A slice of that pair alone: its last row is the pair's second.
            if (++q == p1 && p1 < units)
                for (int k = 0; k < count; ++k) topleft_seam(f, p1)[k0 + k] = above[k];
        } else {
            row_chunk_triangles(f, 0, k0, count, above);
        }
        for (; q < p1; ++q) {
            row_chunk_triangles(f, 2 * q, k0, count, mid);
            row_chunk_triangles(f, 2 * q + 1, k0, count, below);
            if (q + 1 == p1 && p1 < units)
                for (int k = 0; k < count; ++k) topleft_seam(f, p1)[k0 + k] = below[k];
            for (int k = 0; k < count; ++k) v[k] = down(above[k], mid[k], below[k]);
            put_pair_rows(f, q, k0, count, v);
            for (int k = 0; k < count; ++k) above[k] = below[k];
        }
    }
}

void portable_box420_topleft_seam(const chroma_frame& f, int p0, int p1) {
    const int cw = f.w / 2;
    ChromaPair v[topleft_chunk];
    for (int q = p0; q < p1; ++q) {
        const ChromaPair* seam = topleft_seam(f, q);
        for (int k0 = 0; k0 < cw; k0 += topleft_chunk) {
            const int count = cw - k0 < topleft_chunk ? cw - k0 : topleft_chunk;
            for (int k = 0; k < count; ++k)
                v[k] = down(seam[k0 + k], seam[cw + k0 + k], seam[2 * cw + k0 + k]);
            put_pair_rows(f, q, k0, count, v);
        }
    }
}
