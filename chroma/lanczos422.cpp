// Portable horizontal Lanczos kernels (4:2:2): each pixel pair of a row gets
// the low-pass of the row centred between its two pixels, or co-sited with
// its first. Reads the edit frame and writes the whole result, luma
// included, into the scratch frame.
#include "chroma/lanczos_line.h"

namespace {

void rows422(bool cosited, const chroma_frame& f, int r0, int r1, const int32_t* coef, int n) {
    for (int r = r0; r < r1; ++r) {
        const PIXEL_YC* src = f.edit + static_cast<ptrdiff_t>(r) * f.stride;
        PIXEL_YC* dst = f.temp + static_cast<ptrdiff_t>(r) * f.stride;
        lanczos_line::filter_groups(cosited, src, f.w, 0, f.w / 2, coef, n,
                                    [&](int j, int16_t cb, int16_t cr) {
                                        dst[j] = {src[j].y, cb, cr};
                                        dst[j + 1] = {src[j + 1].y, cb, cr};
                                    });
        if (f.w > 0 && (f.w & 1)) dst[f.w - 1] = src[f.w - 1];
    }
}

}  // namespace

void portable_lanczos422(const chroma_frame& f, int r0, int r1, const int32_t* coef, int n) {
    rows422(false, f, r0, r1, coef, n);
}

void portable_cosited422(const chroma_frame& f, int r0, int r1, const int32_t* coef, int n) {
    rows422(true, f, r0, r1, coef, n);
}
