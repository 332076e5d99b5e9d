// The GPU path's pixel shaders: HLSL (Pixel Shader 5.0) source made per
// variant, every tap of order N written out as an integer constant, to be
// compiled where it runs. Portable, so that the text is tested natively too.
//
// The shaders compute exactly what the CPU path does on the same samples
// (mapping/wide_rows.h, plugin2/views.cpp, then the core's integer filter):
// the same single-precision steps in the same order (`precise`, and since
// not every chain honours it, rounding done with integers and each product
// kept apart from the sum it feeds), the matrix's constants handed over in
// the constant buffer with the CPU's own bits, the core's weights, floors
// and saturation. Shader Model 5 has no 64-bit integers: a tap sum is split
// into the sums of the samples' high and low bytes, each within 2^27 for
// any 16-bit inputs, and joined exactly when it is floored.
//
// Kept to what every compiler in the field takes, Wine's included: no user
// function (Wine's inlines none), no run-time array index, no [unroll], no
// loops at all, no ?:, no asfloat, no `u` suffix, SV_Position the only
// input.
#pragma once

#include <cstdint>
#include <string>

#include "mapping/host_mapping.h"
#include "plugin2/views.h"

// How the object's texture holds its samples.
enum class gpu_object : int {
    float16,  // R16G16B16A16_FLOAT: half values, beyond 0 … 1 too
    unorm16,  // R16G16B16A16_UNORM: codes over 65535
    unorm8,   // R8G8B8A8_UNORM: codes over 255, seen as 16-bit codes ×257
};
constexpr int gpu_object_count = 3;

// What the shader writes into the object: the result, the change it made
// (amplified, opaque, on grey) or the original left of a split and the
// result right of it, with a line between (plugin2/views.h).
enum class gpu_view : int { result, difference, split };
constexpr int gpu_view_count = 3;

// Where a group's chroma value sits (chroma/frame_dispatch.h): centred on
// its pair or block; left: co-sited with the even column (4:2:0: centred
// between the two rows); top_left: co-sited with the even column and row.
// For 4:2:2 top_left is left and writes the same source.
enum class gpu_siting : int { centred, left, top_left };
constexpr int gpu_siting_count = 3;

// How each pixel's chroma comes back from its group values
// (chroma/frame_dispatch.h): replicated, or interpolated between the
// groups' sites bilinearly or with Lanczos 3.
enum class gpu_reconstruct : int { replicate, bilinear, lanczos3 };
constexpr int gpu_reconstruct_count = 3;

struct gpu_variant {
    int n = 2;             // 0 (box) … 8
    bool mode422 = false;  // 4:2:2; else 4:2:0
    velmora_map::rgb_matrix matrix = velmora_map::rgb_matrix::bt709;
    gpu_object object = gpu_object::float16;
    gpu_view view = gpu_view::result;
    gpu_siting siting = gpu_siting::centred;
    gpu_reconstruct reconstruct = gpu_reconstruct::replicate;
};

constexpr int gpu_variant_count =
    9 * 2 * 2 * gpu_object_count * gpu_view_count * gpu_siting_count * gpu_reconstruct_count;
// A dense number for the variant, 0 … gpu_variant_count − 1.
int gpu_variant_index(const gpu_variant& v);
// The variant's tag, as the first line of each of its sources says it.
std::string gpu_variant_name(const gpu_variant& v);

// The passes of a variant, in their order. 4:2:0 Lanczos, and every
// co-sited 4:2:0 variant (its triangles too), filters rows into an
// intermediate image (one texel a column pair and row: the two 16-bit
// results in four byte-sized pieces, stored as normalised values and
// recovered by rounding), then columns into the object. The rest of the
// replicating variants is one pass.
//
// A reconstructing variant needs every group's value before any pixel's:
// the filter's last pass writes them, one texel a group, into the groups
// image (pieces as above) instead of the object (groups_one for the
// centred means, groups_vertical after the rows' pass; in 4:2:2 the rows'
// pass itself gives them), and the reconstruct pass makes each pixel from
// the groups around it.
enum class gpu_pass : int { one, horizontal, vertical, groups_one, groups_vertical, reconstruct };
int gpu_pass_count(const gpu_variant& v);
gpu_pass gpu_pass_of(const gpu_variant& v, int index);
// The textures a pass reads: t0 the object's copy; t1 the intermediate
// (vertical, groups_vertical) or the image the pass before wrote
// (reconstruct).
int gpu_pass_sources(gpu_pass p);

// What a pass writes: the object; the rows' intermediate, w / 2 × h; the
// groups image, w / 2 × h / 2 (4:2:0) or w / 2 × h (4:2:2).
enum class gpu_image : int { object, pieces, groups };
gpu_image gpu_pass_target(gpu_pass p);

// HLSL of one pass, entry point "main", target "ps_5_0".
std::string gpu_shader_source(const gpu_variant& v, gpu_pass p);

// The constant buffer b0, 112 bytes: the sizes, the view's numbers and the
// CPU path's own single-precision constants.
struct gpu_constants {
    int32_t size[4];   // w, h, pairs (w / 2), rows of blocks (h / 2)
    int32_t view[4];   // split: first result column, line column; difference: gain; 0
    float unit[4];     // codes to values (1 / 65535; 1 for half objects), 0, the largest float, 0
    float to_cb[4];    // the cb row of the matrix, host units per value
    float to_cr[4];    // the cr row
    float back[4];     // per host unit of Δcr: R′, G′; of Δcb: G′, B′ (codes or values)
    float offsets[4];  // difference view: 2(1 − Kr), 2(1 − Kb), Kr / Kg, Kb / Kg
};
static_assert(sizeof(gpu_constants) == 112, "constant buffer layout");
gpu_constants gpu_constants_for(const gpu_variant& v, int w, int h, const view_settings& view);
