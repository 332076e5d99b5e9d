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

// Handed to func_proc_video, owned by the host. Only the leading fields are
// declared; the host's structure goes on beyond them. Nothing documents a
// result of the two image services, so none is relied on.
struct FILTER_PROC_VIDEO {
    const SCENE_INFO* scene;
    const OBJECT_INFO* object;
    // Fills a buffer of object->width × object->height pixels from the image.
    void (*get_image_data)(PIXEL_RGBA* buffer);
    // Copies the buffer into the image (a null buffer only resizes it).
    void (*set_image_data)(PIXEL_RGBA* buffer, int32_t width, int32_t height);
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
