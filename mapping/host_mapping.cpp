/*
 * Converts rows of RGB, grey, YCbCr and premultiplied wide pixels to and from PIXEL_YC by handing
 * them to row loops. RGB, YCbCr and wide rows go through one table of function pointers, picked on
 * first use and kept from then on. Grey rows and the single-sample YCbCr functions skip the table
 * and use this build's own copy of the loops. The one-pixel RGB functions are rows of length one,
 * so they cannot drift from the row results.
 */
#include "mapping/host_mapping.h"

#include "mapping/row_kernels.h"
#include "mapping/rows.h"

namespace velmora_map {

#if defined(__i386__) || defined(__x86_64__)
// A const object at namespace scope has internal linkage by default, so the definition must be
// declared extern as well or the link fails.
extern const row_kernels avx2_rows;
#define VELMORA_MAP_X86 1
#endif

namespace {

const row_kernels portable_rows = this_build("portable");

}  // namespace

// The order is a contract: active_rows takes the last entry as the best. At most max pointers are
// written, so a short array loses the later, better sets.
int available_row_kernels(const row_kernels** out, int max) {
    int count = 0;
    if (count < max) out[count++] = &portable_rows;
#ifdef VELMORA_MAP_X86
    // Fills in the CPU data that __builtin_cpu_supports reads, which matters if a static
    // initialiser gets here before the runtime has done so.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && count < max) out[count++] = &avx2_rows;
#endif
    return count;
}

const row_kernels& active_rows() {
    // Initialised once, even when several threads arrive together. The portable set is always
    // stored, so the count is at least 1 and the index never negative.
    static const row_kernels* const best = [] {
        const row_kernels* all[4];
        return all[available_row_kernels(all, 4) - 1];
    }();
    return *best;
}

// A step other than 4 is taken as 3.
void rgb8_to_host(const uint8_t* px, int step, PIXEL_YC* out, int count, rgb_matrix m) {
    active_rows().rgb8_to_host(px, step, out, count, m);
}

void host_to_rgb8(const PIXEL_YC* in, uint8_t* px, int step, int count, rgb_matrix m) {
    active_rows().host_to_rgb8(in, px, step, count, m);
}

void rgb16_to_host(const uint16_t* px, int step, PIXEL_YC* out, int count, rgb_matrix m) {
    active_rows().rgb16_to_host(px, step, out, count, m);
}

void host_to_rgb16(const PIXEL_YC* in, uint16_t* px, int step, int count, rgb_matrix m) {
    active_rows().host_to_rgb16(in, px, step, count, m);
}

void rgba8_to_host(const uint8_t* rgba, PIXEL_YC* out, int count, rgb_matrix m) {
    rgb8_to_host(rgba, 4, out, count, m);
}

void host_to_rgba8(const PIXEL_YC* in, uint8_t* rgba, int count, rgb_matrix m) {
    host_to_rgb8(in, rgba, 4, count, m);
}

PIXEL_YC rgb_to_host(const uint16_t* rgb, int max, rgb_matrix m) {
    PIXEL_YC p;
    // Any max but 255 selects the 16-bit mapping. With 255 the samples are cut to bytes, so 256
    // would wrap to 0.
    if (max == 255) {
        const uint8_t b[3] = {static_cast<uint8_t>(rgb[0]), static_cast<uint8_t>(rgb[1]),
                              static_cast<uint8_t>(rgb[2])};
        rgb8_to_host(b, 3, &p, 1, m);
    } else {
        rgb16_to_host(rgb, 3, &p, 1, m);
    }
    return p;
}

void host_to_rgb(const PIXEL_YC& p, int max, rgb_matrix m, uint16_t* rgb) {
    if (max == 255) {
        uint8_t b[3];
        host_to_rgb8(&p, b, 3, 1, m);
        for (int i = 0; i < 3; ++i) rgb[i] = b[i];
    } else {
        host_to_rgb16(&p, rgb, 3, 1, m);
    }
}

// A step other than 2 is taken as 1.
void grey8_to_host(const uint8_t* px, int step, PIXEL_YC* out, int count) {
    if (step == 2)
        grey8_rows<2>(px, out, count);
    else
        grey8_rows<1>(px, out, count);
}

void host_to_grey8(const PIXEL_YC* in, uint8_t* px, int step, int count) {
    if (step == 2)
        host_grey8_rows<2>(in, px, count);
    else
        host_grey8_rows<1>(in, px, count);
}

void grey16_to_host(const uint16_t* px, int step, PIXEL_YC* out, int count) {
    if (step == 2)
        grey16_rows<2>(px, out, count);
    else
        grey16_rows<1>(px, out, count);
}

void host_to_grey16(const PIXEL_YC* in, uint16_t* px, int step, int count) {
    if (step == 2)
        host_grey16_rows<2>(in, px, count);
    else
        host_grey16_rows<1>(in, px, count);
}

int16_t luma_to_host(int code, int bits) {
    const depth d(bits);
    // Multiplies because the difference can be negative, where a left shift is undefined before
    // C++20. At 10 bits, code 940 gives (940 - 64) * 4 = 3504.
    return static_cast<int16_t>((clampi(code, 0, d.max) - d.luma_offset) * (1 << d.shift));
}

int16_t chroma_to_host(int code, int bits) {
    const depth d(bits);
    return static_cast<int16_t>((clampi(code, 0, d.max) - d.chroma_offset) * (1 << d.shift));
}

int luma_from_host(int v, int bits) {
    const depth d(bits);
    // The right shift floors negative values too, so halves go up: at 10 bits -2 gives code 64 and
    // -3 gives 63. From 12 bits on, shift and half are both 0.
    return clampi(((v + d.half) >> d.shift) + d.luma_offset, 0, d.max);
}

int chroma_from_host(int v, int bits) {
    const depth d(bits);
    return clampi(((v + d.half) >> d.shift) + d.chroma_offset, 0, d.max);
}

void ycbcr_to_host(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int bits, PIXEL_YC* out,
                   int count) {
    active_rows().ycbcr_to_host(y, cb, cr, bits, out, count);
}

void host_to_ycbcr(const PIXEL_YC* in, int bits, uint8_t* y, uint8_t* cb, uint8_t* cr, int count) {
    active_rows().host_to_ycbcr(in, bits, y, cb, cr, count);
}

void wide_to_host(const uint16_t* px, wide_format f, PIXEL_YC* out, int16_t* chroma, int count,
                  rgb_matrix m) {
    active_rows().wide_to_host(px, f, out, chroma, count, m);
}

// Format, matrix and chroma must be those of the wide_to_host call on the same pixels.
void wide_from_host(uint16_t* px, wide_format f, const PIXEL_YC* filtered, const int16_t* chroma,
                    int count, rgb_matrix m) {
    active_rows().wide_from_host(px, f, filtered, chroma, count, m);
}

bool wide_changed_values(const uint16_t* rgba, wide_format f, int dcb, int dcr, rgb_matrix m,
                         float* rgb) {
    const bool half = f == wide_format::hf64;
    float c[4];
    for (int k = 0; k < 4; ++k)
        c[k] = half ? half_to_float(rgba[k]) : static_cast<float>(rgba[k]);
    // The matrix scale has to match the units of c: 1 for decoded half floats, 65535 for raw
    // codes.
    return changed_pixel(c, half, dcb, dcr, wide_matrix_of(m, half ? 1.0f : 65535.0f), rgb);
}

}  // namespace velmora_map
