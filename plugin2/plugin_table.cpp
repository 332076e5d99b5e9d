// The plug-in table and its items. The name, the item names, the select
// entries' values and their order are what saved projects refer to.
#include "plugin2/plugin2.h"

#include "mapping/views.h"

#ifndef VELMORA_VERSION
// Has to be a string literal, since the table's information text joins it to its neighbours by
// literal concatenation; a bare number would not compile there.
#define VELMORA_VERSION "0"
#endif

namespace {

// The number beside each label is what the item's value holds and what read_settings compares, so
// a label can be reworded but its number can't change. The entry with a null name ends the list,
// here and in the lists below.
const FILTER_ITEM_SELECT_ENTRY sampling_entries[] = {
    {u"YUV420(YV12相当)", sampling_420},
    {u"YUV422(YUY2相当)", sampling_422},
    {nullptr, 0},
};

const FILTER_ITEM_SELECT_ENTRY siting_entries[] = {
    {u"中央", siting_center},
    {u"左", siting_left},
    {u"左上", siting_top_left},
    {nullptr, 0},
};

const FILTER_ITEM_SELECT_ENTRY reconstruct_entries[] = {
    {u"複製", reconstruct_replicate},
    {u"双線形", reconstruct_bilinear},
    {u"Lanczos3", reconstruct_lanczos3},
    {nullptr, 0},
};

const FILTER_ITEM_SELECT_ENTRY matrix_entries[] = {
    {u"BT.709", matrix_bt709},
    {u"BT.601", matrix_bt601},
    {nullptr, 0},
};

const FILTER_ITEM_SELECT_ENTRY view_entries[] = {
    {u"結果", view_result},
    {u"差分", view_difference},
    {u"比較", view_split},
    {nullptr, 0},
};

const FILTER_ITEM_SELECT_ENTRY compute_entries[] = {
    {u"GPU", compute_gpu},
    {u"CPU", compute_cpu},
    {nullptr, 0},
};

// Tracks and selects are different types, hence the untyped pointers. The null ends the list.
void* const items[] = {&item_n,      &item_sampling, &item_siting, &item_reconstruct,
                       &item_matrix, &item_view,     &item_gain,   &item_split,
                       &item_compute, nullptr};

}  // namespace

// After the name come the starting value, the lowest, the highest and the step; the range matches
// the clamp in order_of_track.
FILTER_ITEM_TRACK item_n = {u"track", u"N", 2.0, 0.0, 8.0, 1.0};
FILTER_ITEM_SELECT item_sampling = {u"select", u"サンプリング", sampling_420, sampling_entries};
FILTER_ITEM_SELECT item_siting = {u"select", u"位置", siting_center, siting_entries};
FILTER_ITEM_SELECT item_reconstruct = {u"select", u"再構成", reconstruct_replicate,
                                      reconstruct_entries};
FILTER_ITEM_SELECT item_matrix = {u"select", u"色変換", matrix_bt709, matrix_entries};
FILTER_ITEM_SELECT item_view = {u"select", u"表示", view_result, view_entries};
FILTER_ITEM_TRACK item_gain = {u"track", u"強調", 8.0, 1.0, 64.0, 1.0};
// One step of 0.1 is one unit of view_settings::split_tenths, so the start of 50.0 corresponds to
// 500.
FILTER_ITEM_TRACK item_split = {u"track", u"境界", 50.0, 0.0, 100.0, 0.1};
FILTER_ITEM_SELECT item_compute = {u"select", u"演算", compute_gpu, compute_entries};

FILTER_PLUGIN_TABLE plugin_table = {
    FILTER_PLUGIN_FLAG_VIDEO | FILTER_PLUGIN_FLAG_FILTER_OBJECT,
    u"Velmora",
    nullptr,
    u"Velmora " VELMORA_VERSION " - chroma subsampling preview (4:2:2 / 4:2:0)",
    items,
    func_proc_video,
    nullptr,
    nullptr,
    nullptr,
};

// The table is a static object of the module, so the pointer stays good while the module is loaded
// and the caller has nothing to free.
FILTER_PLUGIN_TABLE* GetFilterPluginTable() { return &plugin_table; }

int order_of_track(double value) {
    // Clamped before the conversion, which is undefined out of int's range;
    // NaN ends at 0 with the negatives.
    if (!(value > 0.0)) return 0;
    // Takes infinity too, so the cast below only sees values between 0 and 8.
    if (value >= 8.0) return 8;
    // Adding a half and truncating rounds positive values to nearest, halves upwards: 2.4 gives 2,
    // 2.5 gives 3.
    return static_cast<int>(value + 0.5);
}

int gain_of_track(double value) {
    // Only NaN differs from itself. This must come first, as the next test would also catch NaN
    // and return 1.
    if (value != value) return 8;
    if (!(value > 1.0)) return 1;
    if (value >= 64.0) return 64;
    return static_cast<int>(value + 0.5);
}

// A select number that matches no entry falls back to that item's starting value, so the result is
// usable whatever the items hold.
frame_settings read_settings() {
    // Each value once: the host may rewrite the items for the next call.
    const double track = item_n.value;
    const int32_t sampling = item_sampling.value;
    const int32_t siting = item_siting.value;
    const int32_t reconstruct = item_reconstruct.value;
    const int32_t matrix = item_matrix.value;
    const int32_t view = item_view.value;
    const double gain = item_gain.value;
    const double split = item_split.value;
    const int32_t compute = item_compute.value;
    frame_settings s;
    s.chroma.n = order_of_track(track);
    s.chroma.mode422 = sampling == sampling_422;
    s.chroma.siting = siting == siting_left       ? chroma_siting::left
                      : siting == siting_top_left ? chroma_siting::top_left
                                                  : chroma_siting::center;
    // A project saved before the item existed has no value for it: the
    // default, replicate, which is what it showed then.
    s.chroma.reconstruct = reconstruct == reconstruct_bilinear   ? chroma_reconstruct::bilinear
                           : reconstruct == reconstruct_lanczos3 ? chroma_reconstruct::lanczos3
                                                                 : chroma_reconstruct::replicate;
    // The matrix member has no default initialiser, so it must be set on every path.
    s.matrix =
        matrix == matrix_bt601 ? velmora_map::rgb_matrix::bt601 : velmora_map::rgb_matrix::bt709;
    s.view.kind = view == view_difference ? view_kind::difference
                  : view == view_split    ? view_kind::split
                                          : view_kind::result;
    s.view.gain = gain_of_track(gain);
    s.view.split_tenths = velmora_map::split_tenths(split);
    // This is only a request: process_video still takes the CPU path when process_gpu answers
    // refused.
    s.gpu = compute != compute_cpu;
    return s;
}
