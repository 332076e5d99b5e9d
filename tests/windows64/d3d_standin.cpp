// The Direct3D 11 stand-in of the editor: see d3d_standin.h for what it
// does and why.
#include "tests/windows64/d3d_standin.h"

#include <d3dcompiler.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace d3dhost {

// ---- formats ---------------------------------------------------------------

namespace {

// shift counts from the lowest bit of the texel read as one little-endian integer, and index says
// where the decoded value lands. The two are separate so that a format which stores blue first can
// still decode into r, g, b, a order.
struct channel {
    int8_t index;  // 0 … 3: r, g, b, a
    uint8_t shift, bits;
};
// bytes may be at most 8, since load_bits gathers a texel into one 64-bit integer. Entries of ch
// from count on stay zero and are not read: decode and encode stop at count.
struct format_desc {
    int format;
    int bytes;
    bool is_float;
    int count;
    channel ch[4];
};

// In the last row blue sits in the low five bits and red in the top five. The texel 0xF800 shifted
// right by 11 gives 31 of 31, stored at index 0, so it decodes as pure red.
const format_desc formats[] = {
    {fmt_float16, 8, true, 4, {{0, 0, 16}, {1, 16, 16}, {2, 32, 16}, {3, 48, 16}}},
    {fmt_unorm16, 8, false, 4, {{0, 0, 16}, {1, 16, 16}, {2, 32, 16}, {3, 48, 16}}},
    {fmt_unorm8, 4, false, 4, {{0, 0, 8}, {1, 8, 8}, {2, 16, 8}, {3, 24, 8}}},
    {fmt_r8, 1, false, 1, {{0, 0, 8}, {}, {}, {}}},
    {fmt_b5g6r5, 2, false, 3, {{2, 0, 5}, {1, 5, 6}, {0, 11, 5}, {}}},
};

// Null stands for an unlisted format. texel_bytes turns that into 0, while texel_values,
// store_texel and convert_texel dereference the result directly, so their callers must pass a
// listed format.
const format_desc* desc_of(int format) {
    for (const auto& d : formats)
        if (d.format == format) return &d;
    return nullptr;
}

// v starts at zero so that the high bytes a narrower texel does not fill read as zero. Copying
// byte by byte also means that p needs no alignment.
uint64_t load_bits(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    std::memcpy(&v, p, static_cast<size_t>(bytes));  // little-endian
    return v;
}
void store_bits(uint64_t v, uint8_t* p, int bytes) {
    std::memcpy(p, &v, static_cast<size_t>(bytes));
}

// A channel's value: a UNORM code over its maximum (kept as integers, so
// that conversions between depths round exactly) or a float's value.
struct value {
    // For a UNORM channel v and code/max describe the same number; for a float v alone counts. max
    // is therefore what unorm_code looks at to choose between exact integer scaling and rounding a
    // double.
    double v;
    uint32_t code, max;  // max 0: a float
};

// Channels the format lacks come out as 0, and alpha as 1, so a fmt_r8 texel of 255 decodes to (1,
// 0, 0, 1). The defaults carry max 1 and so stay on the integer path: alpha's code 1 of 1 encodes
// to the full code of whichever UNORM depth follows.
void decode(const uint8_t* texel, const format_desc& d, value out[4]) {
    for (int c = 0; c < 4; ++c) out[c] = {c == 3 ? 1.0 : 0.0, c == 3 ? 1u : 0u, 1u};
    const uint64_t bits = load_bits(texel, d.bytes);
    for (int i = 0; i < d.count; ++i) {
        const channel& ch = d.ch[i];
        const uint32_t mask = (1u << ch.bits) - 1;
        const uint32_t code = static_cast<uint32_t>(bits >> ch.shift) & mask;
        out[ch.index] = d.is_float ? value{half_value(static_cast<uint16_t>(code)), 0, 0}
                                   : value{static_cast<double>(code) / mask, code, mask};
    }
}

// Turns a value into a code of 0 to m. Going from 8 bits to 5, code 128 gives (2 * 128 * 31 + 255)
// / 510 = 8191 / 510, which truncates to 16; the exact quotient is 15.56. The sum is done in 64
// bits because two 16-bit factors, doubled, overflow 32.
uint32_t unorm_code(const value& x, uint32_t m) {
    if (x.max) {  // code · m / max to nearest; no ties (max is odd, 2·code·m even)
        const uint64_t num = 2ull * x.code * m + x.max;
        return static_cast<uint32_t>(num / (2ull * x.max));
    }
    if (!(x.v > 0)) return 0;  // NaN too
    // Infinity ends here too, so the multiplication below sees a number strictly between 0 and 1.
    // There 0.5 with m 255 becomes floor(128.0) = 128: halves round up.
    if (x.v >= 1) return m;
    return static_cast<uint32_t>(std::floor(x.v * m + 0.5));
}

// Writes the channels the target format has and drops the rest, so four channels encoded as fmt_r8
// keep red alone. Float targets take v, which decode fills for UNORM sources as well, so one path
// serves both kinds of source.
void encode(const value in[4], const format_desc& d, uint8_t* texel) {
    uint64_t bits = 0;
    for (int i = 0; i < d.count; ++i) {
        const channel& ch = d.ch[i];
        const uint32_t mask = (1u << ch.bits) - 1;
        const uint32_t code =
            d.is_float ? half_bits(in[ch.index].v) : unorm_code(in[ch.index], mask);
        bits |= static_cast<uint64_t>(code & mask) << ch.shift;
    }
    store_bits(bits, texel, d.bytes);
}

}  // namespace

// The 0 for an unknown format is relied on: host::call rejects such an image by it, and the image
// constructor ends up with no texels.
int texel_bytes(int format) {
    const format_desc* d = desc_of(format);
    return d ? d->bytes : 0;
}

// Decodes a 16-bit half: sign, five exponent bits with bias 15, ten fraction bits. For normal
// numbers 1024 + m restores the implicit leading one, hence e - 25 rather than e - 15: 0x3C00 has
// e 15 and m 0 and gives 1024 * 2^-10 = 1.
double half_value(uint16_t bits) {
    const int e = (bits >> 10) & 31, m = bits & 1023;
    const double s = bits & 0x8000 ? -1.0 : 1.0;
    if (e == 31) return m ? std::nan("") : s * HUGE_VAL;
    if (e == 0) return s * std::ldexp(m, -24);
    return s * std::ldexp(1024 + m, e - 25);
}

// The inverse of half_value, rounding to nearest even through nearbyint, which follows the
// thread's rounding mode and so expects the default one. signbit is used instead of a comparison
// so that -0.0 keeps its sign.
uint16_t half_bits(double v) {
    const uint16_t sign = std::signbit(v) ? 0x8000 : 0;
    if (std::isnan(v)) return sign | 0x7e00;
    const double a = std::fabs(v);
    if (a >= 65520.0) return sign | 0x7c00;  // halfway past the largest rounds to even: infinity
    // Rounding may reach 1024 units here. That needs no carry step, because 1024 is the bit
    // pattern 0x0400, the smallest normal half.
    if (a < 0x1p-14) {                       // subnormal: whole units of 2^-24
        return static_cast<uint16_t>(sign | static_cast<uint16_t>(std::nearbyint(a * 0x1p24)));
    }
    int e = 0;
    // frexp returns a fraction from 0.5 up to 1, so the exponent of a leading one is e - 1. For
    // 0.1 that is -4; 0.1 * 2^14 = 1638.4 rounds to 1638, and (11 << 10) | 614 gives 0x2E66.
    std::frexp(a, &e);  // a in [2^(e-1), 2^e)
    int exponent = e - 1;
    double m = std::nearbyint(std::ldexp(a, 10 - exponent));  // 1024 … 2048, to nearest even
    // Rounding carried into the next power of two. 1.9999 scales to 2047.9 and rounds to 2048, so
    // it has to become 1024 with the exponent one higher, which encodes as 2.0.
    if (m >= 2048) {
        m = 1024;
        ++exponent;
    }
    if (exponent > 15) return sign | 0x7c00;
    return static_cast<uint16_t>(sign | ((exponent + 15) << 10) | (static_cast<int>(m) - 1024));
}

void texel_values(const uint8_t* texel, int format, double rgba[4]) {
    const format_desc* d = desc_of(format);
    value v[4];
    decode(texel, *d, v);
    for (int c = 0; c < 4; ++c) rgba[c] = v[c].v;
}

// max 0 marks the channels as plain doubles, so encode clamps them to 0 … 1 for UNORM formats. In
// fmt_float16 negative numbers and those above 1 are kept.
void store_texel(const double rgba[4], int format, uint8_t* texel) {
    const value v[4] = {{rgba[0], 0, 0}, {rgba[1], 0, 0}, {rgba[2], 0, 0}, {rgba[3], 0, 0}};
    encode(v, *desc_of(format), texel);
}

void convert_texel(const uint8_t* from, int from_format, uint8_t* to, int to_format) {
    const format_desc* f = desc_of(from_format);
    const format_desc* t = desc_of(to_format);
    // Equal formats are copied as bytes, which keeps NaN bit patterns that a decode and encode
    // would replace with one fixed NaN.
    if (from_format == to_format) {
        std::memcpy(to, from, static_cast<size_t>(f->bytes));
        return;
    }
    value v[4];
    decode(from, *f, v);
    encode(v, *t, to);
}

// Texels start as zero bytes in packed rows. The width is widened before multiplying, so that the
// byte count of a large image is not computed in int.
image::image(int width, int height, int fmt)
    : w(width), h(height), format(fmt),
      texels(static_cast<size_t>(width) * height * texel_bytes(fmt), 0) {}

namespace {

// The four-channel formats, one kind of channel each.
int kind_of(int format) {
    // These numbers index channel_tables::t and must follow the order of kinds in its constructor.
    // Kind 2 is the one with byte-wide channels, which the table builder and convert_rows both
    // test for; -1 sends convert_rows down its texel by texel path.
    return format == fmt_float16 ? 0 : format == fmt_unorm16 ? 1 : format == fmt_unorm8 ? 2 : -1;
}

// Channel conversions between those kinds, tabulated once from
// convert_texel itself (so the same results), for whole images: a 4K half
// picture converts in a fraction of a second instead of seconds.
struct channel_tables {
    // The diagonal stays empty, since convert_rows copies equal formats directly. Tables from the
    // two 16-bit kinds have 65536 entries, those from the 8-bit kind 256.
    std::vector<uint16_t> t[3][3];  // [from][to], indexed by the code
    channel_tables() {
        const int kinds[3] = {fmt_float16, fmt_unorm16, fmt_unorm8};
        for (int f = 0; f < 3; ++f)
            for (int g = 0; g < 3; ++g) {
                if (f == g) continue;
                const int n = f == 2 ? 256 : 65536;
                t[f][g].resize(static_cast<size_t>(n));
                for (int code = 0; code < n; ++code) {
                    // The code goes into the red channel, with the others zero, and red's result
                    // is read back. One table can serve all four channels because they share a
                    // width and a conversion in these formats.
                    uint8_t from[8] = {}, to[8] = {};
                    if (f == 2)
                        from[0] = static_cast<uint8_t>(code);
                    else
                        std::memcpy(from, &code, 2);
                    convert_texel(from, kinds[f], to, kinds[g]);
                    // An 8-bit result is the first byte alone. For a 16-bit target the copy on the
                    // next line replaces the whole of v.
                    uint16_t v = to[0];
                    if (g != 2) std::memcpy(&v, to, 2);
                    t[f][g][static_cast<size_t>(code)] = v;
                }
            }
    }
};

// Built on first use rather than at start-up. The language makes the first initialisation of a
// local static wait for other threads, so concurrent calls see complete tables.
const channel_tables& tables() {
    static const channel_tables t;
    return t;
}

// Pitches are in bytes and may exceed a row's own length. Just w texels are written in each row,
// so bytes of dst beyond them keep what they held; copy_image_resource relies on this for its
// filled columns.
void convert_rows(const uint8_t* src, int src_format, size_t src_pitch, uint8_t* dst,
                  int dst_format, size_t dst_pitch, int w, int h) {
    const int sb = texel_bytes(src_format), db = texel_bytes(dst_format);
    const int sk = kind_of(src_format), dk = kind_of(dst_format);
    // Null both when the formats are equal and when either one is not a four-channel format. The
    // loop below settles the equal case first, so a null table there means conversion texel by
    // texel.
    const uint16_t* table = sk >= 0 && dk >= 0 && sk != dk ? tables().t[sk][dk].data() : nullptr;
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = src + y * src_pitch;
        uint8_t* d = dst + y * dst_pitch;
        if (src_format == dst_format) {
            std::memcpy(d, s, static_cast<size_t>(w) * sb);
            continue;
        }
        if (!table) {
            for (int x = 0; x < w; ++x)
                convert_texel(s + x * sb, src_format, d + x * db, dst_format);
            continue;
        }
        // i runs over channels, four to a texel, not over texels. The 16-bit ones go through
        // memcpy because a buffer and pitch supplied by a filter need not be aligned to two bytes.
        for (int i = 0; i < 4 * w; ++i) {
            uint16_t code = s[i];
            if (sk != 2) std::memcpy(&code, s + 2 * i, 2);
            const uint16_t v = table[code];
            if (dk == 2)
                d[i] = static_cast<uint8_t>(v);
            else
                std::memcpy(d + 2 * i, &v, 2);
        }
    }
}

// ---- the loader's functions, unhooked ----------------------------------------

struct loader {
    HMODULE(WINAPI* load_a)(LPCSTR);
    HMODULE(WINAPI* load_w)(LPCWSTR);
    HMODULE(WINAPI* load_ex_a)(LPCSTR, HANDLE, DWORD);
    HMODULE(WINAPI* load_ex_w)(LPCWSTR, HANDLE, DWORD);
    HMODULE(WINAPI* handle_a)(LPCSTR);
    HMODULE(WINAPI* handle_w)(LPCWSTR);
    BOOL(WINAPI* handle_ex_a)(DWORD, LPCSTR, HMODULE*);
    BOOL(WINAPI* handle_ex_w)(DWORD, LPCWSTR, HMODULE*);
    FARPROC(WINAPI* proc)(HMODULE, LPCSTR);
};

// F is deduced from the field being filled, so the signature is stated once, in loader. The detour
// through void* allows the cast between unrelated function pointer types.
template <class F>
void resolve(HMODULE k, const char* name, F* out) {
    *out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(k, name)));
}

// Taken from kernel32 the first time, before anything is hooked; the
// stand-in calls through these so that its own loads are never refused.
const loader& real() {
    // The lookups in here use this module's own imports. install calls real() before it patches
    // anything, because a first call made after this module had been hooked would store the hooks
    // themselves, and they would then call one another without end.
    static const loader l = [] {
        loader r{};
        HMODULE k = GetModuleHandleW(L"kernel32.dll");
        resolve(k, "LoadLibraryA", &r.load_a);
        resolve(k, "LoadLibraryW", &r.load_w);
        resolve(k, "LoadLibraryExA", &r.load_ex_a);
        resolve(k, "LoadLibraryExW", &r.load_ex_w);
        resolve(k, "GetModuleHandleA", &r.handle_a);
        resolve(k, "GetModuleHandleW", &r.handle_w);
        resolve(k, "GetModuleHandleExA", &r.handle_ex_a);
        resolve(k, "GetModuleHandleExW", &r.handle_ex_w);
        resolve(k, "GetProcAddress", &r.proc);
        return r;
    }();
    return l;
}

typedef HRESULT(WINAPI* compile_fn)(LPCVOID, SIZE_T, LPCSTR, const D3D_SHADER_MACRO*, ID3DInclude*,
                                    LPCSTR, LPCSTR, UINT, UINT, ID3DBlob**, ID3DBlob**);

// Looked up once, and a failure is remembered as well: a null stays null for the rest of the
// process. Going through real() keeps these loads out of compiler_hook's counts and refusals.
compile_fn real_compile() {
    static const compile_fn f = [] {
        HMODULE c = real().load_w(L"d3dcompiler_47.dll");
        return c ? reinterpret_cast<compile_fn>(
                       reinterpret_cast<void*>(real().proc(c, "D3DCompile")))
                 : nullptr;
    }();
    return f;
}

}  // namespace

// code is emptied first, so a failure leaves no earlier shader in it. messages may be null; after
// a success it can still hold text, because the compiler also reports warnings through the error
// blob.
bool compile(const std::string& source, const char* entry, const char* target,
             std::vector<uint8_t>* code, std::string* messages) {
    code->clear();
    if (messages) messages->clear();
    compile_fn f = real_compile();
    if (!f) {
        if (messages) *messages = "d3dcompiler_47.dll or its D3DCompile not found";
        return false;
    }
    ID3DBlob* blob = nullptr;
    ID3DBlob* errors = nullptr;
    const HRESULT hr = f(source.data(), source.size(), "standin", nullptr, nullptr, entry, target,
                         0, 0, &blob, &errors);
    if (errors) {
        if (messages)
            messages->assign(static_cast<const char*>(errors->GetBufferPointer()),
                             errors->GetBufferSize());
        errors->Release();
    }
    // The compiler's own text is kept when there is some, and the generic sentence fills in
    // otherwise, so a caller that asked for messages gets a non-empty one with a failure.
    if (FAILED(hr) || !blob) {
        if (blob) blob->Release();
        if (messages && messages->empty()) *messages = "D3DCompile failed";
        return false;
    }
    const auto* b = static_cast<const uint8_t*>(blob->GetBufferPointer());
    code->assign(b, b + blob->GetBufferSize());
    blob->Release();
    return true;
}

// ---- services ----------------------------------------------------------------

namespace {

// Byte offsets of the service pointers in the struct a filter receives. This table, service_names
// and service_functions are all indexed by the service value, so a new service needs an entry at
// the same place in each of them.
const int service_offsets[service_count] = {16, 24, 144, 152, 160, 168, 224, 240, 248, 256, 288};
const char* const service_names[service_count] = {
    "get_image_data",          "set_image_data",
    "create_image_resource",   "get_image_resource_texture2d",
    "copy_image_resource",     "clear_image_resource",
    "exec_pixelshader_data",   "get_image_resource_size",
    "get_image_resource_data", "set_image_resource_data",
    "release_image_resource"};

// The last service pointer, at 288, ends at byte 296 and so fits in video_size. Both sizes are
// multiples of 8, which the loop in host::call that fills pointer-sized slots up to video_size
// depends on.
enum : int { video_size = 304, object_size = 104 };

// For log and fault lines. Each UTF-16 unit outside ASCII becomes one question mark, so two
// different names may read alike here; lookups use the original UTF-16 text.
std::string narrow(const char16_t* s) {
    if (!s) return "(null)";
    std::string out;
    for (; *s; ++s) out += *s < 128 ? static_cast<char>(*s) : '?';
    return out;
}

// A plain handle without a destructor: copying it adds no reference, and the one reference it
// stands for is given back by retire. Overwriting t without retiring it first would leak the
// texture.
struct texture {
    ID3D11Texture2D* t = nullptr;
    int w = 0, h = 0, format = 0;
};

struct call_state;

}  // namespace

// s indexes the table unchecked, here and in name_of, so it must be below service_count.
int offset_of(service s) { return service_offsets[s]; }
const char* name_of(service s) { return service_names[s]; }

// Holds the Direct3D objects that all calls on one host share. It has no clean-up of its own;
// host::~host releases the interfaces, so an interface added here needs a Release there.
struct host::impl {
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_9_1;
    ID3D11VertexShader* vs = nullptr;     // SV_Position alone
    ID3D11VertexShader* vs_uv = nullptr;  // SV_Position, then TEXCOORD0 over 0 … 1
    ID3D11RasterizerState* raster = nullptr;
    // Non-empty once construction has failed at some step; host::ok reads it together with device.
    std::string error;
    // Not recursive. The services and host::call take it before they use make, read or write,
    // which take no lock themselves. It is not held while the filter's own code runs, so calls on
    // several threads interleave between services.
    std::mutex lock;                                   // the context, and the names below
    // The address of the call_state serves as an identity and is compared, not followed. A name
    // held by a different call is what the create and copy services report as a fault.
    std::map<std::u16string, const void*> live_names;  // resource name → the call holding it

    // Textures a filter may read and draw into, as the host's are.
    bool make(int w, int h, int format, const void* data, UINT pitch, texture* out) {
        // With data null the new texture's contents are undefined. On failure *out is left as it
        // was, so a caller can make the replacement first and retire the old texture only once
        // that has worked.
        D3D11_TEXTURE2D_DESC d = {};
        d.Width = static_cast<UINT>(w);
        d.Height = static_cast<UINT>(h);
        d.MipLevels = 1;
        d.ArraySize = 1;
        d.Format = static_cast<DXGI_FORMAT>(format);
        d.SampleDesc.Count = 1;
        d.Usage = D3D11_USAGE_DEFAULT;
        d.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
        D3D11_SUBRESOURCE_DATA init = {data, pitch, 0};
        ID3D11Texture2D* t = nullptr;
        if (FAILED(device->CreateTexture2D(&d, data ? &init : nullptr, &t))) return false;
        *out = {t, w, h, format};
        return true;
    }

    // Takes the size and format from t but not its contents, since CopyResource demands textures
    // of matching size and compatible format. The caller owns the result. Default-usage textures
    // cannot be mapped, hence this detour for reading and writing.
    ID3D11Texture2D* staging(const texture& t, const void* data, UINT pitch) {
        D3D11_TEXTURE2D_DESC d = {};
        d.Width = static_cast<UINT>(t.w);
        d.Height = static_cast<UINT>(t.h);
        d.MipLevels = 1;
        d.ArraySize = 1;
        d.Format = static_cast<DXGI_FORMAT>(t.format);
        d.SampleDesc.Count = 1;
        d.Usage = D3D11_USAGE_STAGING;
        d.CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
        D3D11_SUBRESOURCE_DATA init = {data, pitch, 0};
        ID3D11Texture2D* s = nullptr;
        if (FAILED(device->CreateTexture2D(&d, data ? &init : nullptr, &s))) return nullptr;
        return s;
    }

    // The texture's texels, rows packed, through a staging copy.
    bool read(const texture& t, std::vector<uint8_t>* out) {
        ID3D11Texture2D* s = staging(t, nullptr, 0);
        if (!s) return false;
        context->CopyResource(s, t.t);
        D3D11_MAPPED_SUBRESOURCE m = {};
        // Mapping for reading waits until the GPU has finished the copy queued just above, so the
        // texels are complete when it returns.
        if (FAILED(context->Map(s, 0, D3D11_MAP_READ, 0, &m))) {
            s->Release();
            return false;
        }
        // RowPitch is the driver's choice and may exceed the row's length, so the rows are copied
        // one at a time to come out packed.
        const size_t row = static_cast<size_t>(t.w) * texel_bytes(t.format);
        out->resize(row * t.h);
        for (int y = 0; y < t.h; ++y)
            std::memcpy(out->data() + y * row,
                        static_cast<const uint8_t*>(m.pData) + y * m.RowPitch, row);
        context->Unmap(s, 0);
        s->Release();
        return true;
    }

    // texels must hold packed rows in t's own format, as the staging texture is filled from them
    // at creation. It may be released straight after CopyResource, because Direct3D keeps a
    // resource alive for the commands that use it. True means the copy was queued; CopyResource
    // reports nothing back.
    bool write(const texture& t, const std::vector<uint8_t>& texels) {
        const UINT row = static_cast<UINT>(t.w * texel_bytes(t.format));
        ID3D11Texture2D* s = staging(t, texels.data(), row);
        if (!s) return false;
        context->CopyResource(t.t, s);
        s->Release();
        return true;
    }
};

namespace {

// The state of one host::call, living on that function's stack. The services reach it through
// current, and owner and r point at things that outlive it.
struct call_state {
    host::impl* owner = nullptr;
    std::thread::id thread;
    bool inside = false;
    modes m;
    report* r = nullptr;
    texture object;
    // Keys are the full names, prefix included. std::map keeps entries in place when others are
    // added, so the pointers find returns survive an insertion.
    std::map<std::u16string, texture> resources;
    // Uses of each service within this call, compared with fail_after in enter.
    int uses[service_count] = {};
    // The filter reads pointers straight out of this block, hence the alignment. Its first 16
    // bytes hold the addresses of scene and object_info, which are valid only as long as this
    // object lives.
    alignas(8) uint8_t video[video_size] = {};
    alignas(8) uint8_t object_info[object_size] = {};
    alignas(8) int32_t scene[5] = {1920, 1080, 30, 1, 48000};
};

// One per thread, so calls running side by side each find their own state. A thread the filter
// starts itself sees null here, and enter reports its use of a service as stray.
thread_local call_state* current = nullptr;
// This thread is inside a call, or inside InitializePlugin: where the
// host's log may be written.
thread_local bool in_call_thread = false;
thread_local bool in_initialize = false;

std::mutex stray_lock;
// Shared by the whole process, because misuse outside a call has no report to go to. The next
// host::call to run to its end, on whichever host, takes the lines over.
std::vector<std::string> strays;  // misuse outside any call, reported with the next call

void stray(const std::string& what) {
    const std::lock_guard<std::mutex> g(stray_lock);
    strays.push_back(what);
}

// Adds the time until the service returns to its call's report.
struct service_timer {
    // Null until enter has accepted the use, so a stray use is not timed. Services declare the
    // timer before their lock guard; it is destroyed after the guard, so time spent waiting for
    // the lock counts as service time.
    report* r = nullptr;
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    ~service_timer() {
        if (r)
            r->service_seconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

// The call a service belongs to, or null (and a fault) when it is used
// outside one; *fail says whether a failing mode applies to this use.
call_state* enter(service s, bool* fail, service_timer* tm) {
    // A service must return at once when this gives null, having no state to work on. inside and
    // the thread are compared as well as the pointer, so that a state is used by its own thread
    // during its own call.
    call_state* c = current;
    if (!c || !c->inside || c->thread != std::this_thread::get_id()) {
        stray(std::string(name_of(s)) + " called outside a call or from another thread");
        return nullptr;
    }
    tm->r = c->r;
    // The failure test below reads uses before it is raised. With fail_after 2 the first two uses
    // see 0 and 1 and work, and the third sees 2 and fails. Failed uses are counted as well.
    ++c->r->calls[s];
    *fail = c->m.services[s] == behaviour::fails && c->uses[s] >= c->m.fail_after;
    ++c->uses[s];
    return c;
}

void note(call_state* c, const std::string& line) { c->r->log.push_back(line); }
void fault(call_state* c, const std::string& line) { c->r->faults.push_back(line); }

// A null name means the object too, so find, copy_image_resource and exec_pixelshader_data accept
// null where they accept "object".
bool is_object(const char16_t* name) { return !name || std::u16string(name) == u"object"; }
// A prefix test on nine characters; a shorter name compares unequal instead of being read past its
// end.
bool is_resource(const char16_t* name) {
    return name && std::u16string(name).compare(0, 9, u"resource:") == 0;
}

// The pointer leads into the call's own state and is borrowed. Null covers an object without a
// texture, an unknown resource and a name of neither form.
texture* find(call_state* c, const char16_t* name) {
    if (is_object(name)) return c->object.t ? &c->object : nullptr;
    if (!is_resource(name)) return nullptr;
    auto i = c->resources.find(name);
    return i == c->resources.end() ? nullptr : &i->second;
}

// Lets go of a texture, noting references the filter still holds.
void retire(call_state* c, texture& t, const std::string& what) {
    if (!t.t) return;
    // A reference count can be read only from what Release returns, hence the pair. With the
    // host's single reference it returns 1; a filter that kept two makes it 3, and the fault
    // reports 3 - 1 = 2.
    t.t->AddRef();
    const ULONG held = t.t->Release();
    if (held > 1)
        fault(c, what + ": the filter holds " + std::to_string(held - 1) +
                     " reference(s) to its texture past its life");
    t.t->Release();
    // Cleared so that retiring again does nothing. Width, height and format stay behind, which
    // lets set_image_data rebuild the object in its old format.
    t.t = nullptr;
}

// The semantics of a compiled shader's inputs, in register order, from
// its input signature chunk (ISGN, or ISG1 with its wider elements); false
// for code that is not a shader container.
bool input_semantics(const uint8_t* code, size_t size, std::vector<std::string>* names) {
    names->clear();
    // Reads four bytes after checking that they lie inside the code. memcpy is used because the
    // offsets found in a container need not suit the alignment of the caller's buffer.
    auto u32 = [&](size_t at, uint32_t* v) {
        if (at + 4 > size) return false;
        std::memcpy(v, code + at, 4);
        return true;
    };
    uint32_t chunks = 0;
    // A container starts with its tag, has the chunk count at byte 28 and the chunks' offsets from
    // byte 32. Each chunk is a four-byte tag, a four-byte length and then its data.
    if (size < 32 || std::memcmp(code, "DXBC", 4) != 0 || !u32(28, &chunks)) return false;
    for (uint32_t k = 0; k < chunks; ++k) {
        uint32_t at = 0, length = 0;
        if (!u32(32 + 4 * k, &at) || !u32(at + 4, &length)) return false;
        const bool isg1 = std::memcmp(code + at, "ISG1", 4) == 0;
        if (!isg1 && std::memcmp(code + at, "ISGN", 4) != 0) continue;
        const size_t data = at + 8;
        if (data + length > size) return false;
        uint32_t count = 0;
        if (!u32(data, &count)) return false;
        // An ISG1 element begins with one extra 32-bit field, which moves the name's offset from 0
        // to 4. The name offset itself counts from the start of the chunk's data, and the elements
        // start 8 bytes into that data.
        const size_t element = isg1 ? 32 : 24, name_at = isg1 ? 4 : 0;
        for (uint32_t e = 0; e < count; ++e) {
            uint32_t name = 0, index = 0;
            const size_t el = data + 8 + e * element;
            if (!u32(el + name_at, &name) || !u32(el + name_at + 4, &index)) return false;
            std::string n;
            // Upper-cased because HLSL semantics ignore case, while exec_pixelshader_data compares
            // the names exactly: SV_Position and SV_POSITION have to come out the same.
            for (size_t q = data + name; q < data + length && code[q]; ++q)
                n += static_cast<char>(code[q] >= 'a' && code[q] <= 'z' ? code[q] - 32 : code[q]);
            // Index 0 is left off, so TEXCOORD0 and TEXCOORD both become "TEXCOORD", and TEXCOORD1
            // keeps its number.
            names->push_back(n + (index ? std::to_string(index) : ""));
        }
        return true;
    }
    return true;  // no inputs at all
}

// ---- the services, as the host's struct points to them ------------------------

void get_image_data(void* buffer) {
    // Hands the object to the filter as packed 8-bit RGBA, whatever format its texture has, so
    // buffer must have room for w * h * 4 bytes. When the use fails or there is no object, buffer
    // is left untouched, and the use is logged all the same.
    bool fail = false;
    service_timer tm;
    call_state* c = enter(svc_get_image_data, &fail, &tm);
    if (!c) return;
    note(c, "get_image_data");
    if (fail || !buffer || !c->object.t) return;
    host::impl& h = *c->owner;
    const std::lock_guard<std::mutex> g(h.lock);
    std::vector<uint8_t> t;
    if (!h.read(c->object, &t)) return;
    const texture& o = c->object;
    convert_rows(t.data(), o.format, static_cast<size_t>(o.w) * texel_bytes(o.format),
                 static_cast<uint8_t*>(buffer), fmt_unorm8, static_cast<size_t>(o.w) * 4, o.w, o.h);
    c->r->to_main += static_cast<uint64_t>(o.w) * o.h * 4;
}

// Gives the object new pixels and, if need be, a new size. A null buffer resizes without filling,
// which leaves a new texture's contents undefined.
void set_image_data(void* buffer, int32_t w, int32_t h) {
    bool fail = false;
    service_timer tm;
    call_state* c = enter(svc_set_image_data, &fail, &tm);
    if (!c) return;
    note(c, "set_image_data " + std::to_string(w) + "x" + std::to_string(h));
    if (fail || w <= 0 || h <= 0 || w > 16384 || h > 16384) return;
    host::impl& hi = *c->owner;
    const std::lock_guard<std::mutex> g(hi.lock);
    texture& o = c->object;
    // The texture is kept when the size is unchanged, so a pointer the filter fetched earlier
    // stays valid. Otherwise the old one is retired, and a reference the filter still holds to it
    // becomes a fault.
    if (!o.t || o.w != w || o.h != h) {
        // host::call sets the format even for an object without a texture, so an empty object can
        // get its first image here.
        const int format = o.format;
        retire(c, o, "object");
        if (!hi.make(w, h, format, nullptr, 0, &o)) return;
        o.format = format;
    }
    if (!buffer) return;
    std::vector<uint8_t> t(static_cast<size_t>(w) * h * texel_bytes(o.format));
    convert_rows(static_cast<const uint8_t*>(buffer), fmt_unorm8, static_cast<size_t>(w) * 4,
                 t.data(), o.format, static_cast<size_t>(w) * texel_bytes(o.format), w, h);
    hi.write(o, t);
    c->r->to_video += static_cast<uint64_t>(w) * h * 4;
}

void create_image_resource(const char16_t* name, const void* pixels, int32_t w, int32_t h) {
    bool fail = false;
    service_timer tm;
    call_state* c = enter(svc_create_image_resource, &fail, &tm);
    if (!c) return;
    note(c, "create_image_resource " + narrow(name) + " " + std::to_string(w) + "x" +
                std::to_string(h) + (pixels ? " with pixels" : ""));
    if (fail || !is_resource(name) || w <= 0 || h <= 0 || w > 16384 || h > 16384) return;
    host::impl& hi = *c->owner;
    const std::lock_guard<std::mutex> g(hi.lock);
    // A non-zero created_format in the modes overrides the object's format, so a filter can meet
    // resources in a format other than its object's.
    const int format = c->m.created_format ? c->m.created_format : c->object.format;
    const size_t row = static_cast<size_t>(w) * texel_bytes(format);
    // Without pixels the resource keeps these bytes, so a filter that counts on a new resource
    // being cleared gets visibly different output.
    std::vector<uint8_t> t(row * h, 0x5a);
    if (pixels)
        convert_rows(static_cast<const uint8_t*>(pixels), fmt_unorm8, static_cast<size_t>(w) * 4,
                     t.data(), format, row, w, h);
    const std::u16string key(name);
    auto held = hi.live_names.find(key);
    // The clash is recorded and the work goes on; the name then passes to this call. The earlier
    // holder will not erase it later, since both clean-up paths compare the holder first.
    if (held != hi.live_names.end() && held->second != c)
        fault(c, "create_image_resource " + narrow(name) + ": another call in flight holds it");
    texture made;
    // Made before the old texture of that name is retired, so a failure here leaves the earlier
    // resource usable.
    if (!hi.make(w, h, format, t.data(), static_cast<UINT>(row), &made)) return;
    auto i = c->resources.find(key);
    if (i != c->resources.end()) retire(c, i->second, narrow(name));
    // A name made again while this call still holds it is not listed a second time.
    if (i == c->resources.end()) c->r->created.push_back(narrow(name));
    c->resources[key] = made;
    hi.live_names[key] = c;
    if (pixels) c->r->to_video += static_cast<uint64_t>(w) * h * 4;
}

// The pointer is lent without a reference of its own: it is good until the texture is replaced,
// released or the call ends. A filter that adds a reference and keeps it is reported by retire.
ID3D11Texture2D* get_image_resource_texture2d(const char16_t* name) {
    bool fail = false;
    service_timer tm;
    call_state* c = enter(svc_get_image_resource_texture2d, &fail, &tm);
    if (!c) return nullptr;
    note(c, "get_image_resource_texture2d " + narrow(name));
    if (fail) return nullptr;
    const std::lock_guard<std::mutex> g(c->owner->lock);
    texture* t = find(c, name);
    return t ? t->t : nullptr;
}

// Copies between the object and resources, creating or replacing the destination to suit. The
// source must exist and differ from the destination. Neither route adds to to_main or to_video,
// though one passes through main memory.
bool copy_image_resource(const char16_t* destination, const char16_t* source) {
    bool fail = false;
    service_timer tm;
    call_state* c = enter(svc_copy_image_resource, &fail, &tm);
    if (!c) return false;
    note(c, "copy_image_resource " + narrow(destination) + " <- " + narrow(source));
    if (fail) return false;
    host::impl& hi = *c->owner;
    const std::lock_guard<std::mutex> g(hi.lock);
    texture* s = find(c, source);
    if (!s || !(is_object(destination) || is_resource(destination))) return false;
    texture* d = find(c, destination);
    if (d == s) return false;
    // What the copy becomes: the source's size and format, unless a mode
    // makes resource copies another width or format.
    const bool to_object = is_object(destination);
    // Copies to the object ignore both modes. For a resource, a source 100 wide with copy_skew 4
    // gives a destination 104 wide, and a skew of -4 gives 96.
    const int cw = s->w + (to_object ? 0 : c->m.copy_skew);
    const int cf = !to_object && c->m.copied_format ? c->m.copied_format : s->format;
    if (cw <= 0) return false;
    if (!d || d->w != cw || d->h != s->h || d->format != cf) {
        // The new texture exists before the old one is retired, so a failed creation leaves the
        // destination as it was.
        texture made;
        if (!hi.make(cw, s->h, cf, nullptr, 0, &made)) return false;
        if (to_object) {
            retire(c, c->object, "object");
            c->object = made;
        } else {
            const std::u16string key(destination);
            auto held = hi.live_names.find(key);
            if (held != hi.live_names.end() && held->second != c)
                fault(c, "copy_image_resource " + narrow(destination) +
                             ": another call in flight holds it");
            if (d)
                retire(c, *d, narrow(destination));
            else
                c->r->created.push_back(narrow(destination));
            c->resources[key] = made;
            hi.live_names[key] = c;
        }
        // d is null when the destination is new, so it has to be looked up again once the texture
        // has been stored.
        d = find(c, destination);
        s = find(c, source);
    }
    // CopyResource needs equal sizes and formats; a destination altered by a mode takes the slower
    // route below.
    if (cw == s->w && cf == s->format) {
        hi.context->CopyResource(d->t, s->t);
        return true;
    }
    // Through main memory, converted as the data services convert; columns
    // past the source's hold 0x5A bytes.
    std::vector<uint8_t> from;
    if (!hi.read(*s, &from)) return false;
    const size_t row = static_cast<size_t>(cw) * texel_bytes(cf);
    std::vector<uint8_t> to(row * s->h, 0x5a);
    // The smaller of the two widths is converted: a wider copy keeps the filler bytes in its extra
    // columns, and a narrower one loses the source's right edge.
    convert_rows(from.data(), s->format, static_cast<size_t>(s->w) * texel_bytes(s->format),
                 to.data(), cf, row, std::min(cw, s->w), s->h);
    return hi.write(*d, to);
}

bool clear_image_resource(const char16_t* name, uint32_t colour) {
    bool fail = false;
    service_timer tm;
    call_state* c = enter(svc_clear_image_resource, &fail, &tm);
    if (!c) return false;
    note(c, "clear_image_resource " + narrow(name));
    if (fail) return false;
    host::impl& hi = *c->owner;
    const std::lock_guard<std::mutex> g(hi.lock);
    texture* t = find(c, name);
    if (!t) return false;
    ID3D11RenderTargetView* rtv = nullptr;
    if (FAILED(hi.device->CreateRenderTargetView(t->t, nullptr, &rtv))) return false;
    float rgba[4];
    // The lowest byte is red and the highest alpha, so 0xFF0000FF clears to opaque red.
    for (int i = 0; i < 4; ++i) rgba[i] = static_cast<float>((colour >> (8 * i)) & 255) / 255.0f;
    hi.context->ClearRenderTargetView(rtv, rgba);
    rtv->Release();
    return true;
}

// Runs one full-target pass of the filter's pixel shader. Sources go to texture slots from 0 in
// the order given, the constants to buffer slot 0 and the sampler to slot 0. blend and sampler
// remain the filter's and are not released here.
bool exec_pixelshader_data(const uint8_t* code, int32_t code_size, const char16_t* target,
                           const char16_t** sources, int32_t source_count, void* constants,
                           int32_t constants_size, ID3D11BlendState* blend,
                           ID3D11SamplerState* sampler) {
    bool fail = false;
    service_timer tm;
    call_state* c = enter(svc_exec_pixelshader_data, &fail, &tm);
    if (!c) return false;
    std::string line = "exec_pixelshader_data " + narrow(target) + " <-";
    for (int i = 0; sources && i < source_count; ++i) line += " " + narrow(sources[i]);
    note(c, line + " constants " + std::to_string(constants_size));
    // 128 is Direct3D 11's number of shader resource slots for a stage, and 65536 bytes is the
    // largest constant buffer a shader can address. Larger requests are turned down before
    // anything is created.
    if (fail || !code || code_size <= 0 || source_count < 0 || source_count > 128 ||
        (source_count > 0 && !sources) || constants_size < 0 || constants_size > 65536 ||
        (constants_size > 0 && !constants))
        return false;
    host::impl& hi = *c->owner;
    const std::lock_guard<std::mutex> g(hi.lock);
    texture* t = find(c, target);
    if (!t) return false;
    std::vector<texture*> src(static_cast<size_t>(source_count));
    for (int i = 0; i < source_count; ++i) {
        src[i] = find(c, sources[i]);
        // A texture cannot be bound for reading and drawing at once; the runtime would unbind one
        // side, so the pass is refused. The same source may be listed twice.
        if (!src[i] || src[i] == t) return false;
    }

    // The vertex shader the pixel shader's inputs ask for, as the host
    // reads them.
    std::vector<std::string> inputs;
    if (!input_semantics(code, static_cast<size_t>(code_size), &inputs)) return false;
    ID3D11VertexShader* vs = nullptr;
    // The list must match exactly, in number and order, because the pixel shader's inputs are fed
    // from the vertex shader's outputs. A shader with no inputs matches neither list and is
    // reported below.
    if (inputs == std::vector<std::string>{"SV_POSITION"})
        vs = hi.vs;
    else if (inputs == std::vector<std::string>{"SV_POSITION", "TEXCOORD"})
        vs = hi.vs_uv;
    if (!vs) {
        std::string list;
        for (const std::string& n : inputs) list += " " + n;
        fault(c, "exec_pixelshader_data: pixel shader inputs the host cannot feed:" + list);
        return false;
    }
    ID3D11PixelShader* ps = nullptr;
    if (FAILED(hi.device->CreatePixelShader(code, static_cast<SIZE_T>(code_size), nullptr, &ps)))
        return false;
    bool ok = true;
    // Filled with nulls so that the clean-up at the end can tell which views were made when a
    // creation fails partway.
    std::vector<ID3D11ShaderResourceView*> views(src.size(), nullptr);
    for (size_t i = 0; i < src.size() && ok; ++i)
        ok = SUCCEEDED(hi.device->CreateShaderResourceView(src[i]->t, nullptr, &views[i]));
    ID3D11Buffer* cb = nullptr;
    if (ok && constants_size > 0) {
        // Direct3D requires a constant buffer's size to be a multiple of 16. Twenty bytes become
        // (20 + 15) / 16 * 16 = 32, with the last twelve zero.
        std::vector<uint8_t> padded((static_cast<size_t>(constants_size) + 15) / 16 * 16, 0);
        std::memcpy(padded.data(), constants, static_cast<size_t>(constants_size));
        D3D11_BUFFER_DESC d = {};
        d.ByteWidth = static_cast<UINT>(padded.size());
        d.Usage = D3D11_USAGE_DEFAULT;
        d.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
        D3D11_SUBRESOURCE_DATA init = {padded.data(), 0, 0};
        ok = SUCCEEDED(hi.device->CreateBuffer(&d, &init, &cb));
    }
    ID3D11RenderTargetView* rtv = nullptr;
    if (ok) ok = SUCCEEDED(hi.device->CreateRenderTargetView(t->t, nullptr, &rtv));
    if (ok) {
        ID3D11DeviceContext* x = hi.context;
        // No layout and no vertex buffer are needed, since both vertex shaders compute their
        // corners from SV_VertexID.
        x->IASetInputLayout(nullptr);
        x->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        x->VSSetShader(vs, nullptr, 0);
        x->RSSetState(hi.raster);
        const D3D11_VIEWPORT vp = {0, 0, static_cast<float>(t->w), static_cast<float>(t->h), 0, 1};
        x->RSSetViewports(1, &vp);
        x->PSSetShader(ps, nullptr, 0);
        if (!views.empty())
            x->PSSetShaderResources(0, static_cast<UINT>(views.size()), views.data());
        // cb is null when no constants were given, which leaves the slot empty. Null for the
        // sampler or the blend state selects Direct3D's default.
        x->PSSetConstantBuffers(0, 1, &cb);
        x->PSSetSamplers(0, 1, &sampler);
        const float factor[4] = {1, 1, 1, 1};
        x->OMSetBlendState(blend, factor, 0xffffffff);
        x->OMSetRenderTargets(1, &rtv, nullptr);
        // Vertices 0, 1 and 2 get uv (0, 0), (2, 0) and (0, 2), and so positions (-1, 1), (3, 1)
        // and (-1, -3). That triangle covers the whole target, and uv runs from 0 to 1 over the
        // visible part.
        x->Draw(3, 0);
        // Unbound again, so that this target may be a source of the next pass.
        ID3D11RenderTargetView* no_rtv = nullptr;
        x->OMSetRenderTargets(1, &no_rtv, nullptr);
        // The sources are unbound as well, so one of them can be the target of a later pass.
        std::vector<ID3D11ShaderResourceView*> none(views.size(), nullptr);
        if (!none.empty()) x->PSSetShaderResources(0, static_cast<UINT>(none.size()), none.data());
        ID3D11Buffer* no_cb = nullptr;
        x->PSSetConstantBuffers(0, 1, &no_cb);
        ID3D11SamplerState* no_sampler = nullptr;
        x->PSSetSamplers(0, 1, &no_sampler);
        x->OMSetBlendState(nullptr, factor, 0xffffffff);
        x->PSSetShader(nullptr, nullptr, 0);
        ++c->r->draws;
        if (vs == hi.vs_uv) ++c->r->uv_draws;
    }
    // Reached after success and after a failed creation alike, so the views, the buffer and the
    // shader are given back on both paths.
    if (rtv) rtv->Release();
    if (cb) cb->Release();
    for (auto* v : views)
        if (v) v->Release();
    ps->Release();
    return ok;
}

// Reports a texture's size. size_skew alters the width for the object alone, whereas resources
// report their true width. On failure *w and *h are not written.
bool get_image_resource_size(const char16_t* name, int32_t* w, int32_t* h) {
    bool fail = false;
    service_timer tm;
    call_state* c = enter(svc_get_image_resource_size, &fail, &tm);
    if (!c) return false;
    note(c, "get_image_resource_size " + narrow(name));
    if (fail || !w || !h) return false;
    const std::lock_guard<std::mutex> g(c->owner->lock);
    texture* t = find(c, name);
    if (!t) return false;
    *w = t->w + (t == &c->object ? c->m.size_skew : 0);
    *h = t->h;
    return true;
}

// Accepted values go on to texel_bytes and convert_rows as texel formats, so a format added here
// must have a row in formats as well.
bool data_format(int32_t f) { return f == data_rgba8 || f == data_pa64 || f == data_hf64; }

// Public plug-ins hand over rows a multiple of 16 bytes long; a host may
// rely on it.
bool pitch_aligned(call_state* c, const char* service, int32_t pitch) {
    // Zero or less means no demand, and it also must not reach the remainder below as a divisor.
    // With a multiple of 16, a row of 101 texels of 4 bytes needs a pitch of 416; its bare 404 is
    // a fault.
    const int multiple = c->m.pitch_multiple > 0 ? c->m.pitch_multiple : 1;
    if (pitch % multiple == 0) return true;
    fault(c, std::string(service) + ": pitch " + std::to_string(pitch) +
                 " is not a multiple of " + std::to_string(multiple) + " bytes");
    return false;
}

bool get_image_resource_data(const char16_t* name, void* buffer, int32_t w, int32_t h,
                             int32_t pitch, int32_t format) {
    bool fail = false;
    service_timer tm;
    call_state* c = enter(svc_get_image_resource_data, &fail, &tm);
    if (!c) return false;
    note(c, "get_image_resource_data " + narrow(name) + " format " + std::to_string(format));
    if (fail || !buffer || !data_format(format)) return false;
    host::impl& hi = *c->owner;
    const std::lock_guard<std::mutex> g(hi.lock);
    texture* t = find(c, name);
    // The size must match the texture exactly, as there is no cropping or scaling, while the pitch
    // may be larger than a row. The bytes between rows in the filter's buffer are left alone.
    if (!t || t->w != w || t->h != h || pitch < w * texel_bytes(format)) return false;
    if (!pitch_aligned(c, "get_image_resource_data", pitch)) return false;
    std::vector<uint8_t> texels;
    if (!hi.read(*t, &texels)) return false;
    convert_rows(texels.data(), t->format, static_cast<size_t>(w) * texel_bytes(t->format),
                 static_cast<uint8_t*>(buffer), format, static_cast<size_t>(pitch), w, h);
    // Counts the texels alone, without the padding the pitch adds.
    c->r->to_main += static_cast<uint64_t>(w) * h * texel_bytes(format);
    return true;
}

// The reverse of get_image_resource_data, with the same checks. The texture keeps its own format
// and the incoming rows are converted to it; find also lets the object be written this way.
bool set_image_resource_data(const char16_t* name, const void* buffer, int32_t w, int32_t h,
                             int32_t pitch, int32_t format) {
    bool fail = false;
    service_timer tm;
    call_state* c = enter(svc_set_image_resource_data, &fail, &tm);
    if (!c) return false;
    note(c, "set_image_resource_data " + narrow(name) + " format " + std::to_string(format));
    if (fail || !buffer || !data_format(format)) return false;
    host::impl& hi = *c->owner;
    const std::lock_guard<std::mutex> g(hi.lock);
    texture* t = find(c, name);
    if (!t || t->w != w || t->h != h || pitch < w * texel_bytes(format)) return false;
    if (!pitch_aligned(c, "set_image_resource_data", pitch)) return false;
    std::vector<uint8_t> texels(static_cast<size_t>(w) * h * texel_bytes(t->format));
    convert_rows(static_cast<const uint8_t*>(buffer), format, static_cast<size_t>(pitch),
                 texels.data(), t->format, static_cast<size_t>(w) * texel_bytes(t->format), w, h);
    if (!hi.write(*t, texels)) return false;
    c->r->to_video += static_cast<uint64_t>(w) * h * texel_bytes(format);
    return true;
}

void release_image_resource(const char16_t* name) {
    bool fail = false;
    service_timer tm;
    call_state* c = enter(svc_release_image_resource, &fail, &tm);
    if (!c) return;
    note(c, "release_image_resource " + narrow(name));
    // A failing release leaves the resource in place, and host::call disposes of it at the end.
    if (fail) return;
    if (!is_resource(name)) {
        fault(c, "release_image_resource of " + narrow(name) + ", not a resource: name");
        return;
    }
    host::impl& hi = *c->owner;
    const std::lock_guard<std::mutex> g(hi.lock);
    auto i = c->resources.find(name);
    // A name this call does not hold is merely counted, not treated as a fault, so a test can
    // decide what it thinks of it.
    if (i == c->resources.end()) {
        ++c->r->released_unknown;
        return;
    }
    retire(c, i->second, narrow(name));
    c->resources.erase(i);
    auto held = hi.live_names.find(name);
    // Erased only while this call is the recorded holder; another call may have taken the name
    // over since.
    if (held != hi.live_names.end() && held->second == c) hi.live_names.erase(held);
    c->r->released.push_back(narrow(name));
}

// What lies past the end of an older host's struct: called, it is a fault
// (on a real host, a jump into whatever that memory holds).
uintptr_t poison() {
    // Under the x64 calling convention the caller cleans up the arguments, so this one function
    // can sit in a slot of any signature. The 0 reads as false or null to the caller.
    stray("a pointer past the end of the host's struct was called");
    return 0;
}

void* const service_functions[service_count] = {
    reinterpret_cast<void*>(get_image_data),
    reinterpret_cast<void*>(set_image_data),
    reinterpret_cast<void*>(create_image_resource),
    reinterpret_cast<void*>(get_image_resource_texture2d),
    reinterpret_cast<void*>(copy_image_resource),
    reinterpret_cast<void*>(clear_image_resource),
    reinterpret_cast<void*>(exec_pixelshader_data),
    reinterpret_cast<void*>(get_image_resource_size),
    reinterpret_cast<void*>(get_image_resource_data),
    reinterpret_cast<void*>(set_image_resource_data),
    reinterpret_cast<void*>(release_image_resource),
};

// One triangle over the whole target; SV_Position its only output.
const char* const vertex_source = R"(
float4 main(uint id : SV_VertexID) : SV_Position {
    float2 uv = float2((id << 1) & 2, id & 2);
    return float4(uv * float2(2, -2) + float2(-1, 1), 0, 1);
}
)";

// The same triangle with uv running 0 … 1 over the target (0 at its top
// left), after SV_Position.
const char* const vertex_uv_source = R"(
struct out_vertex {
    float4 pos : SV_Position;
    float2 uv : TEXCOORD0;
};
out_vertex main(uint id : SV_VertexID) {
    out_vertex o;
    o.uv = float2((id << 1) & 2, id & 2);
    o.pos = float4(o.uv * float2(2, -2) + float2(-1, 1), 0, 1);
    return o;
}
)";



}  // namespace

// ---- the host ------------------------------------------------------------------

host::host() : p_(new impl) {
    // Each failing step stores its reason in error and returns, leaving later members null. The
    // constructor does not throw for these, so callers have to look at ok() before relying on the
    // device.
    impl& h = *p_;
    const D3D_FEATURE_LEVEL want[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
    HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, want, 2,
                                   D3D11_SDK_VERSION, &h.device, &h.level, &h.context);
    if (hr == E_INVALIDARG)  // a runtime that does not know 11_1
        hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, want + 1, 1,
                               D3D11_SDK_VERSION, &h.device, &h.level, &h.context);
    if (FAILED(hr)) {
        h.error = "D3D11CreateDevice failed (is there an X display?), hr " + std::to_string(hr);
        return;
    }
    std::vector<uint8_t> code;
    std::string messages;
    if (!compile(vertex_source, "main", "vs_5_0", &code, &messages)) {
        h.error = "the stand-in's vertex shader: " + messages;
        return;
    }
    if (FAILED(h.device->CreateVertexShader(code.data(), code.size(), nullptr, &h.vs))) {
        h.error = "CreateVertexShader failed";
        return;
    }
    if (!compile(vertex_uv_source, "main", "vs_5_0", &code, &messages)) {
        h.error = "the stand-in's TEXCOORD vertex shader: " + messages;
        return;
    }
    if (FAILED(h.device->CreateVertexShader(code.data(), code.size(), nullptr, &h.vs_uv))) {
        h.error = "CreateVertexShader failed (TEXCOORD)";
        return;
    }
    D3D11_RASTERIZER_DESC r = {};
    r.FillMode = D3D11_FILL_SOLID;
    // With culling off, the full-target triangle is drawn whichever way round its corners run.
    r.CullMode = D3D11_CULL_NONE;
    r.DepthClipEnable = TRUE;
    if (FAILED(h.device->CreateRasterizerState(&r, &h.raster))) h.error = "no rasterizer state";
}

// The null checks cover a host whose construction stopped early. ClearState drops the context's
// own hold on bound objects before the context goes, and the device is released last.
host::~host() {
    impl& h = *p_;
    if (h.raster) h.raster->Release();
    if (h.vs) h.vs->Release();
    if (h.vs_uv) h.vs_uv->Release();
    if (h.context) {
        h.context->ClearState();
        h.context->Release();
    }
    if (h.device) h.device->Release();
}

bool host::ok() const { return p_->device && p_->error.empty(); }
const std::string& host::error() const { return p_->error; }
ID3D11Device* host::device() const { return p_->device; }
D3D_FEATURE_LEVEL host::level() const { return p_->level; }

// Runs proc once as a filter call: the object's texture is made, the struct is filled in, proc
// runs on this thread, and the texture is read back. object is input and output at once, and may
// return with another size or format.
report host::call(image& object, const proc_fn& proc, const modes& m) {
    report r;
    if (!ok()) {
        r.faults.push_back("no device: " + p_->error);
        return r;
    }
    call_state c;
    c.owner = p_.get();
    c.m = m;
    c.r = &r;
    c.object.format = object.format;
    // A negative size counts as zero, so an empty image passes this test with no texels. The
    // filter then starts without an object texture.
    const size_t bytes = static_cast<size_t>(object.w > 0 ? object.w : 0) *
                         (object.h > 0 ? object.h : 0) * texel_bytes(object.format);
    if (!texel_bytes(object.format) || object.texels.size() < bytes) {
        r.faults.push_back("the test's image: an unknown format or too few texels");
        return r;
    }
    {
        const std::lock_guard<std::mutex> g(p_->lock);
        if (object.w > 0 && object.h > 0 &&
            !p_->make(object.w, object.h, object.format, object.texels.data(),
                      static_cast<UINT>(object.w * texel_bytes(object.format)), &c.object)) {
            r.faults.push_back("the object's texture could not be made");
            return r;
        }
    }
    // The sizes are those at the start of the call; set_image_data does not update them here. A
    // filter that needs the current size asks get_image_resource_size.
    std::memcpy(c.object_info + 32, &object.w, 4);
    std::memcpy(c.object_info + 36, &object.h, 4);
    const int32_t filter_object = 1;
    std::memcpy(c.object_info + 72, &filter_object, 4);
    const void* head[2] = {c.scene, c.object_info};
    std::memcpy(c.video, head, sizeof head);
    // Clamps to 32 … 304 and rounds down to whole pointers. A struct_end of 250 becomes 248: the
    // service at 240 still fits, while those at 248, 256 and 288 fall outside. At 32 just the
    // first two remain.
    const int end = std::min(std::max(m.struct_end, 32), static_cast<int>(video_size)) / 8 * 8;
    for (int s = 0; s < service_count; ++s) {
        // A missing service is a null within the struct, which a filter can test for. Past the end
        // there is no null to find, but poison, so a filter has to judge by the host's version.
        void* f = m.services[s] == behaviour::missing ? nullptr : service_functions[s];
        if (service_offsets[s] + 8 <= end) std::memcpy(c.video + service_offsets[s], &f, sizeof f);
    }
    for (int at = end; at < video_size; at += 8) {
        void* f = reinterpret_cast<void*>(poison);
        std::memcpy(c.video + at, &f, sizeof f);
    }

    // The state is published before the filter runs and withdrawn straight after it returns,
    // before the clean-up. A service used on this thread from then on is recorded as stray.
    c.thread = std::this_thread::get_id();
    current = &c;
    c.inside = true;
    in_call_thread = true;
    const auto start = std::chrono::steady_clock::now();
    // The time measured here includes the services; r.service_seconds holds their share, so the
    // difference is the filter's own.
    r.result = proc(c.video);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    c.inside = false;
    current = nullptr;
    in_call_thread = false;

    {
        const std::lock_guard<std::mutex> g(p_->lock);
        object.format = c.object.format;
        // The filter may have replaced the texture, so the size is taken from the current one. If
        // it has none, the image comes back empty.
        if (c.object.t) {
            object.w = c.object.w;
            object.h = c.object.h;
            if (!p_->read(c.object, &object.texels)) r.faults.push_back("object read-back failed");
        } else {
            object.w = object.h = 0;
            object.texels.clear();
        }
        // Follows the read-back, which still needs the texture. Resources the filter did not
        // release are disposed of here without a fault; only references it kept to their textures
        // are reported.
        retire(&c, c.object, "object");
        for (auto& e : c.resources) {
            retire(&c, e.second, narrow(e.first.c_str()));
            // These entries hold the address of c, which is about to go out of scope, so they must
            // be gone before this function returns.
            auto held = p_->live_names.find(e.first);
            if (held != p_->live_names.end() && held->second == &c) p_->live_names.erase(held);
        }
        // Direct3D may put off destroying released objects until queued work is submitted, so the
        // queue is pushed out at the end of each call.
        p_->context->Flush();
    }
    {
        const std::lock_guard<std::mutex> g(stray_lock);
        r.faults.insert(r.faults.end(), strays.begin(), strays.end());
        strays.clear();
    }
    return r;
}

// ---- the plug-in ------------------------------------------------------------------

namespace {

// Copies the bytes out instead of casting the address, so neither alignment nor the memory's
// declared type matters. T must be trivially copyable.
template <class T>
T read_at(const void* base, int offset) {
    T v;
    std::memcpy(&v, static_cast<const uint8_t*>(base) + offset, sizeof v);
    return v;
}

// Reads up to a zero unit, so the text must be terminated; a null pointer gives an empty string.
std::u16string text_at(const void* p) {
    std::u16string s;
    if (!p) return s;
    for (const uint8_t* q = static_cast<const uint8_t*>(p);; q += 2) {
        const char16_t ch = read_at<char16_t>(q, 0);
        if (!ch) return s;
        s += ch;
    }
}

// The item of that name whose type is one of `types`, or null.
uint8_t* item_named(const void* table, const std::u16string& name,
                    std::initializer_list<const char16_t*> types) {
    // Byte 32 of the table points to a null-terminated array of item pointers. An item starts with
    // a pointer to its type's text, has its name's at 8 and its value at 16, where the setters
    // below write.
    if (!table) return nullptr;
    const void* list = read_at<const void*>(table, 32);
    for (int i = 0; list && read_at<const void*>(list, 8 * i); ++i) {
        auto* item = static_cast<uint8_t*>(const_cast<void*>(read_at<const void*>(list, 8 * i)));
        if (text_at(read_at<const void*>(item, 8)) != name) continue;
        const std::u16string type = text_at(read_at<const void*>(item, 0));
        // An item with the right name but another type does not end the search; a later one may
        // still match.
        for (const char16_t* t : types)
            if (type == t) return item;
    }
    return nullptr;
}

}  // namespace

// Only GetFilterPluginTable is required; the other exports stay null when absent, and start copes
// with two of those. If the table is missing the library remains loaded until the next load or
// unload.
bool plugin::load(const char* path) {
    unload();
    dll = real().load_a(path);
    if (!dll) return false;
    auto get_table = reinterpret_cast<const void* (*)()>(
        reinterpret_cast<void*>(real().proc(dll, "GetFilterPluginTable")));
    initialize = reinterpret_cast<bool (*)(uint32_t)>(
        reinterpret_cast<void*>(real().proc(dll, "InitializePlugin")));
    uninitialize = reinterpret_cast<void (*)()>(
        reinterpret_cast<void*>(real().proc(dll, "UninitializePlugin")));
    initialize_logger = reinterpret_cast<void (*)(void*)>(
        reinterpret_cast<void*>(real().proc(dll, "InitializeLogger")));
    table = get_table ? get_table() : nullptr;
    return table != nullptr;
}

// The table and the functions lie inside the library, so the pointers are cleared along with it.
// uninitialize is not called here.
void plugin::unload() {
    if (dll) FreeLibrary(dll);
    dll = nullptr;
    table = nullptr;
    initialize = nullptr;
    uninitialize = nullptr;
    initialize_logger = nullptr;
}

bool plugin::start(uint32_t host_version, bool logger) const {
    // The logger goes first, so that the plug-in can already log from within InitializePlugin. A
    // plug-in without that export counts as started.
    if (logger && initialize_logger) initialize_logger(log_handle());
    if (!initialize) return true;
    // Marks this thread, so that log_writer records the lines written meanwhile as coming from a
    // permitted place.
    in_initialize = true;
    const bool ok = initialize(host_version);
    in_initialize = false;
    return ok;
}

// ---- the host's log ------------------------------------------------------------

namespace {

std::mutex log_lock;
std::vector<log_line> log_lines;

// The handle has a separate function for each level and the functions receive no level, so each
// instance carries its own. The first argument is ignored, and a null message is logged as empty
// text.
template <log_level L>
void log_writer(void*, const char16_t* message) {
    log_line l{L, message ? std::u16string(message) : std::u16string(), "",
               in_initialize || (in_call_thread && current && current->inside)};
    for (char16_t ch : l.text) l.ascii += ch < 128 ? static_cast<char>(ch) : '?';
    const std::lock_guard<std::mutex> g(log_lock);
    log_lines.push_back(l);
}

// The plug-in calls through this layout, so the order of the members is part of the interface; the
// assertion below checks merely the size.
struct log_handle_layout {
    void (*log)(void*, const char16_t*);
    void (*info)(void*, const char16_t*);
    void (*warn)(void*, const char16_t*);
    void (*error)(void*, const char16_t*);
    void (*verbose)(void*, const char16_t*);
};
log_handle_layout the_log = {log_writer<log_level::log>, log_writer<log_level::info>,
                             log_writer<log_level::warn>, log_writer<log_level::error>,
                             log_writer<log_level::verbose>};
static_assert(sizeof(log_handle_layout) == 40, "five writers");

}  // namespace

void* log_handle() { return &the_log; }

std::vector<log_line> take_log() {
    const std::lock_guard<std::mutex> g(log_lock);
    std::vector<log_line> out;
    // Swapping under the lock empties the shared list in the same step, so each line is handed out
    // once even while other threads go on logging.
    out.swap(log_lines);
    return out;
}

// Writes straight into the plug-in's own item, where the filter reads it when it next runs. The
// value is not checked against the item's range; false means no track of that name.
bool plugin::set_track(const std::u16string& name, double v) const {
    uint8_t* item = item_named(table, name, {u"track", u"track2"});
    if (item) std::memcpy(item + 16, &v, 8);
    return item != nullptr;
}

bool plugin::set_select(const std::u16string& name, int32_t v) const {
    // A select value is a 32-bit integer, so four bytes are written; a check, in set_check, is a
    // single byte.
    uint8_t* item = item_named(table, name, {u"select"});
    if (item) std::memcpy(item + 16, &v, 4);
    return item != nullptr;
}

bool plugin::set_check(const std::u16string& name, bool v) const {
    uint8_t* item = item_named(table, name, {u"check"});
    if (item) std::memcpy(item + 16, &v, 1);
    return item != nullptr;
}

// The filter's function is at byte 40 of the table, so a plug-in has to be loaded first. The
// wrapper hands it the struct that host::call built.
report plugin::proc(host& h, image& object, const modes& m) const {
    auto fn = reinterpret_cast<bool (*)(void*)>(const_cast<void*>(read_at<const void*>(table, 40)));
    return h.call(
        object, [fn](void* video) { return fn(video); }, m);
}

// ---- the compiler hook --------------------------------------------------------------

namespace compiler_hook {
namespace {

std::atomic<int> mode{static_cast<int>(compiler_mode::available)};
std::atomic<int> n_loads{0}, n_lookups{0}, n_compiles{0}, n_refused{0};
std::atomic<long long> compile_nanoseconds{0};
std::mutex rewrite_lock;
std::function<std::string(const std::string&)> rewrite;

compiler_mode now() { return static_cast<compiler_mode>(mode.load()); }

// Ignores the folder and letter case and accepts the name without its extension, so
// C:\Windows\D3DCompiler_47.DLL matches and d3dcompiler_43.dll does not.
template <class C>
bool names_compiler(const C* name) {
    if (!name) return false;
    std::string base;  // the file name after the last separator, lower case
    for (const C* p = name; *p; ++p) {
        const int ch = static_cast<int>(*p);
        if (ch == '\\' || ch == '/')
            base.clear();
        else
            base += static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a'
                                      : ch < 128             ? ch
                                                             : '?');
    }
    return base == "d3dcompiler_47.dll" || base == "d3dcompiler_47";
}

// Counts a load of the compiler; true when the mode refuses it.
template <class C>
bool refuse_load(const C* name) {
    // Shared by the load and the handle hooks, so asking for a handle counts as a load too. The
    // count comes before the mode is looked at and therefore includes refused attempts.
    if (!names_compiler(name)) return false;
    ++n_loads;
    if (now() != compiler_mode::no_dll) return false;
    ++n_refused;
    // Set so that a caller asking GetLastError sees what it would if the file were not there.
    SetLastError(ERROR_MOD_NOT_FOUND);
    return true;
}

HMODULE WINAPI load_a(LPCSTR n) { return refuse_load(n) ? nullptr : real().load_a(n); }
HMODULE WINAPI load_w(LPCWSTR n) { return refuse_load(n) ? nullptr : real().load_w(n); }
HMODULE WINAPI load_ex_a(LPCSTR n, HANDLE f, DWORD fl) {
    return refuse_load(n) ? nullptr : real().load_ex_a(n, f, fl);
}
HMODULE WINAPI load_ex_w(LPCWSTR n, HANDLE f, DWORD fl) {
    return refuse_load(n) ? nullptr : real().load_ex_w(n, f, fl);
}
HMODULE WINAPI handle_a(LPCSTR n) { return refuse_load(n) ? nullptr : real().handle_a(n); }
HMODULE WINAPI handle_w(LPCWSTR n) { return refuse_load(n) ? nullptr : real().handle_w(n); }
// GetModuleHandleEx by name (not by address) of the compiler, refused.
template <class C>
bool refuse_handle(DWORD fl, const C* n, HMODULE* m) {
    // With the from-address flag n is an address and not text, so the flag has to be tested before
    // refuse_load reads characters from it.
    if ((fl & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) || !refuse_load(n)) return false;
    if (m) *m = nullptr;
    return true;
}
BOOL WINAPI handle_ex_a(DWORD fl, LPCSTR n, HMODULE* m) {
    return refuse_handle(fl, n, m) ? FALSE : real().handle_ex_a(fl, n, m);
}
BOOL WINAPI handle_ex_w(DWORD fl, LPCWSTR n, HMODULE* m) {
    return refuse_handle(fl, n, m) ? FALSE : real().handle_ex_w(fl, n, m);
}

// proc stores the real function here before it gives out compile_hooked, so the hook has something
// to forward to by the time it can be called.
std::atomic<compile_fn> forwarded{nullptr};

HRESULT WINAPI compile_hooked(LPCVOID src, SIZE_T size, LPCSTR name,
                              const D3D_SHADER_MACRO* defines, ID3DInclude* include, LPCSTR entry,
                              LPCSTR target, UINT f1, UINT f2, ID3DBlob** code, ID3DBlob** errors) {
    ++n_compiles;
    if (now() == compiler_mode::fails) {
        ++n_refused;
        // The outputs are cleared because a caller may look at both blobs after a failure and
        // release what it finds.
        if (code) *code = nullptr;
        if (errors) *errors = nullptr;
        return E_FAIL;
    }
    std::function<std::string(const std::string&)> f;
    {
        const std::lock_guard<std::mutex> g(rewrite_lock);
        // The function is copied under the lock and run outside it, so that compilations on
        // several threads do not wait for one another and a rewrite may itself call
        // set_source_rewrite.
        f = rewrite;
    }
    const auto start = std::chrono::steady_clock::now();
    HRESULT hr;
    if (f && src) {
        // changed must live until the compiler returns, since the compiler is given a pointer into
        // it. The time spent rewriting is included in compile_nanoseconds.
        const std::string changed = f(std::string(static_cast<const char*>(src), size));
        hr = forwarded.load()(changed.data(), changed.size(), name, defines, include, entry, target,
                              f1, f2, code, errors);
    } else {
        hr = forwarded.load()(src, size, name, defines, include, entry, target, f1, f2, code,
                              errors);
    }
    compile_nanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
    return hr;
}

bool is_compiler_module(HMODULE m) {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(m, path, MAX_PATH);
    // A result equal to MAX_PATH means the path was cut off, so its file name cannot be relied on
    // and the module is not taken for the compiler.
    return n > 0 && n < MAX_PATH && names_compiler(path);
}

FARPROC WINAPI proc(HMODULE m, LPCSTR name) {
    // GetProcAddress also accepts an ordinal, passed as a pointer value of at most 0xffff.
    // Comparing such a value as text would read from an invalid address.
    const bool by_name = reinterpret_cast<uintptr_t>(name) > 0xffff;
    if (by_name &&
        (std::strcmp(name, "D3DCompile") == 0 || std::strcmp(name, "D3DCompile2") == 0) &&
        is_compiler_module(m)) {
        ++n_lookups;
        if (now() == compiler_mode::no_entry) {
            ++n_refused;
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        // D3DCompile2 is counted and can be refused, but is otherwise passed through unhooked, so
        // its compilations are neither rewritten nor counted in n_compiles.
        if (std::strcmp(name, "D3DCompile") == 0) {
            FARPROC f = real().proc(m, name);
            if (!f) return nullptr;
            forwarded = reinterpret_cast<compile_fn>(reinterpret_cast<void*>(f));
            return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(compile_hooked));
        }
    }
    return real().proc(m, name);
}

struct replacement {
    const char* name;
    void* function;
};

}  // namespace

bool install(HMODULE module) {
    // Must come before the patching, so that the hooks have the original functions to call.
    real();
    const replacement table[] = {
        {"LoadLibraryA", reinterpret_cast<void*>(load_a)},
        {"LoadLibraryW", reinterpret_cast<void*>(load_w)},
        {"LoadLibraryExA", reinterpret_cast<void*>(load_ex_a)},
        {"LoadLibraryExW", reinterpret_cast<void*>(load_ex_w)},
        {"GetModuleHandleA", reinterpret_cast<void*>(handle_a)},
        {"GetModuleHandleW", reinterpret_cast<void*>(handle_w)},
        {"GetModuleHandleExA", reinterpret_cast<void*>(handle_ex_a)},
        {"GetModuleHandleExW", reinterpret_cast<void*>(handle_ex_w)},
        {"GetProcAddress", reinterpret_cast<void*>(proc)},
    };
    // A module handle is the address its image is loaded at, and the offsets in its headers count
    // from there. The walk covers the module's ordinary import table, so calls made by other
    // modules are not affected.
    auto* base = reinterpret_cast<uint8_t*>(module);
    if (!base) return false;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    const auto& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress) return false;
    int patched = 0;
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name;
         ++d) {
        if (!d->OriginalFirstThunk) continue;  // names gone: nothing to match
        // The two arrays run in parallel: the first still holds the imported names, and the second
        // the addresses the loader filled in. They must advance together for a name to lead to its
        // own slot.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA64*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA64*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL64(names->u1.Ordinal)) continue;
            const auto* by_name =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            const char* fn = reinterpret_cast<const char*>(by_name->Name);
            for (const auto& r : table) {
                if (std::strcmp(fn, r.name) != 0) continue;
                DWORD old = 0;
                // The page holding the import addresses may be read-only, so it is opened for the
                // write and then given back its earlier protection.
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                               &old);
                slots->u1.Function = reinterpret_cast<ULONGLONG>(r.function);
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
                ++patched;
            }
        }
    }
    // False tells the caller that the module imports none of the listed functions by name, so no
    // hook will see its loads.
    return patched > 0;
}

void set_mode(compiler_mode m) { mode = static_cast<int>(m); }

// An empty function turns rewriting off. Compilations that have already taken their copy finish
// with the earlier one.
void set_source_rewrite(std::function<std::string(const std::string&)> f) {
    const std::lock_guard<std::mutex> g(rewrite_lock);
    rewrite = std::move(f);
}

// The counters are read one after another, so while other threads compile they need not belong to
// the same instant.
tally counts() {
    return {n_loads.load(), n_lookups.load(), n_compiles.load(), n_refused.load(),
            static_cast<double>(compile_nanoseconds.load()) * 1e-9};
}

// Restores the mode, the rewrite and the counts, but not the import slots: patched modules stay
// hooked and simply forward.
void reset() {
    set_mode(compiler_mode::available);
    set_source_rewrite(nullptr);
    n_loads = n_lookups = n_compiles = n_refused = 0;
    compile_nanoseconds = 0;
}

}  // namespace compiler_hook

}  // namespace d3dhost
