// velmora.auf2: the module's entries for the 64-bit editor, its items and
// the road of one call.
#pragma once

#include <cstdint>

#include "chroma/frame_dispatch.h"
#include "host2/aviutl2_filter.h"
#include "mapping/host_mapping.h"
#include "plugin2/views.h"

class worker_pool;
class buffer_sets;

// The items, in the host's order: "N", "サンプリング", "位置", "再構成",
// "色変換", "表示", "強調", "境界", "演算" ("演算" stays last whatever is
// added).
extern FILTER_ITEM_TRACK item_n;
extern FILTER_ITEM_SELECT item_sampling;
extern FILTER_ITEM_SELECT item_siting;
extern FILTER_ITEM_SELECT item_reconstruct;
extern FILTER_ITEM_SELECT item_matrix;
extern FILTER_ITEM_SELECT item_view;
extern FILTER_ITEM_TRACK item_gain;
extern FILTER_ITEM_TRACK item_split;
extern FILTER_ITEM_SELECT item_compute;
extern FILTER_PLUGIN_TABLE plugin_table;

// Select values, fixed forever once projects have saved them.
enum : int32_t { sampling_420 = 0, sampling_422 = 1 };
enum : int32_t { siting_center = 0, siting_left = 1, siting_top_left = 2 };
enum : int32_t { reconstruct_replicate = 0, reconstruct_bilinear = 1, reconstruct_lanczos3 = 2 };
enum : int32_t { matrix_bt709 = 0, matrix_bt601 = 1 };
enum : int32_t { view_result = 0, view_difference = 1, view_split = 2 };
enum : int32_t { compute_gpu = 0, compute_cpu = 1 };

// What one call works with, read from the items once at its start.
struct frame_settings {
    chroma_settings chroma;
    velmora_map::rgb_matrix matrix;
    view_settings view;
    bool gpu = true;  // the GPU path where the host and the self-check allow it
};
frame_settings read_settings();
// The track value to an order: rounded to nearest, clamped to 0 … 8.
int order_of_track(double value);
// The gain track to 1 … 64, rounded to nearest (NaN: the default, 8).
int gain_of_track(double value);

// Larger images are refused (func_proc_video returns false): the core's
// frame arithmetic is 32-bit.
constexpr int max_image_side = 16384;

// One call on the object's image with the given settings, workers and
// buffers: false (nothing written) when the image is too large or memory
// cannot be had; true for an empty image, which is left alone.
bool process_video(FILTER_PROC_VIDEO* video, const frame_settings& s, worker_pool& pool,
                   buffer_sets& buffers);

bool func_proc_video(FILTER_PROC_VIDEO* video);

extern "C" {
FILTER_PLUGIN_TABLE* GetFilterPluginTable();
void InitializeLogger(LOG_HANDLE* handle);
bool InitializePlugin(uint32_t host_version);
void UninitializePlugin();
}
