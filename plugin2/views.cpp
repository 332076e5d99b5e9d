/*
 * Turns the filtered frame back into pixels, writing over the original image in place. The 8-bit
 * and the wide function offer the same three views and differ in where the unfiltered chroma comes
 * from: the first converts it again from the pixels it is about to overwrite, the second reads it
 * from a saved array. Each call touches only the rows it is given and keeps no state between
 * calls, so bands of one picture can run on several threads at once. The frame dispatch must have
 * finished first, and the pixels must still hold the original.
 */
#include "plugin2/views.h"

#include <cmath>

#include "mapping/views.h"
#include "mapping/wide_rows.h"

namespace {

using velmora_map::rgb_matrix;
using velmora_map::wide_format;

// Pixels converted at a time by the 8-bit difference view, small enough for a buffer on the stack.
constexpr int chunk = 64;

// The difference view's R′G′B′ (0 … 1) for a change in host units.
void difference_of(int dcb, int dcr, int gain, rgb_matrix m, float* rgb) {
    // A change of 4096 host units counts as 1.0 before the gain: with gain 8, a change of 64
    // becomes 64 * 8 / 4096 = 0.125. Luma is constant, so a pixel without change shows the same
    // neutral tone everywhere.
    const float unit = static_cast<float>(gain) / 4096.0f;
    velmora_map::difference_rgb(static_cast<float>(velmora_map::difference_luma),
                                static_cast<float>(dcb) * unit, static_cast<float>(dcr) * unit, m,
                                rgb);
}

// Clamped before the cast, since an amplified difference can leave 0 … 1 and converting an
// out-of-range float is undefined. 0.5 gives floor(128.0) = 128.
uint8_t code8(float v) {
    const float c = std::floor(v * 255.0f + 0.5f);
    return static_cast<uint8_t>(c < 0 ? 0 : c > 255 ? 255 : c);
}

// Half floats are passed on without a clamp here; PA64 is rounded and clamped, so 1.0 gives 65535
// and 0.5 gives 32768.
uint16_t wide_sample(float v, wide_format f) {
    if (f == wide_format::hf64) return velmora_map::float_to_half(v);
    const float c = std::floor(v * 65535.0f + 0.5f);
    return static_cast<uint16_t>(c < 0 ? 0 : c > 65535 ? 65535 : c);
}

// The split's first result column and its line's column.
struct split_columns {
    int first, line;
};
split_columns columns_of(const view_settings& v, int w) {
    return {velmora_map::split_column(v.split_tenths, w),
            velmora_map::split_line_column(v.split_tenths, w)};
}

}  // namespace

void view_rows_rgba8(const view_settings& v, rgb_matrix m, PIXEL_RGBA* rgba,
                     const PIXEL_YC* filtered, int w, int r0, int r1) {
    auto* bytes = reinterpret_cast<uint8_t*>(rgba);
    const size_t at = static_cast<size_t>(r0) * w;
    switch (v.kind) {
        case view_kind::result:
            velmora_map::host_to_rgba8(filtered + at, bytes + 4 * at, (r1 - r0) * w, m);
            return;
        case view_kind::split: {
            const split_columns c = columns_of(v, w);
            for (int r = r0; r < r1; ++r) {
                const size_t row = static_cast<size_t>(r) * w;
                // Columns left of c.first are not written: they still hold the original, which is
                // that side of the view.
                velmora_map::host_to_rgba8(filtered + row + c.first, bytes + 4 * (row + c.first),
                                           w - c.first, m);
                // Drawn after the conversion, which could otherwise paint over it.
                const uint8_t shade = velmora_map::split_line_white(r) ? 255 : 0;
                rgba[row + c.line] = PIXEL_RGBA{shade, shade, shade, 255};
            }
            return;
        }
        case view_kind::difference:
            // Rows follow each other without padding, so chunks may run across row ends; a band of
            // 100 pixels is done as 64 and 36.
            for (size_t i = at; i < static_cast<size_t>(r1) * w; i += chunk) {
                const int n = static_cast<int>(
                    std::min<size_t>(chunk, static_cast<size_t>(r1) * w - i));
                PIXEL_YC original[chunk];
                // Has to come before the writes below, as rgba is both source and target. It is
                // the conversion that made the frame, so an unfiltered pixel differs by 0.
                velmora_map::rgba8_to_host(bytes + 4 * i, original, n, m);
                for (int j = 0; j < n; ++j) {
                    float rgb[3];
                    difference_of(filtered[i + j].cb - original[j].cb,
                                  filtered[i + j].cr - original[j].cr, v.gain, m, rgb);
                    rgba[i + j] = PIXEL_RGBA{code8(rgb[0]), code8(rgb[1]), code8(rgb[2]), 255};
                }
            }
            return;
    }
}

void view_rows_wide(const view_settings& v, rgb_matrix m, wide_format f, uint16_t* px,
                    const PIXEL_YC* filtered, const int16_t* chroma, int w, int r0, int r1) {
    const size_t at = static_cast<size_t>(r0) * w;
    switch (v.kind) {
        case view_kind::result:
            velmora_map::wide_from_host(px + 4 * at, f, filtered + at, chroma + 2 * at,
                                        (r1 - r0) * w, m);
            return;
        case view_kind::split: {
            const split_columns c = columns_of(v, w);
            // White and full alpha in the pixel format at hand; zero bits mean 0 in both formats,
            // so black needs no conversion.
            const uint16_t one = wide_sample(1.0f, f);
            for (int r = r0; r < r1; ++r) {
                const size_t row = static_cast<size_t>(r) * w;
                const size_t first = row + c.first;
                velmora_map::wide_from_host(px + 4 * first, f, filtered + first, chroma + 2 * first,
                                            w - c.first, m);
                const uint16_t shade = velmora_map::split_line_white(r) ? one : 0;
                uint16_t* p = px + 4 * (row + c.line);
                p[0] = p[1] = p[2] = shade;
                p[3] = one;
            }
            return;
        }
        case view_kind::difference: {
            const uint16_t one = wide_sample(1.0f, f);
            for (size_t i = at; i < static_cast<size_t>(r1) * w; ++i) {
                uint16_t* p = px + 4 * i;
                // A pixel that does not count is written as read by the
                // result view: it shows no change.
                bool valid = true;
                // Reads the original samples, so it must precede the writes to p below. PA64
                // pixels skip the test and always count.
                if (f == wide_format::hf64) {
                    float c[4];
                    for (int k = 0; k < 4; ++k) c[k] = velmora_map::half_to_float(p[k]);
                    valid = velmora_map::counts(c[0], c[1], c[2], c[3]);
                }
                float rgb[3];
                difference_of(valid ? filtered[i].cb - chroma[2 * i] : 0,
                              valid ? filtered[i].cr - chroma[2 * i + 1] : 0, v.gain, m, rgb);
                for (int c = 0; c < 3; ++c) p[c] = wide_sample(rgb[c], f);
                p[3] = one;
            }
            return;
        }
    }
}
