#include "tools/velmora-run/convert.h"

namespace vrun {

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

void png_to_host(const png_picture& pic, rgb_matrix m, PIXEL_YC* frame, int stride) {
    const int max = pic.max_value();
    for (int r = 0; r < pic.height; ++r) {
        PIXEL_YC* row = frame + static_cast<size_t>(r) * stride;
        const uint16_t* s = pic.samples.data() + static_cast<size_t>(r) * pic.width * pic.channels;
        for (int x = 0; x < pic.width; ++x, s += pic.channels) {
            if (pic.colour()) {
                row[x] = rgb_to_host(s, max, m);
            } else if (pic.bits == 16) {
                velmora_map::grey16_to_host(s, 1, row + x, 1);
            } else {
                const uint8_t g = static_cast<uint8_t>(s[0]);
                velmora_map::grey8_to_host(&g, 1, row + x, 1);
            }
        }
    }
}

void host_to_png(const PIXEL_YC* frame, int stride, rgb_matrix m, png_picture& pic) {
    const int max = pic.max_value();
    for (int r = 0; r < pic.height; ++r) {
        const PIXEL_YC* row = frame + static_cast<size_t>(r) * stride;
        uint16_t* s = pic.samples.data() + static_cast<size_t>(r) * pic.width * pic.channels;
        for (int x = 0; x < pic.width; ++x, s += pic.channels) {
            if (pic.colour()) {
                host_to_rgb(row[x], max, m, s);
            } else if (pic.bits == 16) {
                velmora_map::host_to_grey16(row + x, s, 1, 1);
            } else {
                uint8_t g;
                velmora_map::host_to_grey8(row + x, &g, 1, 1);
                s[0] = g;
            }
        }
    }
}

}  // namespace vrun
