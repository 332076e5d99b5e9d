// A stand-in of the 64-bit editor (ExEdit2) on a real Direct3D 11 device,
// for Windows x64 test programs run under 64-bit Wine (Mesa's llvmpipe under
// an X display of the test's own: tests/windows64/with_x_display.sh).
//
// What it is
//   d3dhost::host owns a device and lends a filter the video processing
//   struct (304 bytes, filled by raw byte offset, never through the module's
//   declarations) with these services over real textures:
//     16 get_image_data, 24 set_image_data (8 bits a channel, the object);
//     144 create_image_resource, 152 get_image_resource_texture2d,
//     160 copy_image_resource, 168 clear_image_resource,
//     224 exec_pixelshader_data, 240 get_image_resource_size,
//     248 get_image_resource_data, 256 set_image_resource_data,
//     288 release_image_resource.
//   Every other pointer is null. Names: null or u"object" is the object;
//   u"resource:NAME" a resource of the call, released when the call ends
//   (or by release_image_resource); anything else is unknown (the service
//   fails).
//   modes::struct_end makes the struct end where an older host's did (152,
//   224, 264, 288, …): every 8-byte slot from there to 304 holds a poison
//   pointer, a function that reports a fault when called, as an old host's
//   struct is followed by whatever lies behind it.
//
// The host's log
//   log_handle() is a log handle (five writers, log/info/warn/error/verbose)
//   to pass to InitializeLogger; plugin::start(version) does that and then
//   InitializePlugin. take_log() hands over the lines written since, each
//   with its level and whether it came from InitializePlugin or from a
//   call's own thread while the call ran.
//
// How a test uses it
//     d3dhost::host gpu;                    // one per process; gpu.ok()
//     d3dhost::plugin p;                    // p.load(path), p.start(version)
//     p.set_track(u"N", 3); p.set_select(u"サンプリング", 1);
//     d3dhost::image obj(1920, 1080, d3dhost::fmt_float16);
//     obj.set(x, y, rgba);                  // or write obj.texels directly
//     d3dhost::modes m;                     // services failing or missing, …
//     d3dhost::report r = p.proc(gpu, obj, m);
//     // r.result, r.faults, r.to_main, r.to_video, r.draws, r.log; obj as
//     // the call left it
//   host::call(obj, proc, m) runs any function on the struct instead (a
//   test of its own services). In tests/windows64/CMakeLists.txt,
//   velmora_d3d_test(NAME target args…) adds a test with an X display; link
//   velmora_d3d_standin.
//
// How it behaves (what a filter under test may rely on, and may not)
//   - The object is a texture of the image's format: R16G16B16A16_FLOAT (10),
//     R16G16B16A16_UNORM (11) or R8G8B8A8_UNORM (28); after the call it is
//     read back into the image (its size and format as the call left them).
//   - create_image_resource makes a texture of the object's format (or of
//     modes::created_format), pixels converted from RGBA8; with null pixels
//     every byte is 0x5A, so nothing can count on zeros. Replacing a
//     resource invalidates its old texture pointer.
//   - copy_image_resource: the destination (a resource or the object) takes
//     the source's size and format (modes::copied_format / copy_skew change
//     that for resources); false for the same image or an unknown source.
//   - exec_pixelshader_data: CreatePixelShader on the code (false if it
//     fails), sources as t0…, constants as b0 (rounded up to 16 bytes),
//     the target as render target, viewport of its size, no culling, one
//     full-screen triangle from one of two vertex shaders, picked as the
//     host picks it from the pixel shader's input signature (read from the
//     code's ISGN chunk): SV_Position alone, or SV_Position then a float2
//     TEXCOORD running 0 … 1 over the target (report::uv_draws counts
//     those); any other inputs: false and a fault. The blend state given or
//     none (output written as it is), the sampler given at s0. False for a
//     null or empty code, a source equal to the target, an unknown name, a
//     negative count or size.
//   - get/set_image_resource_data: formats 28 (RGBA8), 11 (PA64), 10 (HF64);
//     width and height must be the image's, pitch at least a row, else
//     false; a pitch that is not a multiple of 16 bytes is refused (false)
//     and reported as a fault, as a host with an alignment rule would. Through staging textures; converted on the CPU as Direct3D
//     rounds: to half, round to nearest even; to UNORM, NaN to 0, clamp,
//     round to nearest (no ties arise between UNORM depths or UNORM to
//     half); the same format is copied bit for bit (NaN payloads too).
//   - get_image_data / set_image_data convert to and from RGBA8 the same
//     way, with no change of alpha convention; set_image_data to another
//     size resizes the object (a null buffer only resizes).
//   - The device context is used under one lock, so two threads may call at
//     once; each call's resources are its own, and a name created while
//     another call in flight holds it is reported as a fault.
//   - release_image_resource frees a resource of the call at once
//     (report::created and report::released list the names; a name not
//     held is counted in released_unknown).
//   - report::faults lists misuse: services called outside the call or from
//     another thread, texture references the filter kept past the call.
//   - report::to_main / to_video count the bytes the data services move
//     between video and main memory (the buffer's pixels, not its pitch);
//     report::seconds is the call's time on the calling thread,
//     service_seconds the part of it spent inside the services.
//
// The compiler hook (making d3dcompiler_47.dll unavailable to a plug-in)
//   The DLL itself cannot be taken away: the stand-in needs it for its own
//   vertex shader, and once loaded into the process any LoadLibrary of it
//   succeeds. So compiler_hook::install(module) rewrites the module's import
//   table entries for LoadLibraryA/W, LoadLibraryExA/W, GetModuleHandleA/W,
//   GetModuleHandleExA/W and GetProcAddress. The plug-in needs no test code:
//   it must only load the compiler through those imports (a normal
//   LoadLibraryExW(L"d3dcompiler_47.dll", …) and GetProcAddress(…,
//   "D3DCompile")). Then:
//     compiler_mode::no_dll    loading or finding d3dcompiler_47 fails
//                              (ERROR_MOD_NOT_FOUND);
//     compiler_mode::no_entry  GetProcAddress gives null for D3DCompile;
//     compiler_mode::fails     D3DCompile returns E_FAIL, no code;
//     set_source_rewrite(f)    every source is passed through f before it is
//                              compiled (to plant a fault in one variant).
//   Install again after every LoadLibrary of the plug-in (its import table
//   is fresh). The modes act whenever the plug-in calls those functions or
//   D3DCompile; a plug-in that keeps the compiler for its life sees no_dll
//   and no_entry only at its first use after the load. counts() says how
//   often each happened. For a rewrite to plant a wrong tap in one variant
//   only, the generated source should name its variant (a comment line) and
//   write its taps so that one can be found and changed.
//
// Found on this machine (Wine 8.0, Mesa llvmpipe), checked by
// d3d_standin_test.cpp; what a shader generator must know:
//   - D3D11CreateDevice gives feature level 11_1 when asked for it (11_0
//     when only that is asked); R8_UNORM and B5G6R5_UNORM are render
//     targets too.
//   - SV_Position holds pixel centres, x + 0.5 and y + 0.5 exactly, so
//     int2(pos.xy) is the pixel. Texture2D.Load gives UNORM texels close
//     enough to code / max that (uint)(v * max + 0.5) is the code, and half
//     texels exactly, subnormal ones too; an exact half written to a half
//     target, or code / max to a UNORM one, is stored as it was.
//   - Wine's D3DCompile (ps_5_0) takes Texture2D.Load (with an offset too),
//     Texture2D<uint4>, constant buffers (arrays and structs in them) with
//     fixed indices, static const arrays with fixed indices, int and uint
//     arithmetic and bit operations, asuint, int/uint/float conversions, if,
//     several returns in main, plain for and while loops, `precise`,
//     #define macros, round, floor, saturate, min, max, abs, clamp, lerp,
//     dot, ldexp. It does NOT take: a call to any function of the shader's
//     own (everything goes in main; macros write a step once), ?:, the `u`
//     suffix on literals, break, switch, discard, f32tof16 / f16tof32,
//     asfloat, asint, frac, trunc, fmod, sqrt, rcp, sign, step, exp2, mad,
//     isnan, isfinite, countbits, firstbithigh, any, GetDimensions, 64-bit
//     integers, [unroll], an array index varying at run time, and compute
//     shaders with SV_DispatchThreadID.
//   - What it takes computes as C does on this machine: >> on int is an
//     arithmetic shift (a floor), / and % truncate toward zero, float to int
//     cuts toward zero, round takes ties to even, uint products wrap.
//   - Render targets round differently from the data services: a float
//     written to R16G16B16A16_FLOAT is cut toward zero (not to nearest
//     even); to UNORM it is v·max in single precision, then to nearest, so
//     one code off near a half (R16G16B16A16_UNORM); B5G6R5 goes through 8
//     bits first. A shader that must write exact values writes values the
//     format holds exactly (a half's value; code / max for UNORM).
#pragma once

#include <windows.h>
#include <d3d11.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace d3dhost {

// Texture formats (DXGI numbers) the stand-in can make and convert.
enum : int {
    fmt_float16 = 10,  // R16G16B16A16_FLOAT
    fmt_unorm16 = 11,  // R16G16B16A16_UNORM
    fmt_unorm8 = 28,   // R8G8B8A8_UNORM
    fmt_r8 = 61,       // R8_UNORM
    fmt_b5g6r5 = 85,   // B5G6R5_UNORM (no alpha: reads as 1)
};

// The object formats the stand-in offers, and any format's name for messages.
constexpr int object_formats[] = {fmt_float16, fmt_unorm16, fmt_unorm8};
inline std::string format_name(int f) {
    switch (f) {
        case fmt_float16: return "R16G16B16A16_FLOAT";
        case fmt_unorm16: return "R16G16B16A16_UNORM";
        case fmt_unorm8: return "R8G8B8A8_UNORM";
        case fmt_r8: return "R8_UNORM";
        case fmt_b5g6r5: return "B5G6R5_UNORM";
    }
    return std::to_string(f);
}
// Formats of the data services.
enum : int { data_hf64 = 10, data_pa64 = 11, data_rgba8 = 28 };

// Bytes of one texel, 0 for a format the stand-in does not know.
int texel_bytes(int format);

// Half floats, converted exactly / rounded to nearest even.
double half_value(uint16_t bits);
uint16_t half_bits(double v);

// One texel of `format` as four exact values (UNORM: code / max; missing
// channels: colour 0, alpha 1), and four values stored into one, rounded as
// Direct3D rounds.
void texel_values(const uint8_t* texel, int format, double rgba[4]);
void store_texel(const double rgba[4], int format, uint8_t* texel);
// A texel of one format converted into another (the same format: copied).
void convert_texel(const uint8_t* from, int from_format, uint8_t* to, int to_format);

// An image in main memory in its texture format's own bytes, rows packed.
struct image {
    int w = 0, h = 0;
    int format = fmt_float16;
    std::vector<uint8_t> texels;

    image() = default;
    // Every byte 0; the host's own object format unless a test asks.
    image(int width, int height, int fmt = fmt_float16);
    uint8_t* at(int x, int y) {
        return &texels[(static_cast<size_t>(y) * w + x) * texel_bytes(format)];
    }
    const uint8_t* at(int x, int y) const {
        return &texels[(static_cast<size_t>(y) * w + x) * texel_bytes(format)];
    }
    void get(int x, int y, double rgba[4]) const { texel_values(at(x, y), format, rgba); }
    void set(int x, int y, const double rgba[4]) { store_texel(rgba, format, at(x, y)); }
};

// The services, in the struct's order.
enum service : int {
    svc_get_image_data,
    svc_set_image_data,
    svc_create_image_resource,
    svc_get_image_resource_texture2d,
    svc_copy_image_resource,
    svc_clear_image_resource,
    svc_exec_pixelshader_data,
    svc_get_image_resource_size,
    svc_get_image_resource_data,
    svc_set_image_resource_data,
    svc_release_image_resource,
    service_count
};
int offset_of(service s);  // in the video processing struct
const char* name_of(service s);

enum class behaviour : uint8_t {
    works,
    fails,    // false / null / nothing done (void services do nothing)
    missing,  // a null pointer in the struct
};

struct modes {
    behaviour services[service_count] = {};
    // A failing service works this many times in each call first (so a
    // call can be made to fail midway).
    int fail_after = 0;
    // The format of created resources; 0: the object's.
    int created_format = 0;
    // Added to the width get_image_resource_size reports for the object.
    int size_skew = 0;
    // Copies into a resource: this format instead of the source's (0: the
    // source's), and this much wider (narrower if negative); then the copy
    // goes through main memory, converted as the data services convert.
    int copied_format = 0;
    int copy_skew = 0;
    // get/set_image_resource_data refuse a pitch that is not a multiple of
    // this (1: any pitch of at least a row).
    int pitch_multiple = 16;
    // Where the host's struct ends (a multiple of 8, 32 … 304): the slots
    // from here to 304 hold poison, services included.
    int struct_end = 304;
};

struct report {
    bool result = false;    // what the filter returned
    uint64_t to_main = 0;   // bytes from video to main memory
    uint64_t to_video = 0;  // and back
    int calls[service_count] = {};
    int draws = 0;                    // pixel-shader passes run
    int uv_draws = 0;                 // of which with the TEXCOORD vertex shader
    std::vector<std::string> created;   // resource names, as made
    std::vector<std::string> released;  // by release_image_resource
    int released_unknown = 0;           // releases of names not held
    double seconds = 0;               // the filter's call, on the calling thread
    double service_seconds = 0;       // of which inside the services
    std::vector<std::string> faults;  // misuse by the filter
    std::vector<std::string> log;     // one line per service call
};

class host {
public:
    host();  // creates the device; see ok()
    ~host();
    host(const host&) = delete;
    host& operator=(const host&) = delete;

    bool ok() const;
    const std::string& error() const;
    ID3D11Device* device() const;
    D3D_FEATURE_LEVEL level() const;

    // One call as the host makes it: the object texture made from `object`,
    // `proc` given the video processing struct (and the object information
    // with the image's size, flag 1), then the object read back into
    // `object` and the call's resources released.
    using proc_fn = std::function<bool(void* video)>;
    report call(image& object, const proc_fn& proc, const modes& m = modes());

    struct impl;

private:
    std::unique_ptr<impl> p_;
};

// HLSL compiled with the stand-in's own d3dcompiler_47 (never hooked):
// true with the code, or false with the compiler's messages.
bool compile(const std::string& source, const char* entry, const char* target,
             std::vector<uint8_t>* code, std::string* messages);

// velmora.auf2 (or any filter DLL) loaded as the host loads it; items found
// by name and written at their raw offsets, as the host writes them.
struct plugin {
    HMODULE dll = nullptr;
    const void* table = nullptr;
    bool (*initialize)(uint32_t host_version) = nullptr;
    void (*uninitialize)() = nullptr;
    void (*initialize_logger)(void* handle) = nullptr;

    // InitializeLogger with log_handle() (when `logger` and exported), then
    // InitializePlugin, as the host starts a plug-in; its result.
    bool start(uint32_t host_version, bool logger = true) const;

    bool load(const char* path);  // LoadLibrary and the entries; no InitializePlugin
    void unload();                // FreeLibrary
    ~plugin() { unload(); }

    // False when there is no item of that name and type.
    bool set_track(const std::u16string& name, double value) const;
    bool set_select(const std::u16string& name, int32_t value) const;
    bool set_check(const std::u16string& name, bool value) const;
    // func_proc_video on the object.
    report proc(host& h, image& object, const modes& m = modes()) const;
};

// ---- the host's log ----------------------------------------------------------

enum class log_level { log, info, warn, error, verbose };
struct log_line {
    log_level level;
    std::u16string text;
    std::string ascii;  // the text with every character past 127 as '?'
    bool proper;        // from InitializePlugin, or a call's thread within the call
};
void* log_handle();
std::vector<log_line> take_log();

namespace compiler_hook {

enum class compiler_mode { available, no_dll, no_entry, fails };

bool install(HMODULE module);  // false if the module imports none of them
void set_mode(compiler_mode m);
void set_source_rewrite(std::function<std::string(const std::string&)> f);  // null: none

struct tally {
    int loads = 0;     // LoadLibrary/GetModuleHandle calls naming the compiler
    int lookups = 0;   // GetProcAddress calls for D3DCompile
    int compiles = 0;  // D3DCompile calls
    int refused = 0;   // of all those, the ones a mode refused
    double compile_seconds = 0;  // inside D3DCompile, all threads together
};
tally counts();
void reset();  // available, no rewrite, counts zero

}  // namespace compiler_hook

}  // namespace d3dhost
