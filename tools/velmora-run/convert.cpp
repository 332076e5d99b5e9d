/*
 * Moves pictures between their file layout and the host's YC rows, a row at a time, through the
 * velmora_map routine that fits the depth and channels. The YUV4MPEG2 functions touch only the
 * rows they are given, so disjoint ranges can run at once; the PNG functions go over the whole
 * picture. find_out_of_range only reads, and no function keeps state between calls.
 */
#include "tools/velmora-run/convert.h"

#include <vector>

namespace vrun {

// The three planes follow one another at full width and height, so one row number serves all of
// them. A negative r1 means the last row, while r1 = 0 gives an empty range.
void y4m_to_host(const y4m_header& h, const uint8_t* data, PIXEL_YC* frame, int stride, int r0,
                 int r1) {
    if (r1 < 0) r1 = h.height;
    const size_t plane = h.plane_bytes(), row = static_cast<size_t>(h.width) * h.bytes_per_sample();
    for (int r = r0; r < r1; ++r) {
        const uint8_t* y = data + r * row;
        velmora_map::ycbcr_to_host(y, y + plane, y + 2 * plane, h.bits,
                                   frame + static_cast<size_t>(r) * stride, h.width);
    }
}

void host_to_y4m(const y4m_header& h, const PIXEL_YC* frame, int stride, uint8_t* data, int r0,
                 int r1) {
    if (r1 < 0) r1 = h.height;
    const size_t plane = h.plane_bytes(), row = static_cast<size_t>(h.width) * h.bytes_per_sample();
    for (int r = r0; r < r1; ++r) {
        uint8_t* y = data + r * row;
        velmora_map::host_to_ycbcr(frame + static_cast<size_t>(r) * stride, h.bits, y, y + plane,
                                   y + 2 * plane, h.width);
    }
}

// A negative r1 has no special meaning here: the range is empty and the result false. fault is
// written only when true is returned.
bool find_out_of_range(const y4m_header& h, const uint8_t* data, int r0, int r1,
                       sample_fault& fault) {
    if (h.bits == 8 || h.bits == 16) return false;
    const unsigned max = (1u << h.bits) - 1;
    const size_t plane = h.plane_bytes(), row = static_cast<size_t>(h.width) * 2;
    for (int p = 0; p < 3; ++p)
        for (int r = r0; r < r1; ++r) {
            const uint8_t* s = data + p * plane + r * row;
            // High bytes only: a sample is too large exactly where its high
            // byte is above max's.
            unsigned any = 0;
            // For 9 to 15 bits max ends in eight set bits, so the high byte decides: at 10 bits
            // max is 1023, high byte 3, and 1024 has 4. The loop never leaves early; only a row
            // with a hit is searched again for the column.
            for (int x = 0; x < h.width; ++x) any |= s[2 * x + 1] > (max >> 8) ? 1u : 0u;
            if (!any) continue;
            for (int x = 0; x < h.width; ++x) {
                const unsigned v = s[2 * x] | s[2 * x + 1] << 8;
                if (v > max) {
                    fault = {p, x, r, static_cast<int>(v)};
                    return true;
                }
            }
        }
    return false;
}

namespace {

// 8-bit samples are held as uint16; the rows take bytes.
void narrow(const uint16_t* s, size_t n, std::vector<uint8_t>& out) {
    out.resize(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(s[i]);
}

}  // namespace

void png_to_host(const png_picture& pic, rgb_matrix m, PIXEL_YC* frame, int stride) {
    const size_t n = static_cast<size_t>(pic.width) * pic.channels;
    std::vector<uint8_t> bytes;
    for (int r = 0; r < pic.height; ++r) {
        PIXEL_YC* row = frame + static_cast<size_t>(r) * stride;
        const uint16_t* s = pic.samples.data() + r * n;
        if (pic.bits == 16) {
            if (pic.colour())
                velmora_map::rgb16_to_host(s, pic.channels, row, pic.width, m);
            else
                velmora_map::grey16_to_host(s, pic.channels, row, pic.width);
        } else {
            narrow(s, n, bytes);
            if (pic.colour())
                velmora_map::rgb8_to_host(bytes.data(), pic.channels, row, pic.width, m);
            else
                velmora_map::grey8_to_host(bytes.data(), pic.channels, row, pic.width);
        }
    }
}

// pic must come with its size, depth, channels and samples set: they choose the mapping, and only
// the samples are rewritten.
void host_to_png(const PIXEL_YC* frame, int stride, rgb_matrix m, png_picture& pic) {
    const size_t n = static_cast<size_t>(pic.width) * pic.channels;
    std::vector<uint8_t> bytes;
    for (int r = 0; r < pic.height; ++r) {
        const PIXEL_YC* row = frame + static_cast<size_t>(r) * stride;
        uint16_t* s = pic.samples.data() + r * n;
        if (pic.bits == 16) {
            if (pic.colour())
                velmora_map::host_to_rgb16(row, s, pic.channels, pic.width, m);
            else
                velmora_map::host_to_grey16(row, s, pic.channels, pic.width);
        } else {
            narrow(s, n, bytes);  // alpha stays as it is
            if (pic.colour())
                velmora_map::host_to_rgb8(row, bytes.data(), pic.channels, pic.width, m);
            else
                velmora_map::host_to_grey8(row, bytes.data(), pic.channels, pic.width);
            // Writes back all n samples, alpha included, which is why the buffer was filled from
            // this row beforehand; otherwise alpha would come from stale buffer contents.
            for (size_t i = 0; i < n; ++i) s[i] = bytes[i];
        }
    }
}

}  // namespace vrun
