// The Direct3D 11 stand-in of the editor, checked against plain C: shaders
// compiled at run time and run through its exec_pixelshader_data on each
// object format, its data services' round trips and rounding, its modes,
// what Wine's compiler takes, its compiler hook, and a loaded velmora.auf2
// served by it.
#include <windows.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/windows64/d3d_standin.h"

namespace {

using namespace d3dhost;

// Default name of the plug-in under test. main replaces it with the first argument left after
// GoogleTest has taken its flags, before any test runs, and the Plugin test hands it to
// plugin::load.
std::string dll_path = "velmora.auf2";

// The tests share one host, built on the first call and so after main has begun, not during static
// initialisation. The language makes that first construction happen once even if two threads
// arrive together, which matters to TwoThreadsAtOnce. Construction can end without a usable
// device, so the tests that use the host assert ok() first.
host& the_host() {
    static host h;
    return h;
}

// The services at their offsets, as a filter finds them.
template <class F>
F service_at(void* video, service s) {
    // The service struct is read as raw bytes at an offset, so the pointer is copied out with
    // memcpy instead of through a cast pointer. F has to be a pointer type, since sizeof f decides
    // how much is read. An empty slot gives a null f without complaint; it is the caller who must
    // not call it.
    F f;
    std::memcpy(&f, static_cast<uint8_t*>(video) + offset_of(s), sizeof f);
    return f;
}

// These signatures are taken on trust: service_at copies bytes into whichever type it is given, so
// a wrong parameter list still compiles and goes wrong only when the service is called. Names are
// UTF-16, and in the calls below a null name stands for the object itself.
typedef void (*create_fn)(const char16_t*, const void*, int32_t, int32_t);
typedef ID3D11Texture2D* (*texture_fn)(const char16_t*);
typedef bool (*copy_fn)(const char16_t*, const char16_t*);
typedef bool (*clear_fn)(const char16_t*, uint32_t);
// In order: bytecode and its size in bytes, target name, source names and their count, constants
// and their size in bytes, then blend and sampler state. The tests pass null for both states.
typedef bool (*exec_fn)(const uint8_t*, int32_t, const char16_t*, const char16_t**, int32_t, void*,
                        int32_t, ID3D11BlendState*, ID3D11SamplerState*);
typedef bool (*size_fn)(const char16_t*, int32_t*, int32_t*);
// After the buffer come width, height, the row pitch in bytes and the data format; set_data takes
// the same order. The pitch may exceed a row's bytes, and the gap is padding.
typedef bool (*get_data_fn)(const char16_t*, void*, int32_t, int32_t, int32_t, int32_t);
typedef bool (*set_data_fn)(const char16_t*, const void*, int32_t, int32_t, int32_t, int32_t);
typedef void (*get_image_fn)(void*);
typedef void (*set_image_fn)(void*, int32_t, int32_t);

// The pointers are copied when the object is built, so a services value describes the struct as it
// was at that moment, and it can equally be built from a byte copy of the struct, as
// MisuseIsReported does. Slots that are null stay null here. release_image_resource has no field;
// the tests that need it fetch it with service_at.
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

// A host without an alignment rule for the data services' rows, for the
// stand-in's own checks at any size.
modes any_pitch() {
    // Under the default modes a pitch must be a multiple of 16 bytes, as ReleaseAndThePitchRule
    // checks. A row of 37 RGBA8 texels is 148 bytes, which is not one, so tests with odd widths
    // and tight rows pass these modes to the call.
    modes m;
    m.pitch_multiple = 1;
    return m;
}

// Compiles the entry point main. A function that returns a value cannot use ASSERT, so a failed
// compile is recorded with the compiler's messages and execution goes on; callers that need the
// bytecode assert that it is not empty.
std::vector<uint8_t> compiled(const std::string& source, const char* target = "ps_5_0") {
    std::vector<uint8_t> code;
    std::string messages;
    EXPECT_TRUE(compile(source, "main", target, &code, &messages)) << messages;
    return code;
}

// ---- reference conversions, from the formulas --------------------------------

// Half to nearest even, the long way: the two neighbours on the half grid
// and the nearer (the even one on a tie).
uint16_t ref_half(double v) {
    // NaN has to leave first. Each comparison below is false for it, so the search would stay at
    // lo = 0 and the function would return a zero. Sign and payload are dropped: one quiet NaN
    // stands for them all.
    if (std::isnan(v)) return 0x7e00;
    // signbit, not v < 0, because negative zero has to give 0x8000.
    const uint16_t sign = std::signbit(v) ? 0x8000 : 0;
    const double a = std::fabs(v);
    uint16_t lo = 0;  // the largest finite half magnitude ≤ a
    // Binary search over bit patterns, which works because positive halves sort like their
    // patterns. The bound 0x7bff keeps infinity and the NaNs out. For 1 + 2^-11 the step 0x4000
    // (2.0) is refused, the steps 0x2000 to 0x0400 add up to 0x3c00 (1.0), and the smaller ones
    // are refused since 0x3c01 is already 1 + 2^-10.
    for (int step = 0x4000; step; step >>= 1)
        if (lo + step <= 0x7bff && half_value(static_cast<uint16_t>(lo + step)) <= a)
            lo = static_cast<uint16_t>(lo + step);
    if (half_value(lo) == a) return static_cast<uint16_t>(sign | lo);
    const double lov = half_value(lo);
    // Above the largest finite half the grid is continued to 65536, the value the next pattern
    // would have, while the result there is infinity. So 65519.99 is nearer to 65504 and stays
    // 0x7bff, and 65520 is a tie.
    const double hiv = lo == 0x7bff ? 65536.0 : half_value(static_cast<uint16_t>(lo + 1));
    const uint16_t hi = lo == 0x7bff ? 0x7c00 : static_cast<uint16_t>(lo + 1);
    // Consecutive patterns alternate between even and odd, so on a tie the low bit of lo decides.
    // 1 + 3·2^-11 lies midway between 0x3c01 and 0x3c02; lo is odd, so hi is taken. 65520 goes to
    // infinity by the same rule, 0x7bff being odd.
    const uint16_t nearer = a - lov < hiv - a ? lo : a - lov > hiv - a ? hi : (lo & 1) ? hi : lo;
    return static_cast<uint16_t>(sign | nearer);
}

// Nearest code, halves upward: 0.5 at 8 bits is 127.5, plus 0.5 gives 128. The test is written !(v
// > 0) so that NaN gives 0 along with zero and the negatives, and values from 1 up return before
// the product, so infinity never reaches the conversion to an integer.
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
            // half_bits rounds to nearest and may land farther from zero than the value. Taking
            // one from the pattern then steps toward zero for either sign, as the sign is the top
            // bit: 65520 becomes infinity (0x7c00), then 0x7bff. A zero is never larger in
            // magnitude than its input, so the subtraction cannot wrap, and an infinite or NaN
            // input is left alone.
            uint16_t b = half_bits(rgba[c]);
            if (std::fabs(half_value(b)) > std::fabs(rgba[c])) b = static_cast<uint16_t>(b - 1);
            t[c] = half_value(b);
        } else {
            // Green, channel 1, has six bits in B5G6R5 and the other colours five. The remaining
            // UNORM formats here have the same width in each channel.
            const int bits = format == fmt_b5g6r5    ? (c == 1 ? 6 : 5)
                             : format == fmt_unorm16 ? 16
                                                     : 8;
            const double m = std::ldexp(1.0, bits) - 1;
            // Both comparisons are false for NaN, so it ends as 0 like the negatives.
            const double v = rgba[c] > 1 ? 1 : rgba[c] > 0 ? rgba[c] : 0;
            // The cut code is turned back into a fraction, because store_texel takes values and
            // rounds them to nearest. A value already on the grid keeps its code: 0.5 at 8 bits is
            // 127.5, cut to 127, passed on as 127/255 and stored as 127.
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
        // The maximum and the value are float so that the product is rounded to single precision
        // before it is rounded to a code. In double the product near a half could fall on the
        // other side, and the result would no longer be the one llvmpipe gives.
        const float m = static_cast<float>(std::ldexp(1.0, bits) - 1);
        const float v = static_cast<float>(rgba[c] > 1 ? 1 : rgba[c] > 0 ? rgba[c] : 0);
        // nearbyint follows the current rounding mode, by default nearest with ties to even. The
        // division is done in double so that store_texel receives the code's own fraction and
        // gives the same code back.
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
        {1 + 0x1p-11, 0x3c00},      // tie: to the even below
        {1 + 3 * 0x1p-11, 0x3c02},  // tie: to the even above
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
    // A NaN is unequal to itself and its payload is not promised, so it is only checked to stay a
    // NaN.
    EXPECT_TRUE(std::isnan(half_value(half_bits(std::nan("")))));
    for (int b = 0; b < 0x10000; ++b) {  // every finite half is its own value
        const auto bits = static_cast<uint16_t>(b);
        // An exponent field of all ones marks the infinities and NaNs, which are not finite values
        // and are skipped.
        if ((bits & 0x7c00) == 0x7c00) continue;
        ASSERT_EQ(half_bits(half_value(bits)), bits) << b;
    }
}

TEST(Conversions, TexelsConvertAsTheFormulasSay) {
    // Every UNORM depth pair on every code, and the UNORM codes to half.
    for (int code = 0; code < 65536; ++code) {
        const double v = code / 65535.0;
        uint8_t from[8] = {}, to[8] = {};
        // The product repeats the 16-bit code in all four channels: 0x1234 becomes
        // 0x1234123412341234. The code is below 65536, so no lane carries into the next.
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
        // Five low bits, six in the middle, five on top. Code 32768 is slightly above one half and
        // gives 16, 32 and 16, that is 16 | 32 << 5 | 16 << 11 = 0x8410.
        ASSERT_EQ(p, ref_unorm(v, 5) | ref_unorm(v, 6) << 5 | ref_unorm(v, 5) << 11) << code;
    }
    for (int code = 0; code < 256; ++code) {
        uint8_t from[4] = {static_cast<uint8_t>(code), 0, 0, 255}, to[8] = {};
        convert_texel(from, fmt_unorm8, to, fmt_unorm16);
        uint16_t u = 0;
        std::memcpy(&u, to, 2);
        // 65535 is 255 · 257, so each 8-bit code has an exact 16-bit counterpart: 200 becomes
        // 51400. No rounding is involved, and going back is exact too.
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
        // NaN is spelled out so that the rule can be read here, though ref_unorm gives 0 for it as
        // well. Negative halves and negative infinity give 0, and halves from 1 up, infinity
        // included, give 65535.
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
    // The level depends on the machine's driver, so it is printed for the log. The enumerators
    // grow with the level, so the check accepts 11.0 (printed as b000) and anything later. Shader
    // model 5.0, the ps_5_0 target used here, needs that much.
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

// The stored code without conversion: a byte widened for RGBA8, otherwise two bytes at 2 · c. The
// image must therefore have four channels of 8 or 16 bits; R8 and B5G6R5 images are not laid out
// this way.
uint16_t code_of(const image& im, int x, int y, int c) {
    if (im.format == fmt_unorm8) return im.at(x, y)[c];
    uint16_t v = 0;
    std::memcpy(&v, im.at(x, y) + 2 * c, 2);
    return v;
}

// Random texels as raw bytes, so UNORM formats get arbitrary codes. The generator is taken by
// reference: successive images differ, while a fixed seed repeats the same run.
image random_image(std::mt19937& rng, int w, int h, int format) {
    image im(w, h, format);
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& b : im.texels) b = static_cast<uint8_t>(byte(rng));
    if (format == fmt_float16)  // finite halves only: NaN payloads need not survive a shader
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) {
                    uint16_t v = code_of(im, x, y, c);
                    // Clearing the top exponent bit turns the exponent 31 into 15 and keeps sign
                    // and mantissa, so infinity 0x7c00 becomes 1.0 (0x3c00) and the NaN 0xfe00
                    // becomes 0xbe00. Patterns that were finite are not touched.
                    if ((v & 0x7c00) == 0x7c00) v = static_cast<uint16_t>(v & ~0x4000);
                    std::memcpy(im.at(x, y) + 2 * c, &v, 2);
                }
    return im;
}

// Runs integer_shader on random texels and recomputes each channel in C from the codes. The object
// is first copied to resource:src, because exec refuses a source that is also the target. The
// small and odd sizes reach the neighbour lookup's edge and rows that are not a multiple of 16
// bytes.
TEST(Exec, IntegerShaderMatchesCOnEveryPixel) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    const auto code = compiled(integer_shader);
    ASSERT_FALSE(code.empty());
    std::mt19937 rng(17);
    const struct { int w, h; } sizes[] = {{1, 1}, {2, 2}, {37, 23}, {1, 40}, {65, 1}};
    for (int format : object_formats)
        for (const auto& s : sizes) {
            SCOPED_TRACE(format_name(format) + " " + std::to_string(s.w) + "x" +
                         std::to_string(s.h));
            image obj = random_image(rng, s.w, s.h, format);
            const image other = random_image(rng, s.w, s.h, format);
            const image before = obj;
            // A scale of 0 tells the shader that the texels are halves: it then works on their
            // bits instead of multiplying by the scale.
            const uint32_t scale = format == fmt_float16 ? 0 : format == fmt_unorm16 ? 65535 : 255;
            // For halves the results are capped at 0x7bff, the largest finite one, so the shader
            // never has to write an infinity or a NaN.
            const uint32_t max = format == fmt_float16 ? 0x7bff : scale;
            // Laid out as the shader's p and q: scale, factor 5, shift 3, cap, then width and the
            // mask 0x100. Changing a number here means changing the C formula below as well. exec
            // is given 24 of the 32 bytes, up to q.y, the last one the shader reads, so the
            // constants end inside a register.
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
            }, any_pitch());
            ASSERT_TRUE(r.result);
            // The message after << is evaluated only when the check fails, and then faults has a
            // first element. The same form is used in the tests below.
            EXPECT_TRUE(r.faults.empty()) << r.faults[0];
            EXPECT_EQ(r.draws, 1);
            ASSERT_EQ(obj.w, s.w);
            ASSERT_EQ(obj.format, format);
            int wrong = 0;
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x)
                    for (int c = 0; c < 4; ++c) {
                        const uint32_t u = code_of(before, x, y, c);
                        // Neighbours swap in pairs, 0 with 1 and 2 with 3. At an odd width the
                        // last column has no partner and reads itself: with w = 37, x = 36 asks
                        // for 37 and is clamped to 36.
                        const uint32_t v = code_of(other, std::min(x ^ 1, s.w - 1), y, c);
                        // With u = 255, v = 10, x = 1 and y = 2 this is (1275 + 30 + 1 + 8) >> 3 =
                        // 164. The low bit of u then flips it to 165, the mask adds nothing since
                        // v is below 256, and the cap of 255 leaves it.
                        uint32_t e =
                            (u * 5 + v * 3 + (x & 7) + (static_cast<uint32_t>(y) << 2)) >> 3;
                        e = (e ^ (u & 1)) | (v & 0x100);
                        e = std::min(e, max);
                        // wrong is raised only on a mismatch, and the first five are described.
                        // The total is still checked after the loop, so a broken shader gives a
                        // short report.
                        if (code_of(obj, x, y, c) != e && ++wrong <= 5)
                            ADD_FAILURE() << "(" << x << ", " << y << ") channel " << c << ": "
                                          << code_of(obj, x, y, c) << ", C gives " << e;
                    }
            EXPECT_EQ(wrong, 0);
            // Only set_data for resource:b counts as traffic to video memory: at 37x23 in RGBA8
            // that is 3404 bytes. The copy of the object stays on the device, and neither the
            // constants nor the draw are added.
            EXPECT_EQ(r.to_video, static_cast<uint64_t>(s.w) * s.h * texel_bytes(format));
            EXPECT_EQ(r.to_main, 0u);
        }
}

// Exact float values written by a shader to each format: what the render
// target makes of them. Direct3D leaves some freedom here, and llvmpipe
// takes it: halves are cut toward zero, UNORM codes are the single-precision
// product v·max rounded to nearest. The data services round to nearest, as
// Direct3D documents; a filter that needs exact results writes values the
// format holds exactly, which either rounding keeps.
const char* const ramp_shader = R"(
cbuffer k : register(b0) { float4 s; };
float4 main(float4 pos : SV_Position) : SV_Target {
    precise float v = (pos.x - 0.5) * s.x + (pos.y - 0.5) * s.y + s.z;
    return float4(v, -v, v * 0.5, s.w);
}
)";

// Draws known float ramps into a created resource of each format, reads them back and compares
// them bit for bit with the rounding expected of llvmpipe. How many texels differ from rounding to
// nearest is only printed. Another driver may round differently and then fails here without being
// wrong by Direct3D's rules.
TEST(Exec, RenderTargetRounding) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    const auto code = compiled(ramp_shader);
    ASSERT_FALSE(code.empty());
    const int w = 256, h = 64;
    const struct {
        float sx, sy, sz;
    } ramps[] = {
        {0x1p-8f, 0x1p-14f, 0.0f},   // 0 … 1 in steps of 2^-14: many half ties
        {0x1p-6f, 0x1p-12f, -0.5f},  // −0.5 … 3.5
        {0x1p-13f, 0x1p-19f, 1.0f},  // just above 1: ties between 11-bit steps
        {0x1p-22f, 0x1p-28f, 0.0f},  // subnormal halves
    };
    // B5G6R5 is left out: llvmpipe goes through 8 bits first (a filter
    // refuses that format anyway).
    const int targets[] = {fmt_float16, fmt_unorm16, fmt_unorm8, fmt_r8};
    for (int format : targets)
        for (const auto& ramp : ramps) {
            SCOPED_TRACE(format_name(format) + " ramp from " + std::to_string(ramp.sz));
            // The object only carries the call. The drawing goes to resource:t, which takes its
            // format from created_format in the modes, so formats an object does not have, such as
            // R8, can be targets too.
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
                    // it, else the widest, which holds every code.
                    const int data = format == fmt_unorm8    ? data_rgba8
                                     : format == fmt_float16 ? data_hf64
                                                             : data_pa64;
                    // The data formats serve directly as image formats, so image, texel_bytes and
                    // convert_texel take them as they are.
                    image got(w, h, data);
                    if (!sv.get_data(u"resource:t", got.texels.data(), w, h, w * texel_bytes(data),
                                     data))
                        return false;
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x) {
                            uint8_t native[8];
                            // Going back to the target's own format loses nothing: an R8 code of
                            // 200 is read as 51400 in 16 bits and converts to 200 again. The
                            // comparison below can therefore be made on the target's bytes.
                            convert_texel(got.at(x, y), data, native, format);
                            std::memcpy(out.at(x, y), native,
                                        static_cast<size_t>(texel_bytes(format)));
                        }
                    return true;
                },
                m);
            ASSERT_TRUE(r.result);
            int wrong = 0, off_nearest = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // The shader takes 0.5 off the pixel centre, so x and y are whole numbers
                    // here. The steps are powers of two and the sums fit in a float's 24 bits, so
                    // C and shader start from exactly the same v, and a difference can come only
                    // from storing it.
                    const float v =
                        static_cast<float>(x) * ramp.sx + static_cast<float>(y) * ramp.sy + ramp.sz;
                    const double rgba[4] = {v, -v, v * 0.5, 0.75};
                    uint8_t want[8] = {}, nearest[8] = {};
                    if (format == fmt_float16)
                        store_texel_toward_zero(rgba, format, want);
                    else
                        store_texel_single(rgba, format, want);
                    // The nearest rounding serves for the printed count alone; want, chosen by
                    // format above, is what the texel has to equal.
                    store_texel(rgba, format, nearest);
                    const size_t n = static_cast<size_t>(texel_bytes(format));
                    off_nearest += std::memcmp(nearest, out.at(x, y), n) != 0;
                    if (std::memcmp(want, out.at(x, y), n) && ++wrong <= 5) {
                        double got[4];
                        out.get(x, y, got);
                        ADD_FAILURE() << "(" << x << ", " << y << ") value " << v << ": got "
                                      << got[0] << " " << got[1] << " " << got[2] << " " << got[3];
                    }
                }
            EXPECT_EQ(wrong, 0);
            std::printf("%s, ramp from %g: %d of %d texels differ from rounding to nearest\n",
                        format_name(format).c_str(), static_cast<double>(ramp.sz), off_nearest,
                        w * h);
        }
}

// ---- what Wine's compiler takes ----------------------------------------------

#define PS_MAIN "float4 main(float4 pos : SV_Position) : SV_Target {"

// Pins down in both directions what the compiler takes: a row fails when a listed construct stops
// compiling and also when a refused one starts to compile. Each row is a whole shader with a
// single feature in question, so a refusal can be put down to that feature.
TEST(Compiler, TakesWhatTheHeaderSays) {
    const struct {
        const char* what;
        bool taken;
        const char* source;
    } cases[] = {
        {"Texture2D.Load, with an offset", true,
         "Texture2D<float4> t : register(t0);\n" PS_MAIN
         " int3 p = int3(pos.xy, 0); return t.Load(p) + t.Load(p, int2(1, 0)); }"},
        {"constant buffer, fixed index into an array", true,
         "cbuffer k : register(b0) { float4 w[4]; int4 n; };\n" PS_MAIN " return w[2] * n.x; }"},
        {"integer and bit operations", true,
         PS_MAIN " int i = (int)pos.x - 9; uint u = (uint)pos.y;\n"
                 " return (float4)int4(i >> 1, i / 4, (int)(~u & 255), (int)(u * 65537 % 7)); }"},
        {"asuint", true, PS_MAIN " return (float)(asuint(pos.x) >> 23); }"},
        {"if, a plain for loop, while", true,
         PS_MAIN " float r = 0; for (int i = 0; i < 3; ++i) r += pos.x;\n"
                 " int j = 0; while (j < 2) { r += 1; j++; } if (r > 4) r = 4; return r; }"},
        {"precise, round, floor, saturate, min, max, abs, lerp, dot, ldexp", true,
         PS_MAIN " precise float v = round(pos.x * 0.3) + floor(pos.y * 0.3);\n"
                 " return float4(saturate(v), min(v, 2), abs(max(v, -1)), lerp(v, dot(pos.xy, "
                 "pos.xy), ldexp(0.5, 1))); }"},
        {"#define", true, "#define TWICE(x) ((x) * 2)\n" PS_MAIN " return TWICE(pos.x); }"},
        {"static const array, fixed index", true,
         "static const int t[3] = {1, 2, 3};\n" PS_MAIN " return (float)t[1]; }"},
        {"several returns in main", true, PS_MAIN " if (pos.x > 3) return 1; return 0; }"},
        {"Texture2D<uint4>", true,
         "Texture2D<uint4> t : register(t0);\n" PS_MAIN " return (float4)t.Load(int3(0, 0, 0)); }"},
        {"a call to a function of the shader's own", false,
         "float twice(float x) { return x * 2; }\n" PS_MAIN " return twice(pos.x); }"},
        {"?:", false, PS_MAIN " return pos.x > 3 ? 1 : 0; }"},
        {"the u suffix", false, PS_MAIN " return (float)((uint)pos.x & 255u); }"},
        {"f32tof16", false, PS_MAIN " return (float)f32tof16(pos.x); }"},
        {"f16tof32", false, PS_MAIN " return f16tof32((uint)pos.x); }"},
        {"asfloat", false, PS_MAIN " return asfloat((uint)pos.x); }"},
        {"asint", false, PS_MAIN " return (float)asint(pos.x); }"},
        {"[unroll]", false,
         PS_MAIN " float r = 0; [unroll] for (int i = 0; i < 3; ++i) r += pos.x; return r; }"},
        {"an array index varying at run time", false,
         "cbuffer k : register(b0) { float4 w[4]; };\n" PS_MAIN " return w[(int)pos.x & 3]; }"},
        {"break", false,
         PS_MAIN
         " float r = 0; for (int i = 0; i < 4; ++i) { if (r > pos.x) break; r += 1; } return r; }"},
        {"switch", false,
         PS_MAIN " float r = 0; switch ((int)pos.x & 1) { case 0: r = 1; break; default: r = 2; "
                 "break; } return r; }"},
        {"discard", false, PS_MAIN " if (pos.x > 3) discard; return 1; }"},
        {"GetDimensions", false,
         "Texture2D<float4> t : register(t0);\n" PS_MAIN
         " uint w, h; t.GetDimensions(w, h); return (float)w; }"},
        {"any", false, PS_MAIN " float r = 0; if (any(pos.xy > 3)) r = 1; return r; }"},
        {"64-bit integers", false,
         PS_MAIN " uint64_t a = (uint64_t)pos.x; return (float)(a >> 1); }"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> code;
        std::string messages;
        const bool taken = compile(c.source, "main", "ps_5_0", &code, &messages);
        EXPECT_EQ(taken, c.taken) << c.what << "\n" << messages;
    }
    // Intrinsics it lacks, each on its own.
    for (const char* call :
         {"frac(pos.x)", "trunc(pos.x)", "fmod(pos.x, 3.0)", "sqrt(pos.x)", "rcp(pos.x)",
          "sign(pos.x)", "step(0.5, pos.x)", "exp2(pos.x)", "mad(pos.x, 2.0, 1.0)",
          "(float)isnan(pos.x)", "(float)isfinite(pos.x)", "(float)countbits((uint)pos.x)",
          "(float)firstbithigh((uint)pos.x)"}) {
        std::vector<uint8_t> code;
        std::string messages;
        // Each intrinsic gets a shader of its own, since in a common one the first refusal would
        // hide the rest. The scalar result is widened to float4 by the return.
        EXPECT_FALSE(compile(std::string(PS_MAIN " return ") + call + "; }", "main", "ps_5_0",
                             &code, &messages))
            << call;
    }
    // Compute-shader semantics are not taken at all.
    std::vector<uint8_t> code;
    std::string messages;
    EXPECT_FALSE(
        compile("RWTexture2D<float4> o : register(u0);\n[numthreads(8, 8, 1)]\n"
                "void main(uint3 id : SV_DispatchThreadID) { o[id.xy] = 1; }",
                "main", "cs_5_0", &code, &messages));
}

// What the integer operations a filter's floors rest on compute, pixel by
// pixel against C over negative and positive values: >> on int is an
// arithmetic shift (a floor), / truncates toward zero, float → int cuts
// toward zero, floor is a floor, round takes ties to even, uint products
// wrap. Each result goes out as a 16-bit code in R16G16B16A16_UNORM.
const char* const semantics_shader = R"(
cbuffer k : register(b0) { int4 p; };
float4 main(float4 pos : SV_Position) : SV_Target {
    int i = (int)pos.x + (int)pos.y * p.x - p.y;
    float f = (float)i * 0.25;
    int4 r = int4(i >> 2, i / 3, (int)(f - 0.5), (int)floor(f));
    if (p.z == 1) r = int4((int)round(f), (int)((uint)(i + 40000) * 65537 >> 7), i % 5, (i * 181) >> 3);
    return (float4)(uint4)(r & 65535) / 65535.0;
}
)";

// The C side of semantics_shader: 0 to 3 are the components of its first int4, 4 to 7 those of the
// second. At i = −1, f is −0.25: the shift gives −1, the division 0, the cast of −0.75 gives 0 and
// the floor −1, so the kinds of rounding can be told apart.
int64_t c_semantic(int which, int i) {
    const float f = static_cast<float>(i) * 0.25f;
    switch (which) {
        case 0: return i >> 2;  // arithmetic on every compiler here
        case 1: return i / 3;
        case 2: return static_cast<int>(f - 0.5f);
        case 3: return static_cast<int>(std::floor(f));
        // Ties to even, under the default rounding mode: i = 2 gives 0.5 and so 0, i = 6 gives 1.5
        // and so 2.
        case 4: return static_cast<int>(std::nearbyint(f));
        // Adding 40000 makes the factor positive over the tested range of −4096 to 4095. The
        // products lie between about 2.35 and 2.89 billion, beyond a signed int, so the
        // multiplication has to be unsigned and the shift brings in zeros.
        case 5: return static_cast<int64_t>((static_cast<uint32_t>(i + 40000) * 65537u) >> 7);
        // The remainder takes the sign of the dividend: −7 % 5 is −2.
        case 6: return i % 5;
        default: return (i * 181) >> 3;
    }
}

TEST(Compiler, IntegerOperationsComputeAsInC) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    const auto code = compiled(semantics_shader);
    ASSERT_FALSE(code.empty());
    const int w = 128, h = 64;
    for (int set = 0; set < 2; ++set) {
        image obj(w, h, fmt_unorm16);
        // The shader computes x + y · 128 − 4096, so over the 128x64 pixels i runs through −4096
        // to 4095 once. The third constant picks which four operations are written.
        const int32_t k[4] = {w, w * h / 2, set, 0};
        const report r = the_host().call(obj, [&](void* video) {
            return services(video).exec(code.data(), static_cast<int32_t>(code.size()), u"object",
                                        nullptr, 0, const_cast<int32_t*>(k), 16, nullptr, nullptr);
        });
        ASSERT_TRUE(r.result);
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) {
                    const int i = x + y * w - w * h / 2;
                    // The shader masks to 16 bits as well, so a negative result travels as its
                    // two's complement: −1 is 65535 and is written as 1.0. Each such code divided
                    // by 65535 returns to itself when R16G16B16A16_UNORM stores it.
                    const auto want = static_cast<uint16_t>(c_semantic(4 * set + c, i) & 65535);
                    if (code_of(obj, x, y, c) != want && ++wrong <= 5)
                        ADD_FAILURE() << "operation " << 4 * set + c << " on " << i << ": "
                                      << code_of(obj, x, y, c) << ", C gives " << want;
                }
        EXPECT_EQ(wrong, 0);
    }
}

// ---- the data services ------------------------------------------------------------

// A texel converted as the formulas say (same format: copied).
void ref_convert(const uint8_t* from, int ff, uint8_t* to, int tf) {
    // Equal formats are copied as bytes. Going through values would turn each NaN into the single
    // pattern ref_half returns and lose its payload.
    if (ff == tf) {
        std::memcpy(to, from, static_cast<size_t>(texel_bytes(ff)));
        return;
    }
    double v[4];
    for (int c = 0; c < 4; ++c) {
        uint16_t code = 0;
        // Whatever is not RGBA8 is read as four 16-bit channels, so only the three object formats
        // and the matching data formats may be passed, on either side.
        if (ff == fmt_unorm8)
            code = from[c];
        else
            std::memcpy(&code, from + 2 * c, 2);
        v[c] = ff == fmt_float16  ? half_value(code)
               : ff == fmt_unorm8 ? code / 255.0
                                  : code / 65535.0;
    }
    for (int c = 0; c < 4; ++c) {
        if (tf == fmt_unorm8) {
            to[c] = static_cast<uint8_t>(ref_unorm(v[c], 8));
            continue;
        }
        const uint16_t code =
            tf == fmt_float16 ? ref_half(v[c]) : static_cast<uint16_t>(ref_unorm(v[c], 16));
        std::memcpy(to + 2 * c, &code, 2);
    }
}

image all_patterns(std::mt19937& rng, int w, int h, int format) {
    image im(w, h, format);
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& b : im.texels) b = static_cast<uint8_t>(byte(rng));
    if (format == fmt_float16)  // every half, NaNs and infinities among them
        for (size_t i = 0; i < im.texels.size() / 2; ++i) {
            // Multiplying by an odd number modulo 65536 never gives the same result for two
            // different i below 65536, so the first 65536 channels hold each pattern once,
            // starting 0, 40503, 15470. After that the sequence repeats.
            const auto bits = static_cast<uint16_t>(i * 40503u);  // odd: a permutation of 0 … 65535
            std::memcpy(&im.texels[2 * i], &bits, 2);
        }
    return im;
}

// Sends rows with one pitch and reads them with another, for each pair of object and data format.
// Checked are the bytes stored in the object, the bytes that come back, the traffic counted and
// the padding. Where the object's format holds the sent values exactly, the result must also equal
// what was sent.
TEST(Data, RoundTripsAndRoundsAsStated) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    std::mt19937 rng(5);
    const int w = 256, h = 67;  // w · h · 4 > 65536: every half at least once
    const int data_formats[] = {data_rgba8, data_pa64, data_hf64};
    for (int t : object_formats)
        for (int f : data_formats) {
            SCOPED_TRACE(format_name(t) + " object, data format " + std::to_string(f));
            const image sent = all_patterns(rng, w, h, f);
            const int row = w * texel_bytes(f);
            // The two pitches differ from each other and from the row, so a service that assumes
            // tight rows, or carries one pitch over to the other call, shifts its rows visibly.
            // For RGBA8 they are 1048 and 1064 bytes around a row of 1024; neither is a multiple
            // of 16, hence any_pitch.
            const int pitch_in = row + 24, pitch_out = row + 40;
            std::vector<uint8_t> in(static_cast<size_t>(pitch_in) * h, 0x11);
            for (int y = 0; y < h; ++y)
                std::memcpy(&in[static_cast<size_t>(y) * pitch_in], sent.at(0, y),
                            static_cast<size_t>(row));
            std::vector<uint8_t> out(static_cast<size_t>(pitch_out) * h, 0xee);
            image obj(w, h, t);
            const report r = the_host().call(obj, [&](void* video) {
                services sv(video);
                // Written under the name object and read with a null name, so the test also needs
                // both to mean the same image. Reading starts only if writing succeeded.
                return sv.set_data(u"object", in.data(), w, h, pitch_in, f) &&
                       sv.get_data(nullptr, out.data(), w, h, pitch_out, f);
            }, any_pitch());
            ASSERT_TRUE(r.result);
            // Only the rows' own bytes are counted, not the padding that the pitches add.
            EXPECT_EQ(r.to_video, static_cast<uint64_t>(row) * h);
            EXPECT_EQ(r.to_main, static_cast<uint64_t>(row) * h);
            // The format holds every value sent: back bit for bit.
            const bool exact = t == f || (t == fmt_unorm16 && f == data_rgba8);
            int wrong = 0;
            for (int y = 0; y < h; ++y) {
                const uint8_t* back = &out[static_cast<size_t>(y) * pitch_out];
                for (int x = 0; x < w; ++x) {
                    uint8_t stored[8], want[8];
                    ref_convert(sent.at(x, y), f, stored, t);
                    // The way back starts from the stored texel, not the sent one, because a value
                    // may be rounded twice: once into the object's format and once out of it.
                    ref_convert(stored, t, want, f);
                    const size_t n = static_cast<size_t>(texel_bytes(f)),
                                 nt = static_cast<size_t>(texel_bytes(t));
                    if ((std::memcmp(obj.at(x, y), stored, nt) ||
                         std::memcmp(back + x * n, want, n) ||
                         (exact && std::memcmp(back + x * n, sent.at(x, y), n))) &&
                        ++wrong <= 5)
                        ADD_FAILURE() << "texel (" << x << ", " << y << ")";
                }
                // Bytes past the row must still hold the 0xee they were filled with, in the last
                // row as well.
                for (int b = row; b < pitch_out; ++b)
                    if (back[b] != 0xee && ++wrong <= 5)
                        ADD_FAILURE() << "row " << y << ": pitch padding written";
            }
            EXPECT_EQ(wrong, 0);
        }
}

// Hand-computed codes, independent of ref_unorm. 2^-9 is 0.498 of an 8-bit step and gives 0, but
// 127.998 of a 16-bit one and gives 128; 1 − 2^-11 gives 65503 of 65535. The infinities are
// clamped and NaN gives 0.
TEST(Data, RoundsTheStatedCases) {
    // (value sent as HF64, what an RGBA8 and a 16-bit object keep)
    const struct {
        double v;
        int unorm8, unorm16;
    } cases[] = {
        {0.5, 128, 32768}, {-0.25, 0, 0},
        {1.5, 255, 65535}, {HUGE_VAL, 255, 65535},
        {-HUGE_VAL, 0, 0}, {std::nan(""), 0, 0},
        {0x1p-9, 0, 128},  {0x1p-8, 1, 256},
        {0x1p-24, 0, 0},   {0.99951171875, 255, 65503},
    };
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    for (int t : {fmt_unorm8, fmt_unorm16}) {
        // The row sent is 8 · n bytes under the default modes, which want a multiple of 16. Ten
        // cases make 80 bytes; an odd number of cases would be refused for its pitch.
        const int n = static_cast<int>(sizeof cases / sizeof cases[0]);
        std::vector<uint16_t> sent(4 * n);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 4; ++c) sent[4 * i + c] = half_bits(cases[i].v);
        image obj(n, 1, t);
        ASSERT_TRUE(the_host()
                        .call(obj,
                              [&](void* video) {
                                  return services(video).set_data(u"object", sent.data(), n, 1,
                                                                  8 * n, data_hf64);
                              })
                        .result);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(code_of(obj, i, 0, 0), t == fmt_unorm8 ? cases[i].unorm8 : cases[i].unorm16)
                << format_name(t) << " from " << cases[i].v;
    }
}

// The older pair of services has no pitch or format: get_image and set_image move tight RGBA8 rows
// whatever the object's format, and set_image also gives the object a new size. The odd width of
// 33 shows that the 16-byte pitch rule does not reach them.
TEST(Data, EightBitServicesConvertAndResize) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    std::mt19937 rng(8);
    const int w = 33, h = 7;
    for (int t : object_formats) {
        SCOPED_TRACE(format_name(t));
        const image start = all_patterns(rng, w, h, t);
        const image rgba = all_patterns(rng, w + 2, h + 1, fmt_unorm8);
        image obj = start;
        std::vector<uint8_t> got(static_cast<size_t>(w) * h * 4);
        const report r = the_host().call(obj, [&](void* video) {
            services sv(video);
            // Reading comes first, because set_image replaces both the pixels and the size. got is
            // sized for the old dimensions.
            sv.get_image(got.data());
            sv.set_image(const_cast<uint8_t*>(rgba.texels.data()), w + 2, h + 1);
            int32_t nw = 0, nh = 0;
            return sv.size(u"object", &nw, &nh) && nw == w + 2 && nh == h + 1;
        });
        ASSERT_TRUE(r.result);
        // Counted at four bytes a texel even when the object has eight, since this is the RGBA8
        // data that crosses, not the texture.
        EXPECT_EQ(r.to_main, static_cast<uint64_t>(w) * h * 4);
        EXPECT_EQ(r.to_video, static_cast<uint64_t>(w + 2) * (h + 1) * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t want[4];
                ref_convert(start.at(x, y), t, want, fmt_unorm8);
                ASSERT_EQ(0, std::memcmp(want, &got[4 * (static_cast<size_t>(y) * w + x)], 4))
                    << x << ", " << y;
            }
        // After the call the host has written the texture back to obj, including the size set
        // within the call.
        ASSERT_EQ(obj.w, w + 2);
        ASSERT_EQ(obj.h, h + 1);
        for (int y = 0; y < h + 1; ++y)
            for (int x = 0; x < w + 2; ++x) {
                uint8_t want[8];
                ref_convert(rgba.at(x, y), fmt_unorm8, want, t);
                ASSERT_EQ(0, std::memcmp(want, obj.at(x, y), static_cast<size_t>(texel_bytes(t))))
                    << x << ", " << y;
            }
        // A null buffer only resizes.
        const report resized = the_host().call(obj, [&](void* video) {
            services(video).set_image(nullptr, 5, 4);
            return true;
        });
        EXPECT_EQ(obj.w, 5);
        EXPECT_EQ(obj.h, 4);
        EXPECT_EQ(resized.to_video, 0u);
    }
}

// ---- the other services and the modes -------------------------------------------

D3D11_TEXTURE2D_DESC desc_of(ID3D11Texture2D* t) {
    // A null texture gives a zeroed description, so a failed lookup shows up as a wrong size
    // instead of a crash. No reference is taken or released: the pointers from texture2d are used
    // here as borrowed.
    D3D11_TEXTURE2D_DESC d = {};
    if (t) t->GetDesc(&d);
    return d;
}

// Walks through the resource services in one call per format, good uses and refusals alike. Order
// matters: resource:small is created, read, copied over and cleared in turn, and the later sizes
// rest on the copy having made it 9x5.
TEST(Services, ResourcesAndTheirChecks) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    const auto code = compiled(ramp_shader);
    for (int t : object_formats) {
        SCOPED_TRACE(format_name(t));
        image obj(9, 5, t);
        std::vector<std::string> failed;
        const report r = the_host().call(obj, [&](void* video) {
            services sv(video);
            // Failures are gathered by name and reported after the call, so one failed check does
            // not stop the others.
            auto check = [&](bool ok, const char* what) {
                if (!ok) failed.push_back(what);
            };
            const D3D11_TEXTURE2D_DESC od = desc_of(sv.texture2d(u"object"));
            check(od.Width == 9 && od.Height == 5 && static_cast<int>(od.Format) == t,
                  "object's texture");
            check(sv.texture2d(nullptr) == sv.texture2d(u"object"), "a null name is the object");
            check(!sv.texture2d(u"resource:none") && !sv.texture2d(u"tempbuffer"), "unknown names");
            int32_t w = 0, h = 0;
            check(sv.size(nullptr, &w, &h) && w == 9 && h == 5, "object's size");
            check(!sv.size(u"resource:none", &w, &h), "size of an unknown name");

            // Copies take the source's size and format; created resources the object's format.
            sv.create(u"resource:small", nullptr, 3, 2);
            const D3D11_TEXTURE2D_DESC sd = desc_of(sv.texture2d(u"resource:small"));
            check(sd.Width == 3 && sd.Height == 2 && static_cast<int>(sd.Format) == t,
                  "created resource");
            std::vector<uint8_t> bytes(3 * 2 * 8);
            // The buffer has room for the widest format, but only texel_bytes(t) bytes a texel are
            // read and then checked. Rows of three texels are 12 or 24 bytes, so the call needs
            // any_pitch.
            check(sv.get_data(u"resource:small", bytes.data(), 3, 2, 3 * texel_bytes(t), t),
                  "read it");
            bool all_5a = true;
            for (size_t i = 0; i < static_cast<size_t>(3 * 2 * texel_bytes(t)); ++i)
                all_5a &= bytes[i] == 0x5a;
            check(all_5a, "a resource made without pixels holds 0x5A bytes");
            check(sv.copy(u"resource:small", u"object"), "copy over it");
            const D3D11_TEXTURE2D_DESC cd = desc_of(sv.texture2d(u"resource:small"));
            check(cd.Width == 9 && cd.Height == 5 && static_cast<int>(cd.Format) == t,
                  "copy's size and format");
            check(!sv.copy(u"resource:small", u"resource:small"), "copy onto itself");
            check(!sv.copy(u"resource:x", u"resource:none"), "copy from an unknown name");
            check(!sv.copy(u"tempbuffer", u"object"), "copy to a host buffer");

            // Clear: the colour as RGBA8 back.
            check(sv.clear(u"resource:small", 0x80ff4000u), "clear");
            std::vector<uint8_t> rgba(9 * 5 * 4);
            check(sv.get_data(u"resource:small", rgba.data(), 9, 5, 36, data_rgba8),
                  "read the clear");
            // The colour's lowest byte is red: 0x80ff4000 reads back as red 00, green 40, blue ff,
            // alpha 80. The object's format keeps these codes closely enough to return them
            // unchanged.
            check(rgba[0] == 0x00 && rgba[1] == 0x40 && rgba[2] == 0xff && rgba[3] == 0x80,
                  "cleared colour");
            check(!sv.clear(u"resource:none", 0), "clear an unknown name");

            // Pixel-shader input the host refuses.
            const char16_t* self[1] = {u"object"};
            // A null source is the object, and so is a null target, so this pair must be refused
            // like the one that spells the name out.
            const char16_t* null_self[1] = {nullptr};
            const char16_t* unknown[1] = {u"resource:none"};
            const float k[4] = {0, 0, 0, 0};
            const auto n = static_cast<int32_t>(code.size());
            const uint8_t junk[64] = {1, 2, 3};
            auto* kp = const_cast<float*>(k);
            // The one pass meant to succeed. It shows that code and constants are in order, so
            // each refusal below is due to the argument it changes, and the draw count of 1 after
            // the call shows that the refused ones drew nothing.
            check(sv.exec(code.data(), n, u"object", nullptr, 0, kp, 16, nullptr, nullptr),
                  "a good pass");
            check(!sv.exec(code.data(), n, u"object", self, 1, kp, 16, nullptr, nullptr),
                  "source = target");
            check(!sv.exec(code.data(), n, nullptr, null_self, 1, kp, 16, nullptr, nullptr),
                  "null names both");
            check(!sv.exec(code.data(), n, u"object", unknown, 1, kp, 16, nullptr, nullptr),
                  "unknown source");
            check(!sv.exec(code.data(), n, u"tempbuffer", nullptr, 0, kp, 16, nullptr, nullptr),
                  "unknown target");
            check(!sv.exec(nullptr, n, u"object", nullptr, 0, kp, 16, nullptr, nullptr),
                  "null code");
            check(!sv.exec(code.data(), 0, u"object", nullptr, 0, kp, 16, nullptr, nullptr),
                  "empty code");
            check(!sv.exec(junk, 64, u"object", nullptr, 0, kp, 16, nullptr, nullptr),
                  "not bytecode");
            check(!sv.exec(code.data(), n, u"object", nullptr, -1, kp, 16, nullptr, nullptr),
                  "negative count");
            check(!sv.exec(code.data(), n, u"object", nullptr, 1, kp, 16, nullptr, nullptr),
                  "no sources");
            check(!sv.exec(code.data(), n, u"object", nullptr, 0, nullptr, 16, nullptr, nullptr),
                  "no constants");

            // Data services: the image's size, a whole row, a known format.
            std::vector<uint8_t> buf(9 * 5 * 8);
            // Nine HF64 texels are 72 bytes, the smallest pitch that holds a row. Each of these
            // calls departs from the valid one in a single argument.
            check(!sv.get_data(u"object", buf.data(), 8, 5, 72, data_hf64), "another width");
            check(!sv.get_data(u"object", buf.data(), 9, 5, 71, data_hf64), "a short pitch");
            check(!sv.get_data(u"object", buf.data(), 9, 5, 72, 87), "BGRA8");
            check(!sv.set_data(u"resource:none", buf.data(), 9, 5, 72, data_hf64),
                  "set an unknown name");
            return true;
        }, any_pitch());
        EXPECT_TRUE(r.result);
        for (const auto& f : failed) ADD_FAILURE() << f;
        EXPECT_TRUE(r.faults.empty()) << r.faults[0];
        EXPECT_EQ(r.draws, 1);
        // The resources went with the call.
        const report next = the_host().call(
            obj, [](void* video) { return !services(video).texture2d(u"resource:small"); });
        EXPECT_TRUE(next.result);
    }
}

// For each service in turn: its slot emptied, the service failing at once or after one success,
// and the service working. The lambda use has to tell success from failure even for services that
// return nothing, and does so by looking at their effect.
TEST(Services, ModesMakeServicesFailOrVanish) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    const auto code = compiled(ramp_shader);
    const float k[4] = {0, 0, 0, 1};
    // Each service used once (twice for fail_after), true if it did its job.
    auto use = [&](void* video, service s) {
        services sv(video);
        std::vector<uint8_t> buf(8 * 3 * 8, 0);
        int32_t w = 0, h = 0;
        switch (s) {
            case svc_get_image_data:
                // get_image returns nothing, so the buffer is filled with a value the object's
                // first byte does not have; if it is still there, nothing was written.
                buf.assign(buf.size(), 0x77);
                sv.get_image(buf.data());
                return buf[0] != 0x77;
            case svc_set_image_data: {
                // The new width is measured from the current one, because this runs twice in a
                // call. With one success allowed the object grows from 4 to 5, and the second use
                // must then leave it at 5, not at 6.
                int32_t before = 0;
                sv.size(u"object", &before, &h);
                sv.set_image(buf.data(), before + 1, 3);
                return sv.size(u"object", &w, &h) && w == before + 1;
            }
            case svc_create_image_resource:
                sv.create(u"resource:c", nullptr, 2, 2);
                return sv.size(u"resource:c", &w, &h);
            case svc_get_image_resource_texture2d: return sv.texture2d(u"object") != nullptr;
            case svc_copy_image_resource: return sv.copy(u"resource:d", u"object");
            case svc_clear_image_resource: return sv.clear(u"object", 0);
            case svc_exec_pixelshader_data:
                return sv.exec(code.data(), static_cast<int32_t>(code.size()), u"object", nullptr,
                               0, const_cast<float*>(k), 16, nullptr, nullptr);
            case svc_get_image_resource_size: return sv.size(u"object", &w, &h);
            case svc_get_image_resource_data:
                return sv.get_data(u"object", buf.data(), 4, 3, 32, data_hf64);
            case svc_set_image_resource_data:
                return sv.set_data(u"object", buf.data(), 4, 3, 32, data_hf64);
            case svc_release_image_resource: {
                // The resource is made first, so that there is something to release. Success means
                // its name is no longer known; a release that fails leaves it to be found.
                sv.create(u"resource:r", nullptr, 2, 2);
                service_at<void (*)(const char16_t*)>(video, svc_release_image_resource)(
                    u"resource:r");
                return !sv.size(u"resource:r", &w, &h);
            }
            default: return false;
        }
    };
    for (int s = 0; s < service_count; ++s) {
        const auto sv = static_cast<service>(s);
        SCOPED_TRACE(name_of(sv));
        // Vanished: null at its offset, every other service there.
        modes missing;
        missing.services[s] = behaviour::missing;
        image obj(4, 3, fmt_float16);
        the_host().call(
            obj,
            [&](void* video) {
                for (int o = 0; o < service_count; ++o) {
                    void* p = nullptr;
                    std::memcpy(&p,
                                static_cast<uint8_t*>(video) + offset_of(static_cast<service>(o)),
                                sizeof p);
                    // Exactly the chosen slot must be null. The pointers are only looked at here,
                    // since calling the empty one would crash.
                    EXPECT_EQ(p == nullptr, o == s) << name_of(static_cast<service>(o));
                }
                return true;
            },
            missing);
        // Failing, at once or after one use.
        for (int after : {0, 1}) {
            modes m;
            m.services[s] = behaviour::fails;
            // The number of uses that still succeed before the failure sets in: with 0 the first
            // use fails already, with 1 only the second.
            m.fail_after = after;
            image o2(4, 3, fmt_float16);
            bool first = false, second = false;
            const report r = the_host().call(
                o2,
                [&](void* video) {
                    first = use(video, sv);
                    // A second create needs a name of its own. resource:c would still exist from a
                    // successful first use, and its size would be found even though the second
                    // create had failed.
                    if (sv == svc_create_image_resource)
                        services(video).create(u"resource:c2", nullptr, 2, 2);
                    int32_t w = 0, h = 0;
                    second = sv == svc_create_image_resource
                                 ? services(video).size(u"resource:c2", &w, &h)
                                 : use(video, sv);
                    return true;
                },
                m);
            EXPECT_EQ(first, after == 1) << "first use, fail_after " << after;
            EXPECT_FALSE(second) << "second use, fail_after " << after;
            // Failed uses are counted as well; both runs make at least two calls of the service.
            EXPECT_GE(r.calls[s], 2);
        }
        // And working without a mode.
        image o3(4, 3, fmt_float16);
        bool works = false;
        the_host().call(o3, [&](void* video) { return works = use(video, sv); });
        EXPECT_TRUE(works);
    }
}

// created_format applies to create and not to copy, and size_skew alters only the width that the
// size service reports: 9 for an object that is 6 wide. The pixels given to create are converted
// into the forced format and read back as RGBA8.
TEST(Services, CreatedFormatAndSizeModes) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    for (int f : {fmt_unorm8, fmt_r8, fmt_b5g6r5, fmt_unorm16}) {
        modes m;
        m.pitch_multiple = 1;  // sizes of any width
        m.created_format = f;
        m.size_skew = 3;
        image obj(6, 4, fmt_float16);
        int format = 0, copied = 0;
        int32_t w = 0, h = 0;
        std::vector<uint8_t> px(2 * 2 * 4);
        // Multiples of 40 cut to a byte, 0, 40, 80 and so on, with 280 becoming 24, so that
        // neighbouring channels differ.
        for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(40 * i);
        std::vector<uint8_t> back(2 * 2 * 4);
        the_host().call(
            obj,
            [&](void* video) {
                services sv(video);
                sv.create(u"resource:c", px.data(), 2, 2);
                format = static_cast<int>(desc_of(sv.texture2d(u"resource:c")).Format);
                sv.get_data(u"resource:c", back.data(), 2, 2, 8, data_rgba8);
                sv.copy(u"resource:k", u"object");
                copied = static_cast<int>(desc_of(sv.texture2d(u"resource:k")).Format);
                return sv.size(u"object", &w, &h);
            },
            m);
        EXPECT_EQ(format, f);
        EXPECT_EQ(copied, fmt_float16) << "a copy keeps the source's format";
        EXPECT_EQ(w, 6 + 3);
        EXPECT_EQ(h, 4);
        for (int i = 0; i < 4; ++i) {
            uint8_t stored[8], want[4];
            double v[4];
            for (int c = 0; c < 4; ++c) v[c] = px[4 * i + c] / 255.0;
            // Follows the same path as the service: RGBA8 into the forced format, then out again.
            // In B5G6R5 the second texel's red of 160 becomes code 19 of 31 and returns as 156. In
            // R8 only red is kept, green and blue return as 0 and alpha as 255.
            store_texel(v, f, stored);
            texel_values(stored, f, v);
            store_texel(v, fmt_unorm8, want);
            EXPECT_EQ(0, std::memcmp(want, &back[4 * i], 4)) << format_name(f) << " texel " << i;
        }
    }
}

// Forces a format or a different width on copies and compares the copy's texels, read as HF64,
// with the object's. A format of 0 keeps the source's, and a skew is added to the width, so −2
// makes the copy four wide and cuts off the last columns.
TEST(Services, CopyModesChangeTheCopysFormatAndWidth) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    std::mt19937 rng(3);
    const int w = 6, h = 4;
    const struct {
        int format, skew;
    } cases[] = {{0, 0}, {0, 2}, {fmt_unorm8, 0}, {fmt_r8, -2}, {fmt_unorm16, 1}, {fmt_b5g6r5, 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE("format " + std::to_string(k.format) + ", skew " + std::to_string(k.skew));
        modes m;
        m.pitch_multiple = 1;  // sizes of any width
        m.copied_format = k.format;
        m.copy_skew = k.skew;
        image obj = random_image(rng, w, h, fmt_float16);
        const image before = obj;
        const int want_format = k.format ? k.format : fmt_float16;
        const int cw = w + k.skew;
        D3D11_TEXTURE2D_DESC d = {};
        std::vector<uint8_t> back(static_cast<size_t>(cw) * h * 8);
        const report r = the_host().call(
            obj,
            [&](void* video) {
                services sv(video);
                if (!sv.copy(u"resource:k", u"object")) return false;
                d = desc_of(sv.texture2d(u"resource:k"));
                return sv.get_data(u"resource:k", back.data(), cw, h, cw * 8, data_hf64);
            },
            m);
        ASSERT_TRUE(r.result);
        EXPECT_EQ(static_cast<int>(d.Format), want_format);
        EXPECT_EQ(static_cast<int>(d.Width), cw);
        EXPECT_EQ(obj.texels, before.texels) << "the object is not the copy";
        const uint8_t filler[8] = {0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < cw; ++x) {
                uint8_t stored[8], want[8];
                // Columns the source does not have hold the same 0x5a bytes as a resource created
                // without pixels. They are bytes of the copy's own format, so they are converted
                // from that format and not from the object's.
                if (x < w)
                    convert_texel(before.at(x, y), fmt_float16, stored, want_format);
                else
                    std::memcpy(stored, filler, 8);
                convert_texel(stored, want_format, want, data_hf64);
                EXPECT_EQ(0, std::memcmp(want, &back[8 * (static_cast<size_t>(y) * cw + x)], 8))
                    << x << ", " << y;
            }
    }
}

// The time spent inside services is part of the whole call's time and must not exceed it. A read
// of 32 KiB gives the service something to do, so its share is above zero.
TEST(Services, TimesTheCallAndItsServices) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    image obj(64, 64, fmt_float16);
    const report r = the_host().call(obj, [](void* video) {
        services sv(video);
        std::vector<uint8_t> buf(64 * 64 * 8);
        return sv.get_data(u"object", buf.data(), 64, 64, 64 * 8, data_hf64);
    });
    ASSERT_TRUE(r.result);
    EXPECT_GT(r.service_seconds, 0.0);
    EXPECT_GE(r.seconds, r.service_seconds);
}

TEST(Services, MisuseIsReported) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    image obj(4, 4, fmt_unorm8);
    ID3D11Texture2D* kept = nullptr;
    // 304 bytes are the whole struct of 38 pointer slots. The buffer is aligned to 8 like the
    // pointers it holds.
    alignas(8) uint8_t copy[304];
    const report r = the_host().call(obj, [&](void* video) {
        services sv(video);
        sv.create(u"resource:kept", nullptr, 2, 2);
        kept = sv.texture2d(u"resource:kept");
        kept->AddRef();                 // and never let go within the call
        std::memcpy(copy, video, 304);  // the pointers, as a filter might keep them
        return true;
    });
    // The extra reference is noticed when the call ends, and the fault gives the resource's name.
    // The test's reference is still its own, so it uses Release afterwards to let the texture go.
    ASSERT_EQ(r.faults.size(), 1u);
    EXPECT_NE(r.faults[0].find("resource:kept"), std::string::npos) << r.faults[0];
    kept->Release();
    // A service used after its call, and from another thread.
    char16_t name[] = u"object";
    int32_t w = 0, h = 0;
    // No call is in progress here, so the service must refuse without crashing, even though the
    // pointer itself is still valid.
    EXPECT_FALSE(services(copy).size(name, &w, &h));
    const report later = the_host().call(obj, [&](void* video) {
        std::thread other([&] { services(video).size(name, &w, &h); });
        other.join();
        return true;
    });
    // Two faults: the use between the calls, which had no report of its own to go to and appears
    // in the next one, and the use from the other thread.
    EXPECT_EQ(later.faults.size(), 2u);
}

// The vertex shader follows the pixel shader's inputs: SV_Position alone,
// or SV_Position then a TEXCOORD running 0 … 1 over the target, (x + 0.5) /
// w at a pixel's centre; other inputs are refused.
TEST(Exec, TheVertexShaderFollowsThePixelShadersInputs) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    const auto uv_code = compiled(R"(
float4 main(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target {
    return float4(uv, pos.x, 1);
}
)");
    const auto position_code = compiled(ramp_shader);
    const auto colour_code = compiled(R"(
float4 main(float4 pos : SV_Position, float4 c : COLOR) : SV_Target { return c; }
)");
    const int w = 40, h = 24;
    image obj(w, h);
    EXPECT_EQ(obj.format, fmt_float16) << "the host's own object format by default";
    const float k[4] = {0, 0, 0.25f, 1};
    const report r = the_host().call(obj, [&](void* video) {
        services sv(video);
        // No constants at all, null with a size of 0, is accepted. A null pointer with a size of
        // 16 is refused, as ResourcesAndTheirChecks shows.
        return sv.exec(uv_code.data(), static_cast<int32_t>(uv_code.size()), u"object", nullptr, 0,
                       nullptr, 0, nullptr, nullptr);
    });
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.uv_draws, 1);
    EXPECT_TRUE(r.faults.empty()) << r.faults[0];
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double v[4];
            obj.get(x, y, v);
            // Between 0.5 and 1 the halves are 2^-11 apart, which is 1/2048, so a value cut toward
            // zero stays within the tolerance. x + 0.5 in the third channel is exact in a half at
            // this width.
            ASSERT_NEAR(v[0], (x + 0.5) / w, 1.0 / 2048) << x << ", " << y;
            ASSERT_NEAR(v[1], (y + 0.5) / h, 1.0 / 2048) << x << ", " << y;
            ASSERT_NEAR(v[2], x + 0.5, 1.0 / 64);
        }
    const report plain = the_host().call(obj, [&](void* video) {
        return services(video).exec(position_code.data(), static_cast<int32_t>(position_code.size()),
                                    u"object", nullptr, 0, const_cast<float*>(k), 16, nullptr,
                                    nullptr);
    });
    EXPECT_TRUE(plain.result);
    EXPECT_EQ(plain.draws, 1);
    EXPECT_EQ(plain.uv_draws, 0);
    const report other = the_host().call(obj, [&](void* video) {
        return services(video).exec(colour_code.data(), static_cast<int32_t>(colour_code.size()),
                                    u"object", nullptr, 0, nullptr, 0, nullptr, nullptr);
    });
    EXPECT_FALSE(other.result);
    // The refusal comes before anything is drawn, and the fault names the input that has no
    // counterpart in the vertex shader.
    EXPECT_EQ(other.draws, 0);
    ASSERT_EQ(other.faults.size(), 1u);
    EXPECT_NE(other.faults[0].find("COLOR"), std::string::npos) << other.faults[0];
}

// A struct ending early: the services past its end are not there, every
// slot from the end on is poison, and calling one is a fault.
TEST(Services, AShorterStructIsPoisonedPastItsEnd) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    for (int end : {152, 224, 264, 288, 304}) {
        SCOPED_TRACE(end);
        modes m;
        m.struct_end = end;
        image obj(4, 4);
        std::vector<void*> slots;
        const report r = the_host().call(
            obj,
            [&](void* video) {
                // All 38 slots are recorded as pointers during the call and examined after it.
                for (int at = 0; at < 304; at += 8) {
                    void* p = nullptr;
                    std::memcpy(&p, static_cast<uint8_t*>(video) + at, sizeof p);
                    slots.push_back(p);
                }
                return true;
            },
            m);
        EXPECT_TRUE(r.faults.empty());
        for (int s = 0; s < service_count; ++s) {
            const int at = offset_of(static_cast<service>(s));
            if (at + 8 <= end) {
                EXPECT_NE(slots[at / 8], nullptr) << name_of(static_cast<service>(s));
            }
        }
        for (int at = end; at < 304; at += 8) {
            EXPECT_NE(slots[at / 8], nullptr) << "poison at " << at;
            // The slots from the end on share one poison pointer, so comparing them with the first
            // of them is enough.
            EXPECT_EQ(slots[at / 8], slots[end / 8]);
        }
        if (end == 304) continue;
        const report called = the_host().call(
            obj,
            [&](void* video) {
                void (*f)(const char16_t*) = nullptr;
                // The slot at the end is called with a harmless one-name signature, whichever
                // service would live there. The poison function has to return normally and leave
                // one fault; a full struct has no such slot, hence the skip above.
                std::memcpy(&f, static_cast<uint8_t*>(video) + end, sizeof f);
                f(u"resource:x");
                return true;
            },
            m);
        ASSERT_EQ(called.faults.size(), 1u);
        EXPECT_NE(called.faults[0].find("past the end"), std::string::npos);
    }
}

// release_image_resource frees a resource of the call at once and says so;
// the data services refuse a pitch that is not a multiple of 16 bytes.
TEST(Services, ReleaseAndThePitchRule) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    image obj(5, 3);
    typedef void (*release_fn)(const char16_t*);
    const report r = the_host().call(obj, [&](void* video) {
        services sv(video);
        const auto release = service_at<release_fn>(video, svc_release_image_resource);
        sv.create(u"resource:a", nullptr, 2, 2);
        if (!sv.copy(u"resource:b", u"object")) return false;
        release(u"resource:a");
        // A name that was never made is counted in released_unknown. It is neither listed among
        // the released nor treated as a fault.
        release(u"resource:gone");
        int32_t w = 0, h = 0;
        if (sv.size(u"resource:a", &w, &h) || !sv.size(u"resource:b", &w, &h)) return false;
        std::vector<uint8_t> buf(64 * 3);
        // Five HF64 texels are 40 bytes. Rounded up to 48 the pitch is a multiple of 16 and is
        // taken; the tight 40 is refused and leaves the only fault of this call.
        const bool padded = sv.get_data(u"object", buf.data(), 5, 3, 48, data_hf64);
        const bool tight = sv.get_data(u"object", buf.data(), 5, 3, 40, data_hf64);
        return padded && !tight;
    });
    EXPECT_TRUE(r.result);
    // Names are kept in the order they were made, and a copy to a new name counts as making it.
    // resource:b is not released by hand, so it appears only here.
    EXPECT_EQ(r.created, (std::vector<std::string>{"resource:a", "resource:b"}));
    EXPECT_EQ(r.released, (std::vector<std::string>{"resource:a"}));
    EXPECT_EQ(r.released_unknown, 1);
    ASSERT_EQ(r.faults.size(), 1u);
    EXPECT_NE(r.faults[0].find("pitch 40 is not a multiple of 16"), std::string::npos)
        << r.faults[0];
}

// The log handle: five writers at 0 … 32, each line kept with its level and
// whether it came from within a call on the call's thread.
TEST(Log, TheHandleRecordsLevelTextAndPlace) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    typedef void (*writer)(void*, const char16_t*);
    void* handle = log_handle();
    auto write = [&](int slot, const char16_t* text) {
        writer f = nullptr;
        // The handle begins with the writers, one pointer each 8 bytes, and a writer takes the
        // handle itself as its first argument. Slots 1, 2 and 3 are info, warn and error, as the
        // levels checked below show.
        std::memcpy(&f, static_cast<uint8_t*>(handle) + 8 * slot, sizeof f);
        f(handle, text);
    };
    // Taking the log empties it, so lines left by earlier tests do not count among the three
    // expected.
    take_log();
    write(2, u"outside");
    image obj(2, 2);
    the_host().call(obj, [&](void*) {
        write(1, u"inside é");
        std::thread other([&] { write(3, u"another thread"); });
        other.join();
        return true;
    });
    const std::vector<log_line> log = take_log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].level, log_level::warn);
    // proper holds only for a line written within a call and on that call's thread. The first line
    // fails the one condition, the third fails the other.
    EXPECT_FALSE(log[0].proper);
    EXPECT_EQ(log[1].level, log_level::info);
    EXPECT_EQ(log[1].text, u"inside é");
    EXPECT_EQ(log[1].ascii, "inside ?");
    EXPECT_TRUE(log[1].proper);
    EXPECT_EQ(log[2].level, log_level::error);
    EXPECT_FALSE(log[2].proper);
}

TEST(Services, TwoThreadsAtOnce) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    const auto code = compiled(integer_shader);
    ASSERT_FALSE(code.empty());
    // One counter for each thread. The threads write to different elements, so no lock is needed,
    // and the counters are read only after both joins.
    std::vector<int> wrong(2, 0);
    auto run = [&](int id) {
        std::mt19937 rng(static_cast<unsigned>(id));
        for (int round = 0; round < 12; ++round) {
            const int w = 20 + id, h = 9 + round;
            image obj = random_image(rng, w, h, fmt_unorm16);
            const image before = obj;
            // With factor 1, shift 0 and an empty mask the shader comes down to u + 3v + (x & 7) +
            // 4y, then the flip by u's low bit and the cap at 65535. The width differs by thread
            // and the height by round, so mixed-up targets or constants would show.
            const uint32_t k[8] = {65535, 1, 0, 65535, static_cast<uint32_t>(w), 0, 0, 0};
            // u·1 + v·3 + … with v = the same texel's neighbour in a copy of
            // the object: checked against C below.
            const report r = the_host().call(obj, [&](void* video) {
                services sv(video);
                // Names of this thread's own: see below for shared ones.
                const char16_t* src[2] = {id ? u"resource:a1" : u"resource:a0",
                                          id ? u"resource:b1" : u"resource:b0"};
                // Both sources are copies of the object taken before the draw, so before supplies
                // u as well as v in the check.
                if (!sv.copy(src[0], u"object") || !sv.copy(src[1], u"object")) return false;
                return sv.exec(code.data(), static_cast<int32_t>(code.size()), u"object", src, 2,
                               const_cast<uint32_t*>(k), 32, nullptr, nullptr);
            });
            if (!r.result || !r.faults.empty()) ++wrong[id];
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 4; ++c) {
                        const uint32_t u = code_of(before, x, y, c);
                        const uint32_t v = code_of(before, std::min(x ^ 1, w - 1), y, c);
                        uint32_t e = u + v * 3 + (x & 7) + (static_cast<uint32_t>(y) << 2);
                        // Flip first, cap second, in the shader's order; the other way round a
                        // capped value could come out different.
                        e = std::min(e ^ (u & 1), 65535u);
                        if (code_of(obj, x, y, c) != e) ++wrong[id];
                    }
        }
    };
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);

    // A name that another call in flight holds is reported, in the call
    // that takes it second.
    std::atomic<int> stage{0};
    report first, second;
    std::thread holder([&] {
        image obj(2, 2, fmt_unorm8);
        first = the_host().call(obj, [&](void* video) {
            services(video).create(u"resource:shared", nullptr, 2, 2);
            // stage makes the overlap certain: the holder sets 1 once the name is taken and stays
            // inside its call until it sees 2. The main thread asks for the same name only between
            // the two.
            stage = 1;
            while (stage != 2) std::this_thread::yield();
            return true;
        });
    });
    while (stage != 1) std::this_thread::yield();
    image obj(2, 2, fmt_unorm8);
    second = the_host().call(obj, [&](void* video) {
        services(video).create(u"resource:shared", nullptr, 2, 2);
        return true;
    });
    // Has to come before join, since the holder's call waits for it and would never end otherwise.
    // first is read only after the join.
    stage = 2;
    holder.join();
    EXPECT_TRUE(first.faults.empty());
    ASSERT_EQ(second.faults.size(), 1u);
    EXPECT_NE(second.faults[0].find("another call"), std::string::npos) << second.faults[0];
}

// ---- the compiler hook -------------------------------------------------------------

std::string probe_path = "velmora_d3d_probe.dll";

TEST(CompilerHook, TakesTheCompilerFromOneModuleOnly) {
    HMODULE probe = LoadLibraryA(probe_path.c_str());
    ASSERT_NE(probe, nullptr) << probe_path;
    // The signature has to match the exported probe_compile by hand, as GetProcAddress gives no
    // type. It returns the size of the code, or a negative number that says which step stopped it.
    auto probe_compile = reinterpret_cast<int (*)(const char*, int)>(
        reinterpret_cast<void*>(GetProcAddress(probe, "probe_compile")));
    ASSERT_NE(probe_compile, nullptr);
    const char* source = PS_MAIN " return pos.x; }";
    const int ways = 7;  // LoadLibrary A/W/ExA/ExW, GetModuleHandle A/W/ExW
    // Loaded through the stand-in first, so that GetModuleHandle finds it.
    std::vector<uint8_t> code;
    std::string messages;
    ASSERT_TRUE(compile(source, "main", "ps_5_0", &code, &messages)) << messages;
    // A run without the hook first: it shows that each way of finding the compiler works on this
    // system, so a failure in the later runs is the hook's doing.
    for (int way = 0; way < ways; ++way)
        EXPECT_GT(probe_compile(source, way), 0) << "unhooked, way " << way;

    ASSERT_TRUE(compiler_hook::install(probe));
    // Starts the tallies from zero, since the exact counts are checked below.
    compiler_hook::reset();
    const struct {
        compiler_hook::compiler_mode mode;
        int result;
    } cases[] = {
        {compiler_hook::compiler_mode::available, 1},
        {compiler_hook::compiler_mode::no_dll, -1},
        {compiler_hook::compiler_mode::no_entry, -2},
        {compiler_hook::compiler_mode::fails, -3},
    };
    for (const auto& c : cases)
        for (int way = 0; way < ways; ++way) {
            compiler_hook::set_mode(c.mode);
            const int got = probe_compile(source, way);
            // The size of the code depends on the compiler, so any positive result is reduced to 1
            // for the comparison.
            EXPECT_EQ(got > 0 ? 1 : got, c.result)
                << "mode " << static_cast<int>(c.mode) << ", way " << way;
            // The stand-in's own compiler is never taken away.
            EXPECT_TRUE(compile(source, "main", "ps_5_0", &code, &messages)) << messages;
        }
    const compiler_hook::tally t = compiler_hook::counts();
    EXPECT_EQ(t.loads, 4 * ways);
    EXPECT_EQ(t.lookups, 3 * ways);
    EXPECT_EQ(t.compiles, 2 * ways);
    EXPECT_EQ(t.refused, 3 * ways);

    // The rewrite sees the module's source and compiles what it returns.
    compiler_hook::reset();
    std::string seen;
    compiler_hook::set_source_rewrite([&](const std::string& s) {
        seen = s;
        return std::string("not HLSL");
    });
    // The source itself is good, so −3 shows that the compiler was given the replacement text.
    EXPECT_EQ(probe_compile(source, 0), -3);
    EXPECT_EQ(seen, source);
    // The identity rewrite takes the place of the one that refers to the local seen, and shows
    // that a module compiles as before when its source is handed through unchanged.
    compiler_hook::set_source_rewrite([](const std::string& s) { return s; });
    EXPECT_GT(probe_compile(source, 2), 0);
    compiler_hook::reset();
    FreeLibrary(probe);
}

// ---- velmora.auf2 on the stand-in ---------------------------------------------------

TEST(Plugin, RunsOnEveryObjectFormat) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    plugin p;
    ASSERT_TRUE(p.load(dll_path.c_str())) << dll_path;
    ASSERT_TRUE(p.initialize && p.uninitialize);
    ASSERT_TRUE(p.initialize(0x00210500));
    EXPECT_TRUE(p.set_track(u"N", 2));
    EXPECT_TRUE(p.set_select(u"サンプリング", 0));
    EXPECT_TRUE(p.set_select(u"色変換", 0));
    // The CPU road (the GPU path's tests are gpu_path_test.cpp's).
    EXPECT_TRUE(p.set_select(u"演算", 1));
    // The item exists under this name but as a select, so setting it as a track must be refused;
    // an unknown name is refused as well.
    EXPECT_FALSE(p.set_track(u"サンプリング", 2)) << "a select is no track";
    EXPECT_FALSE(p.set_select(u"no such item", 0));
    const int w = 64, h = 48;
    for (int t : object_formats)
        for (bool with_resources : {true, false}) {
            SCOPED_TRACE(format_name(t) + (with_resources ? "" : ", no resource services"));
            // A flat opaque colour comes back as it was on either road.
            image obj(w, h, t);
            // The colours are whole 8-bit codes. Both UNORM formats hold them exactly; a half
            // object rounds them when they are set, so before is taken afterwards and the output
            // is compared with what was really stored.
            const double colour[4] = {200 / 255.0, 30 / 255.0, 90 / 255.0, 1.0};
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) obj.set(x, y, colour);
            const image before = obj;
            // The loop below relies on the order of the service enumeration: from
            // svc_create_image_resource on, everything is taken away, which leaves the plug-in
            // only the 8-bit get_image and set_image.
            modes m;
            if (!with_resources)
                for (int s = svc_create_image_resource; s < service_count; ++s)
                    m.services[s] = behaviour::missing;
            const report r = p.proc(the_host(), obj, m);
            EXPECT_TRUE(r.result);
            EXPECT_TRUE(r.faults.empty()) << r.faults[0];
            EXPECT_EQ(obj.texels, before.texels);
            // The CPU road moves the image out and back.
            EXPECT_EQ(r.to_main, r.to_video);
            // At least four bytes a texel, 12288 for 64x48, whichever services were used; an
            // object with 16-bit channels may be moved in a wider format. Equal counts both ways
            // show that the image went out and came back once each in the same size.
            EXPECT_GE(r.to_main, static_cast<uint64_t>(w) * h * 4);
            std::printf("%s%s: %llu bytes to main memory, %llu back, %d passes\n",
                        format_name(t).c_str(), with_resources ? "" : " (no resource services)",
                        static_cast<unsigned long long>(r.to_main),
                        static_cast<unsigned long long>(r.to_video), r.draws);
        }
    // No image: nothing to do, nothing asked of the host.
    image none(0, 0, fmt_float16);
    const report r = p.proc(the_host(), none);
    EXPECT_TRUE(r.result);
    int calls = 0;
    for (int s = 0; s < service_count; ++s) calls += r.calls[s];
    // An empty image must succeed without a single service being called, so the calls are summed
    // over all of them.
    EXPECT_EQ(calls, 0);
    p.uninitialize();
    p.unload();
}

}  // namespace

int main(int argc, char** argv) {
    // Must run before the paths are read: it removes GoogleTest's own flags from argv, so that
    // what is left at 1 and 2 is the plug-in and the probe DLL, in that order.
    testing::InitGoogleTest(&argc, argv);
    if (argc > 1) dll_path = argv[1];
    if (argc > 2) probe_path = argv[2];
    return RUN_ALL_TESTS();
}
