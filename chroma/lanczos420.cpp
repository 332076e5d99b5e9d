// Portable separable Lanczos kernels (4:2:0), two passes, centred or
// co-sited in each direction.
//
// Pass 1 filters each row horizontally into an intermediate held in the
// scratch frame, stored transposed (column pair c, row r at c * h + r) so
// that pass 2 reads every column pair as one contiguous run. Pass 2 filters
// those columns vertically and writes each 2 x 2 block's chroma back into
// the edit frame. Luma is never touched.
#include "chroma/lanczos_line.h"
#include "chroma/worker_args.h"

namespace {

void rows_h(bool cosited, const chroma_frame& f, int r0, int r1, const int32_t* coef, int n) {
    ChromaPair* inter = intermediate(f);
    for (int r = r0; r < r1; ++r) {
        const PIXEL_YC* src = f.edit + static_cast<ptrdiff_t>(r) * f.stride;
        lanczos_line::filter_groups(cosited, src, f.w, 0, f.w / 2, coef, n,
                                    [&](int j, int16_t cb, int16_t cr) {
                                        inter[static_cast<ptrdiff_t>(j / 2) * f.h + r] = {cb, cr};
                                    });
    }
}

void columns_v(bool cosited, const chroma_frame& f, int p0, int p1, const int32_t* coef, int n) {
    const ChromaPair* inter = intermediate(f);
    for (int c = 0; c < f.w / 2; ++c) {
        const ChromaPair* column = inter + static_cast<ptrdiff_t>(c) * f.h;
        PIXEL_YC* top = f.edit + 2 * c;
        lanczos_line::filter_groups(cosited, column, f.h, p0, p1, coef, n,
                                    [&](int r, int16_t cb, int16_t cr) {
                                        PIXEL_YC* a = top + static_cast<ptrdiff_t>(r) * f.stride;
                                        PIXEL_YC* b = a + f.stride;
                                        a[0].cb = a[1].cb = b[0].cb = b[1].cb = cb;
                                        a[0].cr = a[1].cr = b[0].cr = b[1].cr = cr;
                                    });
    }
}

}  // namespace

void portable_lanczos420_h(const chroma_frame& f, int r0, int r1, const int32_t* coef, int n) {
    rows_h(false, f, r0, r1, coef, n);
}

void portable_lanczos420_v(const chroma_frame& f, int p0, int p1, const int32_t* coef, int n) {
    columns_v(false, f, p0, p1, coef, n);
}

void portable_cosited420_h(const chroma_frame& f, int r0, int r1, const int32_t* coef, int n) {
    rows_h(true, f, r0, r1, coef, n);
}

void portable_cosited420_v(const chroma_frame& f, int p0, int p1, const int32_t* coef, int n) {
    columns_v(true, f, p0, p1, coef, n);
}
