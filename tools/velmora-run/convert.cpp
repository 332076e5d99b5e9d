#include "tools/velmora-run/convert.h"

#include <cmath>

namespace vrun {

namespace {

int shift_of(int bits) { return bits <= 12 ? 12 - bits : 0; }
int luma_offset(int bits) { return bits <= 12 ? 16 << (bits - 8) : 1 << (bits - 1); }
int chroma_offset(int bits) { return 1 << (bits - 1); }

int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// v / 2^s rounded to nearest (halves up), for any sign.
int unshift(int v, int s) { return s == 0 ? v : (v + (1 << (s - 1))) >> s; }

int16_t to_host(int code, int bits, int offset) {
    code = clampi(code, 0, (1 << bits) - 1);
    return static_cast<int16_t>((code - offset) * (1 << shift_of(bits)));
}

int from_host(int v, int bits, int offset) {
    return clampi(unshift(v, shift_of(bits)) + offset, 0, (1 << bits) - 1);
}

int16_t round_host(double v) {
    const double r = std::floor(v + 0.5);
    return static_cast<int16_t>(r < -32768 ? -32768 : r > 32767 ? 32767 : r);
}

uint16_t round_code(double v, int max) {
    const double r = std::floor(v * max + 0.5);
    return static_cast<uint16_t>(r < 0 ? 0 : r > max ? max : r);
}

}  // namespace

int16_t luma_to_host(int code, int bits) { return to_host(code, bits, luma_offset(bits)); }
int16_t chroma_to_host(int code, int bits) { return to_host(code, bits, chroma_offset(bits)); }
int luma_from_host(int v, int bits) { return from_host(v, bits, luma_offset(bits)); }
int chroma_from_host(int v, int bits) { return from_host(v, bits, chroma_offset(bits)); }

namespace {

// The per-frame loops, one instance per sample size, with the depth's
// constants hoisted: these run on every pixel of every frame.
struct depth_constants {
    int scale, shift, half, max, luma_offset, chroma_offset;
    explicit depth_constants(int bits)
        : scale(1 << shift_of(bits)), shift(shift_of(bits)),
          half(shift_of(bits) ? 1 << (shift_of(bits) - 1) : 0), max((1 << bits) - 1),
          luma_offset(vrun::luma_offset(bits)), chroma_offset(vrun::chroma_offset(bits)) {}
};

template <int Bytes>
int load(const uint8_t* plane, size_t i) {
    if (Bytes == 1) return plane[i];
    return plane[2 * i] | plane[2 * i + 1] << 8;
}

template <int Bytes>
void store(uint8_t* plane, size_t i, int v) {
    if (Bytes == 1) {
        plane[i] = static_cast<uint8_t>(v);
    } else {
        plane[2 * i] = static_cast<uint8_t>(v);
        plane[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
}

template <int Bytes>
void planes_to_host(const y4m_header& h, const uint8_t* data, PIXEL_YC* frame, int stride, int r0,
                    int r1) {
    const depth_constants k(h.bits);
    const uint8_t* yp = data;
    const uint8_t* cbp = data + h.plane_bytes();
    const uint8_t* crp = data + 2 * h.plane_bytes();
    auto in = [&](const uint8_t* plane, size_t i, int offset) {
        int v = load<Bytes>(plane, i);
        if (Bytes == 2 && v > k.max) v = k.max;
        return static_cast<int16_t>((v - offset) * k.scale);
    };
    for (int r = r0; r < r1; ++r) {
        PIXEL_YC* row = frame + static_cast<size_t>(r) * stride;
        const size_t base = static_cast<size_t>(r) * h.width;
        for (int x = 0; x < h.width; ++x) {
            const size_t i = base + x;
            row[x].y = in(yp, i, k.luma_offset);
            row[x].cb = in(cbp, i, k.chroma_offset);
            row[x].cr = in(crp, i, k.chroma_offset);
        }
    }
}

template <int Bytes>
void host_to_planes(const y4m_header& h, const PIXEL_YC* frame, int stride, uint8_t* data, int r0,
                    int r1) {
    const depth_constants k(h.bits);
    uint8_t* yp = data;
    uint8_t* cbp = data + h.plane_bytes();
    uint8_t* crp = data + 2 * h.plane_bytes();
    auto out = [&](int v, int offset) {
        v = ((v + k.half) >> k.shift) + offset;
        return v < 0 ? 0 : v > k.max ? k.max : v;
    };
    for (int r = r0; r < r1; ++r) {
        const PIXEL_YC* row = frame + static_cast<size_t>(r) * stride;
        const size_t base = static_cast<size_t>(r) * h.width;
        for (int x = 0; x < h.width; ++x) store<Bytes>(yp, base + x, out(row[x].y, k.luma_offset));
        for (int x = 0; x < h.width; ++x)
            store<Bytes>(cbp, base + x, out(row[x].cb, k.chroma_offset));
        for (int x = 0; x < h.width; ++x)
            store<Bytes>(crp, base + x, out(row[x].cr, k.chroma_offset));
    }
}

}  // namespace

void y4m_to_host(const y4m_header& h, const uint8_t* data, PIXEL_YC* frame, int stride, int r0,
                 int r1) {
    if (r1 < 0) r1 = h.height;
    if (h.bytes_per_sample() == 1)
        planes_to_host<1>(h, data, frame, stride, r0, r1);
    else
        planes_to_host<2>(h, data, frame, stride, r0, r1);
}

void host_to_y4m(const y4m_header& h, const PIXEL_YC* frame, int stride, uint8_t* data, int r0,
                 int r1) {
    if (r1 < 0) r1 = h.height;
    if (h.bytes_per_sample() == 1)
        host_to_planes<1>(h, frame, stride, data, r0, r1);
    else
        host_to_planes<2>(h, frame, stride, data, r0, r1);
}

void png_to_host(const png_picture& pic, rgb_matrix m, PIXEL_YC* frame, int stride) {
    const int max = pic.max_value();
    for (int r = 0; r < pic.height; ++r) {
        PIXEL_YC* row = frame + static_cast<size_t>(r) * stride;
        const uint16_t* s = pic.samples.data() + static_cast<size_t>(r) * pic.width * pic.channels;
        for (int x = 0; x < pic.width; ++x, s += pic.channels) {
            if (pic.colour()) {
                row[x] = rgb_to_host(s, max, m);
            } else {
                const int16_t y = pic.bits == 16 ? static_cast<int16_t>(s[0] - 32768)
                                                 : round_host(s[0] * 4096.0 / 255.0);
                row[x] = PIXEL_YC{y, 0, 0};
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
            if (pic.colour())
                host_to_rgb(row[x], max, m, s);
            else
                s[0] = pic.bits == 16 ? static_cast<uint16_t>(row[x].y + 32768)
                                      : round_code(row[x].y / 4096.0, 255);
        }
    }
}

}  // namespace vrun
