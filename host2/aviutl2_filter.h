// The 64-bit editor's (ExEdit2) filter plug-in interface, as far as Velmora
// uses it.
//
// Written from the interface's documented x64 layout. The host reads the
// table and the items byte by byte and only ever appends fields, so every
// offset the module relies on is checked at compile time. Strings are
// UTF-16; char16_t has the host's representation on every compiler, which
// lets the front-end build and be tested natively as well.
#pragma once

#include <cstddef>
#include <cstdint>

// One pixel of the object's image: r, g, b, a bytes in that order.
struct PIXEL_RGBA {
    uint8_t r, g, b, a;
};

// Scene information; not used by Velmora, declared for the layout.
struct SCENE_INFO {
    int32_t width, height, rate, scale, sample_rate;
};

// The object the filter is applied to (104 bytes; only width and height are
// read: the size of the image the filter works on).
struct OBJECT_INFO {
    int64_t id;
    int32_t frame, frame_total;
    double time, time_total;
    int32_t width, height;
    int64_t sample_index, sample_total;
    int32_t sample_num, channel_num;
    int64_t effect_id;
    int32_t flag;  // 1: running as a filter object
    int32_t layer, index, num, frame_s, frame_e, effect_layer;
};

// Direct3D 11 objects the image-resource services hand out. Only named
// here: the module reaches the texture's description through
// plugin2/texture_format.h, which alone knows Direct3D.
struct ID3D11Texture2D;
struct ID3D11BlendState;
struct ID3D11SamplerState;

// Formats of the image-resource data services (DXGI format numbers).
enum : int32_t {
    IMAGE_FORMAT_HF64 = 10,   // four 16-bit floats, premultiplied
    IMAGE_FORMAT_PA64 = 11,   // four 16-bit unsigned normalised, premultiplied
    IMAGE_FORMAT_RGBA8 = 28,  // as PIXEL_RGBA
};

// Handed to func_proc_video, owned by the host (304 bytes; the host only
// appends). Image names (`object`, `resource:NAME`, …) are UTF-16. The
// fields the module does not use are kept as reserved pointers so that the
// offsets of the ones it does use are the host's. A null service counts as
// one the host does not offer. Nothing documents a result of the two 8-bit
// image services, so none is relied on.
struct FILTER_PROC_VIDEO {
    const SCENE_INFO* scene;
    const OBJECT_INFO* object;
    // Fills a buffer of object->width × object->height pixels from the image.
    void (*get_image_data)(PIXEL_RGBA* buffer);
    // Copies the buffer into the image (a null buffer only resizes it).
    void (*set_image_data)(PIXEL_RGBA* buffer, int32_t width, int32_t height);
    void* reserved_32[14];  // 32 … 136
    // Creates or replaces an image (null pixels: the host's choice of content).
    void (*create_image_resource)(const char16_t* name, const PIXEL_RGBA* pixels, int32_t width,
                                  int32_t height);
    // The image's texture, valid until the image changes or the call ends.
    ID3D11Texture2D* (*get_image_resource_texture2d)(const char16_t* name);
    // The destination takes the source's size.
    bool (*copy_image_resource)(const char16_t* destination, const char16_t* source);
    bool (*clear_image_resource)(const char16_t* name, PIXEL_RGBA colour);
    void* reserved_176;
    void* reserved_184;
    void* exec_pixelshader_file;    // not used
    void* exec_computeshader_file;  // not used
    ID3D11BlendState* (*get_blend_state)(int32_t mode);
    ID3D11SamplerState* (*get_sampler_state)(int32_t mode);
    // Runs a compiled Pixel Shader 5.0 over the whole target; source i is
    // texture t_i, the constants buffer b0; a null blend state writes the
    // output as it is. A source may not be the target.
    bool (*exec_pixelshader_data)(const uint8_t* code, int32_t code_size, const char16_t* target,
                                  const char16_t** sources, int32_t source_count,
                                  void* constants, int32_t constants_size,
                                  ID3D11BlendState* blend, ID3D11SamplerState* sampler);
    void* exec_computeshader_data;  // not used
    bool (*get_image_resource_size)(const char16_t* name, int32_t* width, int32_t* height);
    // Copies the image to and from main memory in one of the formats above.
    bool (*get_image_resource_data)(const char16_t* name, void* buffer, int32_t width,
                                    int32_t height, int32_t pitch_bytes, int32_t format);
    bool (*set_image_resource_data)(const char16_t* name, const void* buffer, int32_t width,
                                    int32_t height, int32_t pitch_bytes, int32_t format);
    void* reserved_264[3];  // 264 … 280
    // Frees a `resource:` image before the call ends (hosts from 2010400).
    void (*release_image_resource)(const char16_t* name);
    void* reserved_296;
};

// Host versions as InitializePlugin receives them (2004800: 2.00 beta48,
// 2010000: 2.1.0). The struct above grew with them: below
// host_version_image_services it may end at 152 and nothing from offset 144
// on is the host's to read; from it the services 144 … 256 are there; from
// host_version_release also release_image_resource. A host that does not
// call InitializePlugin counts as version 0.
enum : uint32_t {
    host_version_image_services = 2004800,
    host_version_release = 2010400,
};
// How far the struct may be read at a version: the end of the last field
// the version is known to have.
constexpr int video_struct_readable(uint32_t host_version) {
    return host_version >= host_version_release          ? 296
           : host_version >= host_version_image_services ? 264
                                                         : 32;
}

// The host's log (handed to InitializeLogger before InitializePlugin): five
// writers of one UTF-16 line each into the host's log window.
struct LOG_HANDLE {
    void (*log)(LOG_HANDLE* handle, const char16_t* message);
    void (*info)(LOG_HANDLE* handle, const char16_t* message);
    void (*warn)(LOG_HANDLE* handle, const char16_t* message);
    void (*error)(LOG_HANDLE* handle, const char16_t* message);
    void (*verbose)(LOG_HANDLE* handle, const char16_t* message);
};

typedef bool (*FILTER_PROC_VIDEO_FUNC)(FILTER_PROC_VIDEO* video);

// The plug-in table GetFilterPluginTable returns.
struct FILTER_PLUGIN_TABLE {
    int32_t flag;
    const char16_t* name;         // identifies the filter in saved projects
    const char16_t* label;        // menu category; null: the host's default
    const char16_t* information;  // shown in the host's plug-in information
    void* const* items;           // null-terminated array of pointers to items
    FILTER_PROC_VIDEO_FUNC func_proc_video;
    void* func_proc_audio;  // null: video only
    void* func_create;      // with FILTER_PLUGIN_FLAG_USER_DATA only
    void* func_destroy;
};

enum : int32_t {
    FILTER_PLUGIN_FLAG_VIDEO = 1,
    FILTER_PLUGIN_FLAG_AUDIO = 2,
    FILTER_PLUGIN_FLAG_INPUT = 4,
    FILTER_PLUGIN_FLAG_FILTER_OBJECT = 8,  // may be used as a filter object
    FILTER_PLUGIN_FLAG_USER_DATA = 16,
};

// Items. Each starts with its type string and name; the host rewrites the
// value just before every call of func_proc_video, so items are writable
// statics and their values are read inside the call.
struct FILTER_ITEM_TRACK {
    const char16_t* type;  // u"track"
    const char16_t* name;
    double value;
    double minimum;
    double maximum;
    double step;  // 1.0, 0.1, 0.01 or 0.001
};

struct FILTER_ITEM_SELECT_ENTRY {
    const char16_t* name;  // null ends the list
    int32_t value;
};

struct FILTER_ITEM_SELECT {
    const char16_t* type;  // u"select"
    const char16_t* name;
    int32_t value;  // the chosen entry's value
    const FILTER_ITEM_SELECT_ENTRY* list;
};

static_assert(sizeof(PIXEL_RGBA) == 4, "RGBA bytes");
#if UINTPTR_MAX > 0xffffffffu
static_assert(sizeof(OBJECT_INFO) == 104, "object information layout");
static_assert(offsetof(OBJECT_INFO, width) == 32, "object information layout");
static_assert(offsetof(OBJECT_INFO, height) == 36, "object information layout");
static_assert(offsetof(OBJECT_INFO, flag) == 72, "object information layout");
static_assert(offsetof(OBJECT_INFO, effect_layer) == 96, "object information layout");
static_assert(offsetof(FILTER_PROC_VIDEO, object) == 8, "video processing layout");
static_assert(offsetof(FILTER_PROC_VIDEO, get_image_data) == 16, "video processing layout");
static_assert(offsetof(FILTER_PROC_VIDEO, set_image_data) == 24, "video processing layout");
static_assert(offsetof(FILTER_PROC_VIDEO, create_image_resource) == 144, "video processing layout");
static_assert(offsetof(FILTER_PROC_VIDEO, get_image_resource_texture2d) == 152,
              "video processing layout");
static_assert(offsetof(FILTER_PROC_VIDEO, copy_image_resource) == 160, "video processing layout");
static_assert(offsetof(FILTER_PROC_VIDEO, clear_image_resource) == 168, "video processing layout");
static_assert(offsetof(FILTER_PROC_VIDEO, exec_pixelshader_file) == 192, "video processing layout");
static_assert(offsetof(FILTER_PROC_VIDEO, get_blend_state) == 208, "video processing layout");
static_assert(offsetof(FILTER_PROC_VIDEO, get_sampler_state) == 216, "video processing layout");
static_assert(offsetof(FILTER_PROC_VIDEO, exec_pixelshader_data) == 224, "video processing layout");
static_assert(offsetof(FILTER_PROC_VIDEO, exec_computeshader_data) == 232,
              "video processing layout");
static_assert(offsetof(FILTER_PROC_VIDEO, get_image_resource_size) == 240,
              "video processing layout");
static_assert(offsetof(FILTER_PROC_VIDEO, get_image_resource_data) == 248,
              "video processing layout");
static_assert(offsetof(FILTER_PROC_VIDEO, set_image_resource_data) == 256,
              "video processing layout");
static_assert(offsetof(FILTER_PROC_VIDEO, release_image_resource) == 288,
              "video processing layout");
static_assert(sizeof(FILTER_PROC_VIDEO) == 304, "video processing layout");
static_assert(sizeof(LOG_HANDLE) == 40, "log handle layout");
static_assert(offsetof(LOG_HANDLE, warn) == 16, "log handle layout");
static_assert(sizeof(FILTER_PLUGIN_TABLE) == 72, "plug-in table layout");
static_assert(offsetof(FILTER_PLUGIN_TABLE, name) == 8, "plug-in table layout");
static_assert(offsetof(FILTER_PLUGIN_TABLE, items) == 32, "plug-in table layout");
static_assert(offsetof(FILTER_PLUGIN_TABLE, func_proc_video) == 40, "plug-in table layout");
static_assert(offsetof(FILTER_PLUGIN_TABLE, func_destroy) == 64, "plug-in table layout");
static_assert(sizeof(FILTER_ITEM_TRACK) == 48, "track item layout");
static_assert(offsetof(FILTER_ITEM_TRACK, value) == 16, "track item layout");
static_assert(offsetof(FILTER_ITEM_TRACK, step) == 40, "track item layout");
static_assert(sizeof(FILTER_ITEM_SELECT_ENTRY) == 16, "select entry layout");
static_assert(offsetof(FILTER_ITEM_SELECT_ENTRY, value) == 8, "select entry layout");
static_assert(sizeof(FILTER_ITEM_SELECT) == 32, "select item layout");
static_assert(offsetof(FILTER_ITEM_SELECT, value) == 16, "select item layout");
static_assert(offsetof(FILTER_ITEM_SELECT, list) == 24, "select item layout");
#endif
