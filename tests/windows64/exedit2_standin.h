// A stand-in of the 64-bit editor (ExEdit2) for velmora.auf2: it reads the
// plug-in table and the items by raw byte offset (never through the module's
// own declarations, so a slip there cannot hide), writes the item values the
// way the host does, and calls func_proc_video with a video-processing
// struct and an object of its own, whose image services it implements.
// Portable: the native tests link the front-end, the Wine tests load the DLL.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/reference.h"

// The plug-in's view of the two types the host passes by pointer, named (and
// nothing more) so that calls through the table and the image services have
// the types both sides agree on; their layout is written out by offset below.
struct FILTER_PROC_VIDEO;
struct PIXEL_RGBA;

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
};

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
    const int n = !(s.track > 0) ? 0 : s.track >= 8 ? 8 : static_cast<int>(std::lround(s.track));
    const bool mode422 = s.sampling == 1;
    ref::filter(f, w, h, w, n, mode422 ? 1 : 0, mode422 ? 0 : 1);
    model_image m;
    m.alpha.resize(f.size());
    m.rgb.resize(3 * f.size());
    for (size_t i = 0; i < f.size(); ++i) {
        m.alpha[i] = rgba[4 * i + 3];
        to_rgb_exact(f[i], k, &m.rgb[3 * i]);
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
};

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
    std::memcpy(c->image.data(), buffer, c->image.size());
}

// The plug-in as the host holds it.
struct host {
    const void* table;

    explicit host(const void* t) : table(t) {}

    // Writes the settings into the plug-in's items, as the host does just
    // before a call.
    void set_items(const settings& s) const {
        const auto items = items_of(table);
        std::memcpy(static_cast<uint8_t*>(items[0]) + item_value, &s.track, 8);
        std::memcpy(static_cast<uint8_t*>(items[1]) + item_value, &s.sampling, 4);
        std::memcpy(static_cast<uint8_t*>(items[2]) + item_value, &s.matrix, 4);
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
