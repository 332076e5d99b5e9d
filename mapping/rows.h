// The mapping's row loops, compiled once for each instruction set the
// library offers (host_mapping.cpp: the target's baseline; x86/: AVX2). The
// portable build is the definition; the others are the same source. Each
// includer gets its own copy (internal linkage), so no variant's code can
// stand in for another's at link time.
#pragma once

#include <cstddef>
#include <cstring>

#include "mapping/host_mapping.h"
#include "mapping/row_kernels.h"
#include "mapping/wide_rows.h"

namespace velmora_map {

namespace {

// The matrices' weights as exact integers: K = weight / sum.
struct weights {
    int r, g, b, sum;
};

weights of(rgb_matrix m) {
    return m == rgb_matrix::bt709 ? weights{2126, 7152, 722, 10000} : weights{299, 587, 114, 1000};
}

// One output sample of RGB -> host: round(num · L / den) + offset, with L =
// wr·R + wg·G + wb·B an exact integer and num a power of two, rounded half
// up: floor((2·num·L + den) / (2·den)).
//
// A float estimate of the quotient is within one of the result; the exact
// remainder, taken in wrapping 32-bit arithmetic (its true value is small),
// then moves it onto the result. So the rows give the exact rational
// rounding, which for 8-bit codes is what the double-precision formula
// gives: the exact value is never a half, and never within 1e-6 of one.
struct channel {
    int wr, wg, wb;
    float ratio;     // num / den
    int shift;       // 2·num = 2^shift
    uint32_t den;    // den
    int32_t den2;    // 2·den
    int32_t offset;  // added after rounding
};

channel make_channel(int wr, int wg, int wb, int num_log2, int64_t den, int32_t offset) {
    return channel{
        wr,
        wg,
        wb,
        static_cast<float>(static_cast<double>(int64_t{1} << num_log2) / static_cast<double>(den)),
        num_log2 + 1,
        static_cast<uint32_t>(den),
        static_cast<int32_t>(2 * den),
        offset};
}

struct forward {
    channel y, cb, cr;
};

// 8 bits: y = 4096·L / (255·sum), cb = 2048·Mb / (255·(sum − Kb)), and cr
// likewise; 16 bits: y = L / sum − 32768, cb = Mb / (2·(sum − Kb)).
forward forward_of(rgb_matrix m, bool wide) {
    const weights k = of(m);
    const int64_t code_max = wide ? 1 : 255;  // the 16-bit mapping's 65535 cancels
    const int y_num = wide ? 0 : 12, c_num = wide ? 0 : 11;
    const int64_t y_den = code_max * k.sum;
    const int64_t cb_den = wide ? 2 * (k.sum - k.b) : code_max * (k.sum - k.b);
    const int64_t cr_den = wide ? 2 * (k.sum - k.r) : code_max * (k.sum - k.r);
    return forward{make_channel(k.r, k.g, k.b, y_num, y_den, wide ? -32768 : 0),
                   make_channel(-k.r, -k.g, k.sum - k.b, c_num, cb_den, 0),
                   make_channel(k.sum - k.r, -k.g, -k.b, c_num, cr_den, 0)};
}

inline int32_t clamp16(int32_t v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

inline int16_t eval(const channel& c, int32_t r, int32_t g, int32_t b) {
    const int32_t l = c.wr * r + c.wg * g + c.wb * b;
    // The estimate, floored by truncation once it is positive.
    const float est = static_cast<float>(l) * c.ratio + 0.5f + 65536.0f;
    int32_t q = static_cast<int32_t>(est) - 65536;
    const uint32_t rem = (static_cast<uint32_t>(l) << c.shift) + c.den -
                         static_cast<uint32_t>(c.den2) * static_cast<uint32_t>(q);
    const auto rr = static_cast<int32_t>(rem);
    q += (rr >= c.den2) - (rr < 0);
    return static_cast<int16_t>(clamp16(q + c.offset));
}

// Rows go in blocks of a fixed size through arrays of one sample each, so
// every loop has a trip count the compiler knows and vectorises.
constexpr int block = 64;

template <typename Sample, int Step>
void rgb_rows(const Sample* px, PIXEL_YC* out, int count, const forward& f) {
    const forward k = f;  // locals, so the compiler knows nothing aliases them
    for (int i0 = 0; i0 < count; i0 += block) {
        const int n = count - i0 < block ? count - i0 : block;
        const Sample* p = px + static_cast<ptrdiff_t>(i0) * Step;
        int32_t r[block] = {}, g[block] = {}, b[block] = {};
        if (n == block) {
            for (int j = 0; j < block; ++j)
                r[j] = p[j * Step], g[j] = p[j * Step + 1], b[j] = p[j * Step + 2];
        } else {
            for (int j = 0; j < n; ++j)
                r[j] = p[j * Step], g[j] = p[j * Step + 1], b[j] = p[j * Step + 2];
        }
        int16_t y[block], cb[block], cr[block];
        for (int j = 0; j < block; ++j) y[j] = eval(k.y, r[j], g[j], b[j]);
        for (int j = 0; j < block; ++j) cb[j] = eval(k.cb, r[j], g[j], b[j]);
        for (int j = 0; j < block; ++j) cr[j] = eval(k.cr, r[j], g[j], b[j]);
        PIXEL_YC* o = out + i0;
        if (n == block) {
            for (int j = 0; j < block; ++j) o[j].y = y[j], o[j].cb = cb[j], o[j].cr = cr[j];
        } else {
            for (int j = 0; j < n; ++j) o[j].y = y[j], o[j].cb = cb[j], o[j].cr = cr[j];
        }
    }
}

template <typename Sample>
void rgb_to_host_step(const Sample* px, int step, PIXEL_YC* out, int count, rgb_matrix m) {
    const forward f = forward_of(m, sizeof(Sample) == 2);
    if (step == 4)
        rgb_rows<Sample, 4>(px, out, count, f);
    else
        rgb_rows<Sample, 3>(px, out, count, f);
}

// Host -> RGB in single precision: code = y·a + cr·rc (and so on) + offset
// + 1/2, clamped, then truncated. On the host samples the forward mapping
// makes, every code is the double-precision inverse's (the values lie within
// 0.15 of a code); on other samples, such as filtered chroma, a code whose
// exact value is within about 1e-4 of a half may come out one above or
// below the double-precision result.
struct inverse {
    float a, rc, gb, gr, bc, offset, hi;
};

inverse inverse_of(rgb_matrix m, bool wide) {
    const weights w = of(m);
    const double kr = double(w.r) / w.sum, kg = double(w.g) / w.sum, kb = double(w.b) / w.sum;
    const double a = wide ? 1.0 : 255.0 / 4096.0;
    const double max = wide ? 65535.0 : 255.0;
    return inverse{static_cast<float>(a),
                   static_cast<float>(a * 2 * (1 - kr)),
                   static_cast<float>(a * 2 * kb * (1 - kb) / kg),
                   static_cast<float>(a * 2 * kr * (1 - kr) / kg),
                   static_cast<float>(a * 2 * (1 - kb)),
                   static_cast<float>((wide ? 32768.0 : 0.0) + 0.5),
                   static_cast<float>(max + 0.5)};
}

template <typename Sample>
inline Sample to_code(float v, float hi) {
    v = v < 0.0f ? 0.0f : v;
    v = v > hi ? hi : v;
    return static_cast<Sample>(static_cast<int32_t>(v));
}

template <typename Sample, int Step>
void host_rows(const PIXEL_YC* in, Sample* px, int count, const inverse& f) {
    const inverse k = f;
    for (int i0 = 0; i0 < count; i0 += block) {
        const int n = count - i0 < block ? count - i0 : block;
        const PIXEL_YC* s = in + i0;
        float y[block] = {}, cb[block] = {}, cr[block] = {};
        if (n == block) {
            for (int j = 0; j < block; ++j) y[j] = s[j].y, cb[j] = s[j].cb, cr[j] = s[j].cr;
        } else {
            for (int j = 0; j < n; ++j) y[j] = s[j].y, cb[j] = s[j].cb, cr[j] = s[j].cr;
        }
        Sample r[block], g[block], b[block];
        for (int j = 0; j < block; ++j) {
            const float l = y[j] * k.a + k.offset;
            r[j] = to_code<Sample>(l + cr[j] * k.rc, k.hi);
            g[j] = to_code<Sample>(l - cb[j] * k.gb - cr[j] * k.gr, k.hi);
            b[j] = to_code<Sample>(l + cb[j] * k.bc, k.hi);
        }
        Sample* p = px + static_cast<ptrdiff_t>(i0) * Step;
        if (n == block) {
            for (int j = 0; j < block; ++j)
                p[j * Step] = r[j], p[j * Step + 1] = g[j], p[j * Step + 2] = b[j];
        } else {
            for (int j = 0; j < n; ++j)
                p[j * Step] = r[j], p[j * Step + 1] = g[j], p[j * Step + 2] = b[j];
        }
    }
}

template <typename Sample>
void host_to_rgb_step(const PIXEL_YC* in, Sample* px, int step, int count, rgb_matrix m) {
    const inverse f = inverse_of(m, sizeof(Sample) == 2);
    if (step == 4)
        host_rows<Sample, 4>(in, px, count, f);
    else
        host_rows<Sample, 3>(in, px, count, f);
}

// Grey: 8 bits through the same exact rounding as RGB (y = 4096·G / 255),
// back as floor((255·y + 2048) / 4096), which is exact; 16 bits by offset.
template <int Step>
void grey8_rows(const uint8_t* px, PIXEL_YC* out, int count) {
    const channel c = make_channel(1, 0, 0, 12, 255, 0);
    for (int i = 0; i < count; ++i) out[i] = PIXEL_YC{eval(c, px[i * Step], 0, 0), 0, 0};
}

template <int Step>
void host_grey8_rows(const PIXEL_YC* in, uint8_t* px, int count) {
    for (int i = 0; i < count; ++i) {
        const int32_t v = (in[i].y * 255 + 2048) >> 12;
        px[i * Step] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

template <int Step>
void grey16_rows(const uint16_t* px, PIXEL_YC* out, int count) {
    for (int i = 0; i < count; ++i)
        out[i] = PIXEL_YC{static_cast<int16_t>(px[i * Step] - 32768), 0, 0};
}

template <int Step>
void host_grey16_rows(const PIXEL_YC* in, uint16_t* px, int count) {
    for (int i = 0; i < count; ++i) px[i * Step] = static_cast<uint16_t>(in[i].y + 32768);
}

// YCbCr depths.
int shift_of(int bits) { return bits <= 12 ? 12 - bits : 0; }
int luma_offset(int bits) { return bits <= 12 ? 16 << (bits - 8) : 1 << (bits - 1); }
int chroma_offset(int bits) { return 1 << (bits - 1); }

struct depth {
    int32_t shift, half, max, luma_offset, chroma_offset;
    explicit depth(int bits)
        : shift(shift_of(bits)), half(shift_of(bits) ? 1 << (shift_of(bits) - 1) : 0),
          max((1 << bits) - 1), luma_offset(velmora_map::luma_offset(bits)),
          chroma_offset(velmora_map::chroma_offset(bits)) {}
};

inline int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

template <int Bytes>
inline int32_t load(const uint8_t* plane, int i) {
    if (Bytes == 1) return plane[i];
    uint16_t v;
    std::memcpy(&v, plane + 2 * i, 2);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = static_cast<uint16_t>(v << 8 | v >> 8);
#endif
    return v;
}

template <int Bytes>
inline void store(uint8_t* plane, int i, int32_t v) {
    if (Bytes == 1) {
        plane[i] = static_cast<uint8_t>(v);
    } else {
        auto s = static_cast<uint16_t>(v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        s = static_cast<uint16_t>(s << 8 | s >> 8);
#endif
        std::memcpy(plane + 2 * i, &s, 2);
    }
}

template <int Bytes>
void ycbcr_rows(const uint8_t* yp, const uint8_t* cbp, const uint8_t* crp, const depth& d,
                PIXEL_YC* out, int count) {
    const depth k = d;
    auto in = [&](int32_t v, int32_t offset) {
        if (Bytes == 2) v = v > k.max ? k.max : v;
        return static_cast<int16_t>((v - offset) * (1 << k.shift));
    };
    for (int i = 0; i < count; ++i) {
        out[i].y = in(load<Bytes>(yp, i), k.luma_offset);
        out[i].cb = in(load<Bytes>(cbp, i), k.chroma_offset);
        out[i].cr = in(load<Bytes>(crp, i), k.chroma_offset);
    }
}

template <int Bytes>
void host_ycbcr_rows(const PIXEL_YC* in, const depth& d, uint8_t* yp, uint8_t* cbp, uint8_t* crp,
                     int count) {
    const depth k = d;
    auto out = [&](int32_t v, int32_t offset) {
        return clampi(((v + k.half) >> k.shift) + offset, 0, k.max);
    };
    for (int i = 0; i < count; ++i) {
        store<Bytes>(yp, i, out(in[i].y, k.luma_offset));
        store<Bytes>(cbp, i, out(in[i].cb, k.chroma_offset));
        store<Bytes>(crp, i, out(in[i].cr, k.chroma_offset));
    }
}

void rgb8_rows_impl(const uint8_t* px, int step, PIXEL_YC* out, int count, rgb_matrix m) {
    rgb_to_host_step(px, step, out, count, m);
}
void host_rgb8_rows_impl(const PIXEL_YC* in, uint8_t* px, int step, int count, rgb_matrix m) {
    host_to_rgb_step(in, px, step, count, m);
}
void rgb16_rows_impl(const uint16_t* px, int step, PIXEL_YC* out, int count, rgb_matrix m) {
    rgb_to_host_step(px, step, out, count, m);
}
void host_rgb16_rows_impl(const PIXEL_YC* in, uint16_t* px, int step, int count, rgb_matrix m) {
    host_to_rgb_step(in, px, step, count, m);
}
void ycbcr_rows_impl(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int bits,
                     PIXEL_YC* out, int count) {
    const depth d(bits);
    if (bits > 8)
        ycbcr_rows<2>(y, cb, cr, d, out, count);
    else
        ycbcr_rows<1>(y, cb, cr, d, out, count);
}
void host_ycbcr_rows_impl(const PIXEL_YC* in, int bits, uint8_t* y, uint8_t* cb, uint8_t* cr,
                          int count) {
    const depth d(bits);
    if (bits > 8)
        host_ycbcr_rows<2>(in, d, y, cb, cr, count);
    else
        host_ycbcr_rows<1>(in, d, y, cb, cr, count);
}

void wide_rows_impl(const uint16_t* px, wide_format f, PIXEL_YC* out, int16_t* chroma, int count,
                    rgb_matrix m) {
    wide_rows<portable_halves>(px, f, out, chroma, count, m);
}
void wide_back_rows_impl(uint16_t* px, wide_format f, const PIXEL_YC* filtered,
                         const int16_t* chroma, int count, rgb_matrix m) {
    wide_back_rows<portable_halves>(px, f, filtered, chroma, count, m);
}

row_kernels this_build(const char* name) {
    return row_kernels{name,
                       rgb8_rows_impl,
                       host_rgb8_rows_impl,
                       rgb16_rows_impl,
                       host_rgb16_rows_impl,
                       ycbcr_rows_impl,
                       host_ycbcr_rows_impl,
                       wide_rows_impl,
                       wide_back_rows_impl};
}

}  // namespace

}  // namespace velmora_map
