// The Direct3D 11 stand-in of the editor, checked against plain C: shaders
// compiled at run time and run through its exec_pixelshader_data on each
// object format, its data services' round trips and rounding, its modes,
// what Wine's compiler takes, and a loaded velmora.auf2 served by it.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/windows64/d3d_standin.h"

namespace {

using namespace d3dhost;

std::string dll_path = "velmora.auf2";

host& the_host() {
    static host h;
    return h;
}

// The services at their offsets, as a filter finds them.
template <class F>
F service_at(void* video, service s) {
    F f;
    std::memcpy(&f, static_cast<uint8_t*>(video) + offset_of(s), sizeof f);
    return f;
}

typedef void (*create_fn)(const char16_t*, const void*, int32_t, int32_t);
typedef ID3D11Texture2D* (*texture_fn)(const char16_t*);
typedef bool (*copy_fn)(const char16_t*, const char16_t*);
typedef bool (*clear_fn)(const char16_t*, uint32_t);
typedef bool (*exec_fn)(const uint8_t*, int32_t, const char16_t*, const char16_t**, int32_t, void*,
                        int32_t, ID3D11BlendState*, ID3D11SamplerState*);
typedef bool (*size_fn)(const char16_t*, int32_t*, int32_t*);
typedef bool (*get_data_fn)(const char16_t*, void*, int32_t, int32_t, int32_t, int32_t);
typedef bool (*set_data_fn)(const char16_t*, const void*, int32_t, int32_t, int32_t, int32_t);
typedef void (*get_image_fn)(void*);
typedef void (*set_image_fn)(void*, int32_t, int32_t);

struct services {
    create_fn create;
    texture_fn texture2d;
    copy_fn copy;
    clear_fn clear;
    exec_fn exec;
    size_fn size;
    get_data_fn get_data;
    set_data_fn set_data;
    get_image_fn get_image;
    set_image_fn set_image;
    explicit services(void* v)
        : create(service_at<create_fn>(v, svc_create_image_resource)),
          texture2d(service_at<texture_fn>(v, svc_get_image_resource_texture2d)),
          copy(service_at<copy_fn>(v, svc_copy_image_resource)),
          clear(service_at<clear_fn>(v, svc_clear_image_resource)),
          exec(service_at<exec_fn>(v, svc_exec_pixelshader_data)),
          size(service_at<size_fn>(v, svc_get_image_resource_size)),
          get_data(service_at<get_data_fn>(v, svc_get_image_resource_data)),
          set_data(service_at<set_data_fn>(v, svc_set_image_resource_data)),
          get_image(service_at<get_image_fn>(v, svc_get_image_data)),
          set_image(service_at<set_image_fn>(v, svc_set_image_data)) {}
};

std::vector<uint8_t> compiled(const std::string& source, const char* target = "ps_5_0") {
    std::vector<uint8_t> code;
    std::string messages;
    EXPECT_TRUE(compile(source, "main", target, &code, &messages)) << messages;
    return code;
}

const int object_formats[] = {fmt_float16, fmt_unorm16, fmt_unorm8};

std::string format_name(int f) {
    switch (f) {
        case fmt_float16: return "R16G16B16A16_FLOAT";
        case fmt_unorm16: return "R16G16B16A16_UNORM";
        case fmt_unorm8: return "R8G8B8A8_UNORM";
        case fmt_r8: return "R8_UNORM";
        case fmt_b5g6r5: return "B5G6R5_UNORM";
    }
    return std::to_string(f);
}

// ---- reference conversions, from the formulas --------------------------------

// Half to nearest even, the long way: the two neighbours on the half grid
// and the nearer (the even one on a tie).
uint16_t ref_half(double v) {
    if (std::isnan(v)) return 0x7e00;
    const uint16_t sign = std::signbit(v) ? 0x8000 : 0;
    const double a = std::fabs(v);
    uint16_t lo = 0;  // the largest finite half magnitude ≤ a
    for (int step = 0x4000; step; step >>= 1)
        if (lo + step <= 0x7bff && half_value(static_cast<uint16_t>(lo + step)) <= a) lo = static_cast<uint16_t>(lo + step);
    if (half_value(lo) == a) return static_cast<uint16_t>(sign | lo);
    const double lov = half_value(lo);
    const double hiv = lo == 0x7bff ? 65536.0 : half_value(static_cast<uint16_t>(lo + 1));
    const uint16_t hi = lo == 0x7bff ? 0x7c00 : static_cast<uint16_t>(lo + 1);
    const uint16_t nearer = a - lov < hiv - a ? lo : a - lov > hiv - a ? hi : (lo & 1) ? hi : lo;
    return static_cast<uint16_t>(sign | nearer);
}

uint32_t ref_unorm(double v, int bits) {
    const double m = std::ldexp(1.0, bits) - 1;
    if (!(v > 0)) return 0;
    if (v >= 1) return static_cast<uint32_t>(m);
    return static_cast<uint32_t>(std::floor(v * m + 0.5));
}

// The other rounding a render target may apply: toward zero.
void store_texel_toward_zero(const double rgba[4], int format, uint8_t* texel) {
    double t[4];
    for (int c = 0; c < 4; ++c) {
        if (format == fmt_float16) {
            uint16_t b = half_bits(rgba[c]);
            if (std::fabs(half_value(b)) > std::fabs(rgba[c])) b = static_cast<uint16_t>(b - 1);
            t[c] = half_value(b);
        } else {
            const int bits = format == fmt_b5g6r5 ? (c == 1 ? 6 : 5) : format == fmt_unorm16 ? 16 : 8;
            const double m = std::ldexp(1.0, bits) - 1;
            const double v = rgba[c] > 1 ? 1 : rgba[c] > 0 ? rgba[c] : 0;
            t[c] = std::floor(v * m) / m;
        }
    }
    store_texel(t, format, texel);
}

// UNORM as llvmpipe stores it: v·max in single precision, then to nearest
// even, which can land one code off near a half.
void store_texel_single(const double rgba[4], int format, uint8_t* texel) {
    double t[4];
    for (int c = 0; c < 4; ++c) {
        const int bits = format == fmt_b5g6r5 ? (c == 1 ? 6 : 5) : format == fmt_unorm16 ? 16 : 8;
        const float m = static_cast<float>(std::ldexp(1.0, bits) - 1);
        const float v = static_cast<float>(rgba[c] > 1 ? 1 : rgba[c] > 0 ? rgba[c] : 0);
        t[c] = static_cast<double>(std::nearbyint(v * m)) / static_cast<double>(m);
    }
    store_texel(t, format, texel);
}

TEST(Conversions, HalfRoundsToNearestEven) {
    struct {
        double v;
        uint16_t bits;
    } const cases[] = {
        {0.0, 0x0000},
        {-0.0, 0x8000},
        {1.0, 0x3c00},
        {1 + 0x1p-11, 0x3c00},       // tie: to the even below
        {1 + 3 * 0x1p-11, 0x3c02},   // tie: to the even above
        {1 + 0x1p-11 + 0x1p-30, 0x3c01},
        {65504.0, 0x7bff},
        {65519.99, 0x7bff},
        {65520.0, 0x7c00},  // tie past the largest: infinity
        {0x1p-24, 0x0001},
        {0x1p-25, 0x0000},  // tie: to zero
        {3 * 0x1p-25, 0x0002},
        {0x1p-14 - 0x1p-25, 0x0400},
        {-2.5, 0xc100},
        {HUGE_VAL, 0x7c00},
        {-HUGE_VAL, 0xfc00},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(half_bits(c.v), c.bits) << c.v;
        EXPECT_EQ(ref_half(c.v), c.bits) << c.v;
    }
    EXPECT_TRUE(std::isnan(half_value(half_bits(std::nan("")))));
    for (int b = 0; b < 0x10000; ++b) {  // every finite half is its own value
        const auto bits = static_cast<uint16_t>(b);
        if ((bits & 0x7c00) == 0x7c00) continue;
        ASSERT_EQ(half_bits(half_value(bits)), bits) << b;
    }
}

TEST(Conversions, TexelsConvertAsTheFormulasSay) {
    // Every UNORM depth pair on every code, and the UNORM codes to half.
    for (int code = 0; code < 65536; ++code) {
        const double v = code / 65535.0;
        uint8_t from[8] = {}, to[8] = {};
        const uint64_t packed = static_cast<uint64_t>(code) * 0x0001000100010001ull;
        std::memcpy(from, &packed, 8);
        convert_texel(from, fmt_unorm16, to, fmt_unorm8);
        ASSERT_EQ(to[0], ref_unorm(v, 8)) << code;
        convert_texel(from, fmt_unorm16, to, fmt_float16);
        uint16_t h = 0;
        std::memcpy(&h, to, 2);
        ASSERT_EQ(h, ref_half(v)) << code;
        convert_texel(from, fmt_unorm16, to, fmt_b5g6r5);
        uint16_t p = 0;
        std::memcpy(&p, to, 2);
        ASSERT_EQ(p, ref_unorm(v, 5) | ref_unorm(v, 6) << 5 | ref_unorm(v, 5) << 11) << code;
    }
    for (int code = 0; code < 256; ++code) {
        uint8_t from[4] = {static_cast<uint8_t>(code), 0, 0, 255}, to[8] = {};
        convert_texel(from, fmt_unorm8, to, fmt_unorm16);
        uint16_t u = 0;
        std::memcpy(&u, to, 2);
        ASSERT_EQ(u, code * 257);
    }
    // Every half to UNORM (NaN to 0, clamped, to nearest) and back through
    // the stand-in's image accessors.
    for (int b = 0; b < 0x10000; ++b) {
        const auto bits = static_cast<uint16_t>(b);
        uint8_t from[8] = {}, to[8] = {};
        const uint64_t packed = static_cast<uint64_t>(bits) * 0x0001000100010001ull;
        std::memcpy(from, &packed, 8);
        const double v = half_value(bits);
        convert_texel(from, fmt_float16, to, fmt_unorm16);
        uint16_t u = 0;
        std::memcpy(&u, to, 2);
        ASSERT_EQ(u, std::isnan(v) ? 0u : ref_unorm(v, 16)) << b;
        convert_texel(from, fmt_float16, to, fmt_unorm8);
        ASSERT_EQ(to[0], std::isnan(v) ? 0u : ref_unorm(v, 8)) << b;
    }
    // Missing channels read as colour 0, alpha 1.
    const uint8_t red = 200;
    double rgba[4];
    texel_values(&red, fmt_r8, rgba);
    EXPECT_EQ(rgba[0], 200 / 255.0);
    EXPECT_EQ(rgba[1], 0.0);
    EXPECT_EQ(rgba[2], 0.0);
    EXPECT_EQ(rgba[3], 1.0);
}

TEST(Device, OpensWithFeatureLevel11) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    std::printf("feature level %x\n", static_cast<unsigned>(the_host().level()));
    EXPECT_GE(the_host().level(), D3D_FEATURE_LEVEL_11_0);
}

// ---- shaders on every object format ----------------------------------------

// Integer work on the texels' codes (UNORM: the code; half: its bits),
// Load from two sources, constants in b0, the pixel from SV_Position.
// Wine's compiler calls no function of the shader's own and has no
// f32tof16 / f16tof32, asfloat, ?: or `u` suffix: so everything is written
// out in main (macros expand), a half's bits come from the float's through
// asuint and integer work, and go back through exact float arithmetic
// (every half is exact in float).
const char* const integer_shader = R"(
Texture2D<float4> a : register(t0);
Texture2D<float4> b : register(t1);
cbuffer k : register(b0) { uint4 p; uint4 q; };
#define HALF_OF(f, out) { uint x_ = asuint(f); uint e_ = (x_ >> 23) & 255; \
    out = ((e_ - 112) << 10) | ((x_ & 0x7fffff) >> 13); \
    if (e_ < 113) out = ((x_ & 0x7fffff) | 0x800000) >> (126 - e_); \
    if (e_ == 0) out = 0; \
    out = out | ((x_ >> 16) & 0x8000); }
#define FLOAT_OF(h, out) { uint e_ = (h >> 10) & 31; uint m_ = h & 1023; \
    out = (float)m_ / 16777216.0; \
    if (e_ != 0) out = (float)(1024 + m_) * (float)(1 << e_) / 33554432.0; \
    if ((h & 0x8000) != 0) out = -out; }
float4 main(float4 pos : SV_Position) : SV_Target {
    int2 at = int2(pos.xy);
    float4 fa = a.Load(int3(at, 0));
    float4 fb = b.Load(int3(min(at.x ^ 1, (int)q.x - 1), at.y, 0));
    uint4 u = (uint4)(fa * (float)p.x + 0.5);
    uint4 v = (uint4)(fb * (float)p.x + 0.5);
    if (p.x == 0) {
        HALF_OF(fa.x, u.x) HALF_OF(fa.y, u.y) HALF_OF(fa.z, u.z) HALF_OF(fa.w, u.w)
        HALF_OF(fb.x, v.x) HALF_OF(fb.y, v.y) HALF_OF(fb.z, v.z) HALF_OF(fb.w, v.w)
    }
    uint4 r = (u * p.y + v * 3 + (uint)(at.x & 7) + ((uint)at.y << 2)) >> p.z;
    r = min((r ^ (u & 1)) | (v & q.y), p.w);
    float4 o = (float4)r / (float)p.x;
    if (p.x == 0) { FLOAT_OF(r.x, o.x) FLOAT_OF(r.y, o.y) FLOAT_OF(r.z, o.z) FLOAT_OF(r.w, o.w) }
    return o;
}
)";

uint16_t code_of(const image& im, int x, int y, int c) {
    if (im.format == fmt_unorm8) return im.at(x, y)[c];
    uint16_t v = 0;
    std::memcpy(&v, im.at(x, y) + 2 * c, 2);
    return v;
}

image random_image(std::mt19937& rng, int w, int h, int format) {
    image im(w, h, format);
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& b : im.texels) b = static_cast<uint8_t>(byte(rng));
    if (format == fmt_float16)  // finite halves only: NaN payloads need not survive a shader
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) {
                    uint16_t v = code_of(im, x, y, c);
                    if ((v & 0x7c00) == 0x7c00) v = static_cast<uint16_t>(v & ~0x4000);
                    std::memcpy(im.at(x, y) + 2 * c, &v, 2);
                }
    return im;
}

TEST(Exec, IntegerShaderMatchesCOnEveryPixel) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    const auto code = compiled(integer_shader);
    ASSERT_FALSE(code.empty());
    std::mt19937 rng(17);
    const struct {
        int w, h;
    } sizes[] = {{1, 1}, {2, 2}, {37, 23}, {1, 40}, {65, 1}};
    for (int format : object_formats)
        for (const auto& s : sizes) {
            SCOPED_TRACE(format_name(format) + " " + std::to_string(s.w) + "x" + std::to_string(s.h));
            image obj = random_image(rng, s.w, s.h, format);
            const image other = random_image(rng, s.w, s.h, format);
            const image before = obj;
            const uint32_t scale = format == fmt_float16 ? 0 : format == fmt_unorm16 ? 65535 : 255;
            const uint32_t max = format == fmt_float16 ? 0x7bff : scale;
            const uint32_t k[8] = {scale, 5, 3, max, static_cast<uint32_t>(s.w), 0x0100, 0, 0};
            const int data = format;  // the data format of the same layout
            const report r = the_host().call(obj, [&](void* video) {
                services sv(video);
                if (!sv.copy(u"resource:src", u"object")) return false;
                sv.create(u"resource:b", nullptr, s.w, s.h);
                if (!sv.set_data(u"resource:b", other.texels.data(), s.w, s.h,
                                 s.w * texel_bytes(format), data))
                    return false;
                const char16_t* src[2] = {u"resource:src", u"resource:b"};
                return sv.exec(code.data(), static_cast<int32_t>(code.size()), u"object", src, 2,
                               const_cast<uint32_t*>(k), 24, nullptr, nullptr);
            });
            ASSERT_TRUE(r.result);
            EXPECT_TRUE(r.faults.empty()) << r.faults[0];
            EXPECT_EQ(r.draws, 1);
            ASSERT_EQ(obj.w, s.w);
            ASSERT_EQ(obj.format, format);
            int wrong = 0;
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x)
                    for (int c = 0; c < 4; ++c) {
                        const uint32_t u = code_of(before, x, y, c);
                        const uint32_t v = code_of(other, std::min(x ^ 1, s.w - 1), y, c);
                        uint32_t e = (u * 5 + v * 3 + (x & 7) + (static_cast<uint32_t>(y) << 2)) >> 3;
                        e = (e ^ (u & 1)) | (v & 0x100);
                        e = std::min(e, max);
                        if (code_of(obj, x, y, c) != e && ++wrong <= 5)
                            ADD_FAILURE() << "(" << x << ", " << y << ") channel " << c << ": "
                                          << code_of(obj, x, y, c) << ", C gives " << e;
                    }
            EXPECT_EQ(wrong, 0);
            EXPECT_EQ(r.to_video, static_cast<uint64_t>(s.w) * s.h * texel_bytes(format));
            EXPECT_EQ(r.to_main, 0u);
        }
}

// Exact float values written to each format: the render target's rounding
// is the data services' (half: to nearest even, ties included; UNORM: to
// nearest), so a filter can predict either.
const char* const ramp_shader = R"(
cbuffer k : register(b0) { float4 s; };
float4 main(float4 pos : SV_Position) : SV_Target {
    precise float v = (pos.x - 0.5) * s.x + (pos.y - 0.5) * s.y + s.z;
    return float4(v, -v, v * 0.5, s.w);
}
)";

TEST(Exec, RenderTargetRoundsAsTheDataServices) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    const auto code = compiled(ramp_shader);
    ASSERT_FALSE(code.empty());
    const int w = 256, h = 64;
    const struct {
        float sx, sy, sz;
    } ramps[] = {
        {0x1p-8f, 0x1p-14f, 0.0f},    // 0 … 1 in steps of 2^-14: many half ties
        {0x1p-6f, 0x1p-12f, -0.5f},   // −0.5 … 3.5
        {0x1p-13f, 0x1p-19f, 1.0f},   // just above 1: ties between 11-bit steps
        {0x1p-22f, 0x1p-28f, 0.0f},   // subnormal halves
    };
    // B5G6R5 is left out: llvmpipe goes through 8 bits first (a filter
    // refuses that format anyway).
    const int targets[] = {fmt_float16, fmt_unorm16, fmt_unorm8, fmt_r8};
    for (int format : targets)
        for (const auto& ramp : ramps) {
            SCOPED_TRACE(format_name(format) + " ramp " + std::to_string(ramp.sx));
            image obj(w, h, fmt_float16);
            const float k[4] = {ramp.sx, ramp.sy, ramp.sz, 0.75f};
            image out(w, h, format);
            modes m;
            m.created_format = format;
            const report r = the_host().call(
                obj,
                [&](void* video) {
                    services sv(video);
                    sv.create(u"resource:t", nullptr, w, h);
                    if (!sv.exec(code.data(), static_cast<int32_t>(code.size()), u"resource:t",
                                 nullptr, 0, const_cast<float*>(k), 16, nullptr, nullptr))
                        return false;
                    // Read in the texture's own format where the service has
                    // it, else the widest.
                    const int data = format == fmt_unorm8 ? data_rgba8
                                     : format == fmt_float16 ? data_hf64
                                                             : data_pa64;
                    image got(w, h, data);
                    if (!sv.get_data(u"resource:t", got.texels.data(), w, h, w * texel_bytes(data),
                                     data))
                        return false;
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x) {
                            uint8_t native[8];
                            convert_texel(got.at(x, y), data, native, format);
                            std::memcpy(out.at(x, y), native, static_cast<size_t>(texel_bytes(format)));
                        }
                    return true;
                },
                m);
            ASSERT_TRUE(r.result);
            int wrong = 0, nearest = 0, zero = 0, other = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const float v = static_cast<float>(x) * ramp.sx + static_cast<float>(y) * ramp.sy + ramp.sz;
                    const double rgba[4] = {v, -v, v * 0.5, 0.75};
                    uint8_t want[8] = {}, toward_zero[8] = {}, single[8] = {};
                    store_texel(rgba, format, want);
                    store_texel_toward_zero(rgba, format, toward_zero);
                    if (format != fmt_float16) store_texel_single(rgba, format, single);
                    const size_t n = static_cast<size_t>(texel_bytes(format));
                    const bool is_nearest = !std::memcmp(want, out.at(x, y), n);
                    const bool is_toward_zero = !std::memcmp(toward_zero, out.at(x, y), n);
                    const bool is_single = format != fmt_float16 && !std::memcmp(single, out.at(x, y), n);
                    nearest += is_nearest;
                    zero += is_toward_zero;
                    other += is_single;
                    if (!is_nearest && !is_toward_zero && !is_single && ++wrong <= 5) {
                        double got[4];
                        out.get(x, y, got);
                        ADD_FAILURE() << "(" << x << ", " << y << ") value " << v << ": got "
                                      << got[0] << " " << got[1] << " " << got[2] << " " << got[3];
                    }
                }
            EXPECT_EQ(wrong, 0);
            std::printf("%s, ramp from %g: of %d texels, %d as to nearest, %d as toward zero, "
                        "%d as the single product to nearest\n",
                        format_name(format).c_str(), static_cast<double>(ramp.sz), w * h, nearest,
                        zero, other);
        }
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc > 1) dll_path = argv[1];
    return RUN_ALL_TESTS();
}
