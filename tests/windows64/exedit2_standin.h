// A stand-in of the 64-bit editor (ExEdit2) for velmora.auf2: it reads the
// plug-in table and the items by raw byte offset (never through the module's
// own declarations, so a slip there cannot hide), writes the item values the
// way the host does, and calls func_proc_video with a video-processing
// struct and an object of its own, whose image services it implements.
// Portable: the native tests link the front-end, the Wine tests load the DLL.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/reconstruct_reference.h"
#include "tests/support/reference.h"

// The plug-in's view of the two types the host passes by pointer, named (and
// nothing more) so that calls through the table and the image services have
// the types both sides agree on; their layout is written out by offset below.
struct FILTER_PROC_VIDEO;
struct PIXEL_RGBA;
struct ID3D11Texture2D;

namespace standin2 {

// ---- raw reads -------------------------------------------------------------

template <class T>
T read(const void* base, int offset) {
    T v;
    std::memcpy(&v, static_cast<const uint8_t*>(base) + offset, sizeof v);
    return v;
}
inline const void* pointer(const void* base, int offset) { return read<const void*>(base, offset); }

// A NUL-terminated UTF-16 string, or "(null)" for a null pointer.
inline std::u16string text(const void* p) {
    if (!p) return u"(null)";
    std::u16string s;
    for (const uint8_t* q = static_cast<const uint8_t*>(p);; q += 2) {
        const char16_t c = read<char16_t>(q, 0);
        if (!c) return s;
        s += c;
    }
}

inline std::string narrow(const std::u16string& s) {  // for messages
    std::string out;
    for (char16_t c : s) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

// Offsets in the table, the items and the video-processing struct.
enum : int {
    table_flag = 0,
    table_name = 8,
    table_label = 16,
    table_information = 24,
    table_items = 32,
    table_proc_video = 40,
    table_proc_audio = 48,
    table_create = 56,
    table_destroy = 64,
    item_type = 0,
    item_name = 8,
    item_value = 16,  // double for a track, int32 for a select
    track_minimum = 24,
    track_maximum = 32,
    track_step = 40,
    select_list = 24,
    entry_size = 16,
    entry_value = 8,
    video_scene = 0,
    video_object = 8,
    video_get_image = 16,
    video_set_image = 24,
    video_create_resource = 144,
    video_resource_texture = 152,
    video_copy_resource = 160,
    video_resource_size = 240,
    video_get_resource = 248,
    video_set_resource = 256,
    video_size = 304,
    object_width = 32,
    object_height = 36,
    object_flag = 72,
    object_size = 104,
};

struct select_entry {
    std::u16string name;
    int32_t value;
};

// The items as the host sees them.
inline std::vector<void*> items_of(const void* table) {
    std::vector<void*> items;
    const void* list = pointer(table, table_items);
    for (int i = 0; list && pointer(list, 8 * i); ++i)
        items.push_back(const_cast<void*>(pointer(list, 8 * i)));
    return items;
}

inline std::vector<select_entry> entries_of(const void* item) {
    std::vector<select_entry> e;
    const uint8_t* list = static_cast<const uint8_t*>(pointer(item, select_list));
    for (; pointer(list, 0); list += entry_size)
        e.push_back({text(pointer(list, 0)), read<int32_t>(list, entry_value)});
    return e;
}

// ---- the model -------------------------------------------------------------

// The full-range RGB mapping, straight from its formulas in double precision.
struct matrix_k {
    double kr, kb;
};
inline matrix_k k_of(int matrix_value) {  // the select's value; unknown: BT.709
    return matrix_value == 1 ? matrix_k{0.299, 0.114} : matrix_k{0.2126, 0.0722};
}

inline int16_t host_code(double v) {
    const double r = std::floor(v + 0.5);
    return static_cast<int16_t>(r < -32768 ? -32768 : r > 32767 ? 32767 : r);
}
inline uint8_t rgb_code(double v) {
    const double r = std::floor(v * 255 + 0.5);
    return static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
}

inline ref::pixel to_host(const uint8_t* rgba, matrix_k k) {
    const double r = rgba[0] / 255.0, g = rgba[1] / 255.0, b = rgba[2] / 255.0;
    const double y = k.kr * r + (1 - k.kr - k.kb) * g + k.kb * b;
    return {host_code(4096 * y), host_code(4096 * (b - y) / (2 * (1 - k.kb))),
            host_code(4096 * (r - y) / (2 * (1 - k.kr)))};
}
// The inverse, unrounded: each code's exact value, clamped to 0 … 255.
inline void to_rgb_exact(const ref::pixel& p, matrix_k k, double* rgb) {
    const double y = p.y / 4096.0;
    const double r = y + p.cr / 4096.0 * 2 * (1 - k.kr);
    const double b = y + p.cb / 4096.0 * 2 * (1 - k.kb);
    const double g = (y - k.kr * r - k.kb * b) / (1 - k.kr - k.kb);
    const double v[3] = {r, g, b};
    for (int c = 0; c < 3; ++c) rgb[c] = v[c] * 255 < 0 ? 0 : v[c] * 255 > 255 ? 255 : v[c] * 255;
}

// The back conversion is single precision: a code whose exact value lies
// within this of a half may come out on either side of it.
constexpr double tie_margin = 1.0 / 1024;

// Item values as the host would write them.
struct settings {
    double track = 2.0;
    int32_t sampling = 0;
    int32_t matrix = 0;
    int32_t view = 0;  // 0 result, 1 difference, 2 split; others: result
    double gain = 8;
    double split = 50;
    int32_t siting = 0;  // 0 centred, 1 left, 2 top-left; others: centred
    int32_t reconstruct = 0;  // 0 replicate, 1 bilinear, 2 lanczos3; others: replicate
};

// The reference filter with the items' order (rounded, clamped), sampling,
// siting and reconstruction.
inline void model_filter(std::vector<ref::pixel>& f, int w, int h, const settings& s) {
    const int n = !(s.track > 0) ? 0 : s.track >= 8 ? 8 : static_cast<int>(std::lround(s.track));
    const ref::siting where = s.siting == 1   ? ref::left
                              : s.siting == 2 ? ref::top_left
                                              : ref::center;
    const ref::reconstruct how = s.reconstruct == 1   ? ref::bilinear
                                 : s.reconstruct == 2 ? ref::lanczos3
                                                      : ref::replicate;
    ref::filter_reconstructed(f, w, h, w, n, s.sampling == 1, where, how);
}

// ---- the views, from their formulas ------------------------------------------

// The difference view's R′G′B′ for a change (dcb, dcr) in host units: luma
// 0.5, the change times the gain (rounded, 1 … 64), scaled as a whole by the
// largest s ≤ 1 that keeps every channel within 0 … 1.
inline void difference_model(int dcb, int dcr, const settings& s, double* rgb) {
    const matrix_k k = k_of(s.matrix);
    const double kg = 1 - k.kr - k.kb;
    const double gain = std::isnan(s.gain) ? 8 : std::floor(std::clamp(s.gain, 1.0, 64.0) + 0.5);
    const double cb = dcb * gain / 4096, cr = dcr * gain / 4096;
    const double e[3] = {2 * (1 - k.kr) * cr, -(2 * k.kr * (1 - k.kr) * cr + 2 * k.kb * (1 - k.kb) * cb) / kg,
                         2 * (1 - k.kb) * cb};
    double scale = 1;
    for (double v : e) {
        if (v > 0) scale = std::min(scale, 0.5 / v);
        if (v < 0) scale = std::min(scale, 0.5 / -v);
    }
    for (int c = 0; c < 3; ++c) rgb[c] = 0.5 + scale * e[c];
}

// The split: the first column showing the result, and the line's column.
inline int split_first(const settings& s, int w) {
    const double p = std::isnan(s.split) ? 50 : std::clamp(s.split, 0.0, 100.0);
    return static_cast<int>(std::floor(10 * p + 0.5)) * w / 1000;
}
inline int split_line(const settings& s, int w) { return std::min(split_first(s, w), w - 1); }
inline bool line_white(int row) { return row / 4 % 2 == 0; }
inline int view_of(const settings& s) { return s.view == 1 || s.view == 2 ? s.view : 0; }

// What the filter makes of an RGBA image: the model's conversion, the
// reference filter with the track rounded to nearest, and the exact inverse;
// alpha as given.
struct model_image {
    std::vector<uint8_t> alpha;
    std::vector<double> rgb;  // exact code values, three per pixel
};

inline model_image expected(const std::vector<uint8_t>& rgba, int w, int h, const settings& s) {
    const matrix_k k = k_of(s.matrix);
    std::vector<ref::pixel> f(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < f.size(); ++i) f[i] = to_host(&rgba[4 * i], k);
    model_filter(f, w, h, s);
    model_image m;
    m.alpha.resize(f.size());
    m.rgb.resize(3 * f.size());
    for (size_t i = 0; i < f.size(); ++i) {
        m.alpha[i] = rgba[4 * i + 3];
        to_rgb_exact(f[i], k, &m.rgb[3 * i]);
    }
    const int view = view_of(s);
    for (size_t i = 0; view && i < f.size(); ++i) {
        const int x = static_cast<int>(i % w), r = static_cast<int>(i / w);
        double* rgb = &m.rgb[3 * i];
        if (view == 1) {
            const ref::pixel o = to_host(&rgba[4 * i], k);
            difference_model(f[i].cb - o.cb, f[i].cr - o.cr, s, rgb);
            for (int c = 0; c < 3; ++c) rgb[c] *= 255;
            m.alpha[i] = 255;
        } else if (x == split_line(s, w)) {
            rgb[0] = rgb[1] = rgb[2] = line_white(r) ? 255 : 0;
            m.alpha[i] = 255;
        } else if (x < split_first(s, w)) {
            for (int c = 0; c < 3; ++c) rgb[c] = rgba[4 * i + c];
        }
    }
    return m;
}

inline std::string where(size_t pixel, int c, int w) {
    return "pixel (" + std::to_string(pixel % w) + ", " + std::to_string(pixel / w) + ") byte " +
           "rgba"[c];
}

// First byte of an RGBA image off the model, or "": alpha identical, every
// RGB code the exact value rounded to nearest, or the other neighbour of an
// exact value within tie_margin of a half.
inline std::string off_model(const std::vector<uint8_t>& got, const model_image& m, int w) {
    if (got.size() != m.alpha.size() * 4) return "sizes differ";
    for (size_t i = 0; i < m.alpha.size(); ++i) {
        if (got[4 * i + 3] != m.alpha[i])
            return where(i, 3, w) + " is " + std::to_string(got[4 * i + 3]) + ", expected " +
                   std::to_string(m.alpha[i]);
        for (int c = 0; c < 3; ++c) {
            const double exact = m.rgb[3 * i + c];
            if (std::fabs(got[4 * i + c] - exact) >= 0.5 + tie_margin)
                return where(i, c, w) + " is " + std::to_string(got[4 * i + c]) + ", exact value " +
                       std::to_string(exact);
        }
    }
    return "";
}

// First differing byte of two RGBA images, or "".
inline std::string first_difference(const std::vector<uint8_t>& got,
                                    const std::vector<uint8_t>& want, int w) {
    if (got.size() != want.size()) return "sizes differ";
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i])
            return where(i / 4, static_cast<int>(i % 4), w) + " is " + std::to_string(got[i]) +
                   ", expected " + std::to_string(want[i]);
    return "";
}

inline std::vector<uint8_t> random_image(std::mt19937& rng, int w, int h) {
    std::vector<uint8_t> img(static_cast<size_t>(w) * h * 4);
    std::uniform_int_distribution<int> byte(0, 255), pick(0, 7);
    for (auto& b : img) {
        const int p = pick(rng);
        b = static_cast<uint8_t>(p == 0 ? 0 : p == 1 ? 255 : byte(rng));
    }
    return img;
}

// ---- full precision ----------------------------------------------------------

// Formats by their DXGI numbers: the texture formats the stand-in's objects
// come in, and the data services' formats.
enum : int32_t { format_hf64 = 10, format_pa64 = 11, format_rgba8 = 28 };

inline double half_value(uint16_t h) {
    const int e = (h >> 10) & 0x1f, m = h & 0x3ff;
    const double sign = h & 0x8000 ? -1 : 1;
    if (e == 31) return m ? std::nan("") : sign * HUGE_VAL;
    return sign * (e ? std::ldexp(1024 + m, e - 25) : std::ldexp(m, -24));
}

// To the nearest half, ties to even, as Direct3D stores a float.
inline uint16_t to_half(double v) {
    if (std::isnan(v)) return 0x7e00;
    const uint16_t sign = std::signbit(v) ? 0x8000 : 0;
    const double a = std::fabs(v);
    if (a >= 65520) return sign | 0x7c00;
    if (a < std::ldexp(1.0, -14))
        return static_cast<uint16_t>(sign | static_cast<int>(std::nearbyint(std::ldexp(a, 24))));
    int e;
    std::frexp(a, &e);  // a = f · 2^e, f in [0.5, 1)
    const double m = std::nearbyint(std::ldexp(a, 11 - e));  // 1024 … 2048
    const int code = ((e + 14) << 10) + static_cast<int>(m) - 1024;
    return static_cast<uint16_t>(sign | (code >= 0x7c00 ? 0x7c00 : code));
}

// To an unsigned normalised code: clamped, NaN as 0, rounded to nearest.
inline uint16_t to_unorm(double v, int max) {
    if (!(v > 0)) return 0;
    if (v >= 1) return static_cast<uint16_t>(max);
    return static_cast<uint16_t>(std::nearbyint(v * max));
}

inline double texel_value(uint16_t t, int32_t format) {
    return format == format_hf64 ? half_value(t) : t / (format == format_pa64 ? 65535.0 : 255.0);
}
inline uint16_t to_texel(double v, int32_t format) {
    return format == format_hf64 ? to_half(v) : to_unorm(v, format == format_pa64 ? 65535 : 255);
}

// A texture the plug-in can ask its format: one COM slot, GetDesc (10),
// which fills the 44-byte description (width, height at 0 and 4, the
// format at 16).
struct standin_texture {
    const void* const* table;
    int32_t width, height, format;
};
inline void texture_get_desc(void* texture, void* out) {
    const auto* self = static_cast<const standin_texture*>(texture);
    auto* desc = static_cast<uint8_t*>(out);
    std::memset(desc, 0, 44);
    std::memcpy(desc, &self->width, 4);
    std::memcpy(desc + 4, &self->height, 4);
    const uint32_t one = 1;
    std::memcpy(desc + 8, &one, 4);
    std::memcpy(desc + 12, &one, 4);
    std::memcpy(desc + 16, &self->format, 4);
    std::memcpy(desc + 20, &one, 4);
}
inline const void* const* texture_table() {
    static const void* const table[11] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr,
                                          reinterpret_cast<const void*>(texture_get_desc)};
    return table;
}

// What a host of the newer kind may do wrong or lack, one thing per call.
enum class host_mode {
    normal,
    no_size_service,
    no_texture_service,
    no_texture,  // the texture service gives null
    no_get_service,
    no_set_service,
    read_fails,
    write_fails,
    size_differs,
};

// Premultiplied values, four a pixel, as texels of the format.
inline std::vector<uint16_t> texels_of(const std::vector<double>& values, int32_t format) {
    std::vector<uint16_t> t(values.size());
    for (size_t i = 0; i < t.size(); ++i) t[i] = to_texel(values[i], format);
    return t;
}

// The model of the full-precision road in double precision: premultiplied
// Y'CbCr at 4096 a unit, rounded, the reference filter, the change added
// back to R', G', B'. Pixels with a non-finite channel or an alpha outside
// 0 … 1 count as zero and stay as read; so do pixels whose chroma did not
// change. `changed` is false for those.
struct wide_model {
    std::vector<double> values;  // four a pixel
    std::vector<bool> changed;
};

inline bool counts(const double* px) {
    return std::isfinite(px[0]) && std::isfinite(px[1]) && std::isfinite(px[2]) && px[3] >= 0 &&
           px[3] <= 1;
}

inline wide_model expected_wide(const std::vector<double>& px, int w, int h, const settings& s) {
    const matrix_k k = k_of(s.matrix);
    const double kg = 1 - k.kr - k.kb;
    const size_t n = static_cast<size_t>(w) * h;
    std::vector<ref::pixel> f(n);
    for (size_t i = 0; i < n; ++i) {
        const double* p = &px[4 * i];
        if (!counts(p)) {
            f[i] = {0, 0, 0};
            continue;
        }
        const double y = k.kr * p[0] + kg * p[1] + k.kb * p[2];
        f[i] = {host_code(4096 * y), host_code(4096 * (p[2] - y) / (2 * (1 - k.kb))),
                host_code(4096 * (p[0] - y) / (2 * (1 - k.kr)))};
    }
    const std::vector<ref::pixel> before = f;
    model_filter(f, w, h, s);
    wide_model m;
    m.values = px;
    m.changed.assign(n, false);
    const int view = view_of(s);
    for (size_t i = 0; i < n; ++i) {
        const int x = static_cast<int>(i % w), r = static_cast<int>(i / w);
        const int dcb = f[i].cb - before[i].cb, dcr = f[i].cr - before[i].cr;
        const bool valid = counts(&px[4 * i]);
        double* v = &m.values[4 * i];
        if (view == 1) {  // opaque, grey where nothing changed
            difference_model(valid ? dcb : 0, valid ? dcr : 0, s, v);
            v[3] = 1;
            m.changed[i] = true;
            continue;
        }
        if (view == 2 && x == split_line(s, w)) {
            v[0] = v[1] = v[2] = line_white(r) ? 1 : 0;
            v[3] = 1;
            m.changed[i] = true;
            continue;
        }
        if (view == 2 && x < split_first(s, w)) continue;
        if ((dcb == 0 && dcr == 0) || !valid) continue;
        v[0] += 2 * (1 - k.kr) * dcr / 4096;
        v[2] += 2 * (1 - k.kb) * dcb / 4096;
        v[1] -= (k.kr * 2 * (1 - k.kr) * dcr + k.kb * 2 * (1 - k.kb) * dcb) / (4096 * kg);
        m.changed[i] = true;
    }
    return m;
}

// First sample of a full-precision result off the model, or "": alpha and
// unchanged pixels bit for bit; R', G', B' within what one host unit of
// chroma moves them, plus one step of the format (a clamped code where the
// format clamps).
inline std::string off_wide_model(const std::vector<uint16_t>& got, const std::vector<uint16_t>& in,
                                  const wide_model& m, int32_t format, const settings& s, int w) {
    if (got.size() != m.values.size()) return "sizes differ";
    const matrix_k k = k_of(s.matrix);
    const double kg = 1 - k.kr - k.kb;
    // A host unit more or less of chroma moves a channel by this much; the
    // difference view multiplies it by its gain.
    const double gain = view_of(s) == 1 ? std::floor(std::clamp(s.gain, 1.0, 64.0) + 0.5) : 1;
    const double unit[3] = {gain * 2 * (1 - k.kr) / 4096,
                            gain * (k.kr * 2 * (1 - k.kr) + k.kb * 2 * (1 - k.kb)) / (4096 * kg),
                            gain * 2 * (1 - k.kb) / 4096};
    for (size_t i = 0; i < m.changed.size(); ++i) {
        const auto at = [&](int c) {
            return "pixel (" + std::to_string(i % w) + ", " + std::to_string(i / w) + ") channel " +
                   "rgba"[c];
        };
        for (int c = 0; c < 4; ++c) {
            const uint16_t t = got[4 * i + c];
            if (!m.changed[i]) {
                if (t != in[4 * i + c])
                    return at(c) + " is " + std::to_string(t) + ", read as " +
                           std::to_string(in[4 * i + c]);
                continue;
            }
            if (c == 3) {
                const uint16_t a = to_texel(m.values[4 * i + 3], format);
                if (t != a) return at(c) + " is " + std::to_string(t) + ", model " + std::to_string(a);
                continue;
            }
            double want = m.values[4 * i + c], step;
            if (format == format_hf64) {
                step = std::max(std::ldexp(std::fabs(want), -10), std::ldexp(1.0, -24));
            } else {
                const double max = format == format_pa64 ? 65535 : 255;
                want = want < 0 ? 0 : want > 1 ? 1 : want;
                step = 1 / max;
            }
            const double v = texel_value(t, format);
            if (!(std::fabs(v - want) <= unit[c] + step))
                return at(c) + " is " + std::to_string(v) + ", model " + std::to_string(want);
        }
    }
    return "";
}

// ---- the host --------------------------------------------------------------

// One object's call: the image the host lends and what the plug-in did with
// it. The image services find the call through the thread that made it.
struct call {
    int w = 0, h = 0;
    std::vector<uint8_t> image;  // RGBA, as set_image_data left it
    std::thread::id thread;
    bool inside = false;  // func_proc_video is running
    int gets = 0, sets = 0;
    std::string fault;  // what the plug-in did wrong, if anything

    // A host with the image-resource services keeps the object as a texture
    // of this format (0: a host with the 8-bit services only), four texels
    // a pixel; the 8-bit services then convert from and to it.
    int32_t texture_format = 0;
    std::vector<uint16_t> texels;
    host_mode mode = host_mode::normal;
    int resource_gets = 0, resource_sets = 0;
    int32_t format_asked = 0;  // by the last data service call
    standin_texture texture = {};
};

// A call on a full-precision object of the texture format.
inline call wide_call(int w, int h, int32_t format, const std::vector<double>& values,
                      host_mode mode = host_mode::normal) {
    call c;
    c.w = w;
    c.h = h;
    c.texture_format = format;
    c.texels = texels_of(values, format);
    c.mode = mode;
    return c;
}

inline call*& current() {
    static thread_local call* c = nullptr;
    return c;
}

inline void get_image(PIXEL_RGBA* buffer) {
    call* c = current();
    if (!c || !c->inside || c->thread != std::this_thread::get_id()) {
        if (c) c->fault = "get_image_data called outside the call or from another thread";
        return;
    }
    ++c->gets;
    if (c->texture_format) {
        auto* out = reinterpret_cast<uint8_t*>(buffer);
        for (size_t i = 0; i < c->texels.size(); ++i)
            out[i] = static_cast<uint8_t>(
                to_texel(texel_value(c->texels[i], c->texture_format), format_rgba8));
        return;
    }
    std::memcpy(buffer, c->image.data(), c->image.size());
}

inline void set_image(PIXEL_RGBA* buffer, int32_t w, int32_t h) {
    call* c = current();
    if (!c || !c->inside || c->thread != std::this_thread::get_id()) {
        if (c) c->fault = "set_image_data called outside the call or from another thread";
        return;
    }
    ++c->sets;
    if (w != c->w || h != c->h) {
        c->fault = "set_image_data with another size";
        return;
    }
    if (!buffer) {
        c->fault = "set_image_data with a null buffer";
        return;
    }
    if (c->texture_format) {
        const auto* in = reinterpret_cast<const uint8_t*>(buffer);
        for (size_t i = 0; i < c->texels.size(); ++i)
            c->texels[i] = to_texel(in[i] / 255.0, c->texture_format);
        return;
    }
    std::memcpy(c->image.data(), buffer, c->image.size());
}

// The image-resource services over the call's texture. Only `object` (or a
// null name) is known here.
inline call* resource_call(const char16_t* name, const char* service) {
    call* c = current();
    if (!c || !c->inside || c->thread != std::this_thread::get_id()) {
        if (c) c->fault = std::string(service) + " called outside the call or from another thread";
        return nullptr;
    }
    if (name && std::u16string(name) != u"object") {
        c->fault = std::string(service) + " on an unknown image";
        return nullptr;
    }
    return c;
}

inline bool resource_size(const char16_t* name, int32_t* w, int32_t* h) {
    call* c = resource_call(name, "get_image_resource_size");
    if (!c) return false;
    *w = c->w + (c->mode == host_mode::size_differs);
    *h = c->h;
    return true;
}

inline ID3D11Texture2D* resource_texture(const char16_t* name) {
    call* c = resource_call(name, "get_image_resource_texture2d");
    if (!c || c->mode == host_mode::no_texture) return nullptr;
    c->texture = {texture_table(), c->w, c->h, c->texture_format};
    return reinterpret_cast<ID3D11Texture2D*>(&c->texture);
}

inline int bytes_of(int32_t format) { return format == format_rgba8 ? 4 : 8; }

inline bool data_arguments(call* c, int32_t w, int32_t h, int32_t pitch, int32_t format,
                           const char* service) {
    c->format_asked = format;
    if (format != format_hf64 && format != format_pa64 && format != format_rgba8) {
        c->fault = std::string(service) + " in format " + std::to_string(format);
        return false;
    }
    if (w != c->w || h != c->h || pitch < w * bytes_of(format)) {
        c->fault = std::string(service) + " with another size or too small a pitch";
        return false;
    }
    // Public plug-ins hand over rows a multiple of 16 bytes long; a host
    // may rely on it.
    if (pitch % 16 != 0) {
        c->fault = std::string(service) + " with a pitch of " + std::to_string(pitch) +
                   " bytes, not a multiple of 16";
        return false;
    }
    return true;
}

inline bool get_resource(const char16_t* name, void* buffer, int32_t w, int32_t h, int32_t pitch,
                         int32_t format) {
    call* c = resource_call(name, "get_image_resource_data");
    if (!c || !data_arguments(c, w, h, pitch, format, "get_image_resource_data")) return false;
    ++c->resource_gets;
    if (c->mode == host_mode::read_fails) return false;
    for (int r = 0; r < h; ++r)
        for (int i = 0; i < 4 * w; ++i) {
            const uint16_t t = c->texels[static_cast<size_t>(r) * 4 * w + i];
            const uint16_t v = format == c->texture_format
                                   ? t
                                   : to_texel(texel_value(t, c->texture_format), format);
            uint8_t* row = static_cast<uint8_t*>(buffer) + static_cast<ptrdiff_t>(r) * pitch;
            if (format == format_rgba8)
                row[i] = static_cast<uint8_t>(v);
            else
                std::memcpy(row + 2 * i, &v, 2);
        }
    return true;
}

inline bool set_resource(const char16_t* name, const void* buffer, int32_t w, int32_t h,
                         int32_t pitch, int32_t format) {
    call* c = resource_call(name, "set_image_resource_data");
    if (!c || !data_arguments(c, w, h, pitch, format, "set_image_resource_data")) return false;
    ++c->resource_sets;
    if (c->mode == host_mode::write_fails) return false;
    for (int r = 0; r < h; ++r)
        for (int i = 0; i < 4 * w; ++i) {
            const uint8_t* row =
                static_cast<const uint8_t*>(buffer) + static_cast<ptrdiff_t>(r) * pitch;
            uint16_t v;
            if (format == format_rgba8)
                v = row[i];
            else
                std::memcpy(&v, row + 2 * i, 2);
            c->texels[static_cast<size_t>(r) * 4 * w + i] =
                format == c->texture_format ? v : to_texel(texel_value(v, format), c->texture_format);
        }
    return true;
}

// The plug-in as the host holds it.
struct host {
    const void* table;

    explicit host(const void* t) : table(t) {}

    // Writes the settings into the plug-in's items, as the host does just
    // before a call.
    void set_items(const settings& s) const {
        for (void* item : items_of(table)) {
            const std::u16string name = text(pointer(item, item_name));
            uint8_t* value = static_cast<uint8_t*>(item) + item_value;
            if (name == u"N") std::memcpy(value, &s.track, 8);
            if (name == u"サンプリング") std::memcpy(value, &s.sampling, 4);
            if (name == u"位置") std::memcpy(value, &s.siting, 4);
            if (name == u"再構成") std::memcpy(value, &s.reconstruct, 4);
            if (name == u"色変換") std::memcpy(value, &s.matrix, 4);
            if (name == u"表示") std::memcpy(value, &s.view, 4);
            if (name == u"強調") std::memcpy(value, &s.gain, 8);
            if (name == u"境界") std::memcpy(value, &s.split, 8);
        }
    }

    // One call of func_proc_video on c's image with the items as they are;
    // returns its result. The structs are the host's own, and larger than
    // what the plug-in reads, as the real ones are.
    bool proc(call& c) const {
        alignas(8) uint8_t object[object_size] = {};
        alignas(8) uint8_t video[video_size] = {};
        alignas(8) int32_t scene[5] = {1920, 1080, 30, 1, 48000};
        std::memcpy(object + object_width, &c.w, 4);
        std::memcpy(object + object_height, &c.h, 4);
        const int32_t filter_object = 1;
        std::memcpy(object + object_flag, &filter_object, 4);
        const void* p[4] = {scene, object, reinterpret_cast<void*>(get_image),
                            reinterpret_cast<void*>(set_image)};
        std::memcpy(video + video_scene, p, sizeof p);
        if (c.texture_format) {
            const struct {
                int offset;
                void* service;
                host_mode missing;
            } services[] = {
                {video_resource_size, reinterpret_cast<void*>(resource_size),
                 host_mode::no_size_service},
                {video_resource_texture, reinterpret_cast<void*>(resource_texture),
                 host_mode::no_texture_service},
                {video_get_resource, reinterpret_cast<void*>(get_resource),
                 host_mode::no_get_service},
                {video_set_resource, reinterpret_cast<void*>(set_resource),
                 host_mode::no_set_service},
            };
            for (const auto& sv : services)
                if (c.mode != sv.missing) std::memcpy(video + sv.offset, &sv.service, 8);
        }
        auto fn = reinterpret_cast<bool (*)(FILTER_PROC_VIDEO*)>(
            const_cast<void*>(pointer(table, table_proc_video)));

        c.thread = std::this_thread::get_id();
        c.fault.clear();
        current() = &c;
        c.inside = true;
        const bool r = fn(reinterpret_cast<FILTER_PROC_VIDEO*>(video));
        c.inside = false;
        current() = nullptr;
        return r;
    }

    bool run(call& c, const settings& s) const {
        set_items(s);
        return proc(c);
    }
};

}  // namespace standin2
