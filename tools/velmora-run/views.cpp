/*
 * Turns a filtered picture, in place, into a view that compares it with the original. Both
 * make_view overloads choose by the view kind and leave the picture untouched for a plain result.
 * One works on interleaved 16-bit samples through the two png helpers, the other on consecutive
 * planes through the plane accessor. Both take the split position, the dash pattern and the colour
 * arithmetic from the same shared functions.
 */
#include "tools/velmora-run/views.h"

#include <cmath>
#include <cstring>

#include "mapping/views.h"

namespace vrun {

using namespace velmora_map;

namespace {

// Rounds half up, then clamps to 0 … max: 0.5 at max 255 gives floor(127.5 + 0.5) = 128.
uint16_t to_code(double v, int max) {
    const double c = std::floor(v * max + 0.5);
    return static_cast<uint16_t>(c < 0 ? 0 : c > max ? max : c);
}

void png_difference(int gain, const png_picture& original, png_picture& shown, rgb_matrix m) {
    const int max = shown.max_value(), ch = shown.channels;
    const size_t pixels = static_cast<size_t>(shown.width) * shown.height;
    for (size_t i = 0; i < pixels; ++i) {
        uint16_t* s = shown.samples.data() + i * ch;
        if (shown.colour()) {
            // s is passed both as the filtered input and as the output, so the view needs no
            // second buffer.
            difference_rgb_codes(original.samples.data() + i * ch, s, max, gain, m, s);
        } else {
            s[0] = to_code(difference_luma, max);
        }
        if (shown.has_alpha()) s[ch - 1] = static_cast<uint16_t>(max);
    }
}

void png_split(int tenths, const png_picture& original, png_picture& shown) {
    const int w = shown.width, ch = shown.channels, max = shown.max_value();
    const int b = split_column(tenths, w), line = split_line_column(tenths, w);
    for (int r = 0; r < shown.height; ++r) {
        const size_t row = static_cast<size_t>(r) * w * ch;
        // row counts samples while memcpy takes bytes, hence the sizeof. Columns from b on keep
        // the filtered result.
        std::memcpy(shown.samples.data() + row, original.samples.data() + row,
                    sizeof(uint16_t) * static_cast<size_t>(b) * ch);
        uint16_t* s = shown.samples.data() + row + static_cast<size_t>(line) * ch;
        const uint16_t v = split_line_white(r) ? static_cast<uint16_t>(max) : 0;
        for (int c = 0; c < ch; ++c) s[c] = v;
        // The loop above also wrote v into alpha, so a black dash would be transparent without
        // this.
        if (shown.has_alpha()) s[ch - 1] = static_cast<uint16_t>(max);
    }
}

// One plane of a YUV4MPEG2 frame: 8-bit samples, or 16-bit little-endian.
struct plane {
    // Points into a frame buffer owned by the caller. The index i counts samples, so a wide sample
    // starts at byte 2 * i.
    uint8_t* p;
    bool wide;
    // The shift binds tighter than the or: bytes 0x34 0x12 give 0x1234.
    int get(size_t i) const { return wide ? p[2 * i] | p[2 * i + 1] << 8 : p[i]; }
    void set(size_t i, int v) const {
        if (wide) {
            p[2 * i] = static_cast<uint8_t>(v);
            p[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        } else {
            p[i] = static_cast<uint8_t>(v);
        }
    }
};

}  // namespace

void make_view(const view_settings& v, const png_picture& original, png_picture& shown,
               rgb_matrix m) {
    if (v.kind == view_kind::difference)
        png_difference(v.gain, original, shown, m);
    else if (v.kind == view_kind::split)
        png_split(v.split_tenths, original, shown);
}

void make_view(const view_settings& v, const y4m_header& h, const uint8_t* original,
               uint8_t* shown) {
    if (v.kind == view_kind::result) return;
    const size_t pixels = static_cast<size_t>(h.width) * h.height, bytes = h.plane_bytes();
    const bool wide = h.bits > 8;
    auto at = [&](const uint8_t* base, int k) {
        // The const_cast lets one type serve both frames; planes taken from original are only
        // read, through get.
        return plane{const_cast<uint8_t*>(base) + k * bytes, wide};
    };
    const plane y = at(shown, 0), cb = at(shown, 1), cr = at(shown, 2);
    const plane cb0 = at(original, 1), cr0 = at(original, 2);
    // The grey between black and white, and the line's white and black,
    // of the stream's range: 16 … 235 (at 8 bits) limited, 0 … 2^b − 1 full.
    const bool full = y4m_full_range(h);
    // At 10 bits unit is 4, so limited black and white are 64 and 940, and mid is 512.
    const int unit = 1 << (h.bits - 8), mid = 1 << (h.bits - 1);
    const int black = full ? 0 : 16 * unit, white = full ? (1 << h.bits) - 1 : 235 * unit;
    if (v.kind == view_kind::difference) {
        const int luma = full ? (black + white + 1) / 2 : difference_luma_code(h.bits);
        for (size_t i = 0; i < pixels; ++i) {
            const int dcb = cb.get(i) - cb0.get(i), dcr = cr.get(i) - cr0.get(i);
            int b = mid, r = mid;
            // Where neither chroma sample changed, both stay at exactly mid and the gain plays no
            // part.
            if (dcb != 0 || dcr != 0) difference_codes(dcb, dcr, v.gain, h.bits, b, r);
            y.set(i, luma);
            cb.set(i, b);
            cr.set(i, r);
        }
        if (h.alpha) std::memset(shown + 3 * bytes, 0xff, bytes);
        return;
    }
    const int w = h.width;
    const int split = split_column(v.split_tenths, w), line = split_line_column(v.split_tenths, w);
    const size_t row_bytes = static_cast<size_t>(w) * h.bytes_per_sample();
    for (int p = 0; p < h.planes(); ++p)
        for (int r = 0; r < h.height; ++r)
            std::memcpy(shown + p * bytes + r * row_bytes, original + p * bytes + r * row_bytes,
                        static_cast<size_t>(split) * h.bytes_per_sample());
    // Drawn after the copy, so the line wins wherever the two overlap.
    for (int r = 0; r < h.height; ++r) {
        const size_t i = static_cast<size_t>(r) * w + line;
        y.set(i, split_line_white(r) ? white : black);
        cb.set(i, mid);
        cr.set(i, mid);
        // Here the sample index serves as a byte offset, which holds because colour_space in
        // y4m.cpp accepts alpha only at 8 bits.
        if (h.alpha) shown[3 * bytes + i] = 0xff;
    }
}

}  // namespace vrun
