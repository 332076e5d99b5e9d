#include "plugin2/texture_format.h"

#ifdef _WIN32
#include <d3d11.h>
#endif

namespace {

#ifndef _WIN32
// The description's layout (11 unsigned 32-bit fields, the format fifth),
// reached through the texture's GetDesc, slot 10 of its table: IUnknown's
// three, ID3D11DeviceChild's four, ID3D11Resource's three, then GetDesc.
struct texture2d_desc {
    uint32_t width, height, mip_levels, array_size;
    int32_t format;
    uint32_t sample_count, sample_quality, usage, bind_flags, cpu_access_flags, misc_flags;
};
static_assert(sizeof(texture2d_desc) == 44, "texture description layout");
// Untyped on both sides, as a COM call is to whoever implements it.
typedef void (*get_desc_fn)(void* self, void* desc);
constexpr int get_desc_slot = 10;
#endif

}  // namespace

int32_t texture_format_of(ID3D11Texture2D* texture) {
    if (!texture) return -1;
#ifdef _WIN32
    D3D11_TEXTURE2D_DESC desc = {};
    texture->GetDesc(&desc);
    return static_cast<int32_t>(desc.Format);
#else
    texture2d_desc desc = {};
    const auto table = *reinterpret_cast<get_desc_fn* const*>(texture);
    table[get_desc_slot](texture, &desc);
    return desc.format;
#endif
}

int32_t wide_format_for(int32_t dxgi_format) {
    switch (dxgi_format) {
        // Unsigned normalised, 16 bits a channel or fewer (sRGB-encoded
        // ones too: the service hands over their codes).
        case 11:   // R16G16B16A16_UNORM
        case 24:   // R10G10B10A2_UNORM
        case 28:   // R8G8B8A8_UNORM
        case 29:   // R8G8B8A8_UNORM_SRGB
        case 35:   // R16G16_UNORM
        case 49:   // R8G8_UNORM
        case 56:   // R16_UNORM
        case 61:   // R8_UNORM
        case 65:   // A8_UNORM
        case 85:   // B5G6R5_UNORM
        case 86:   // B5G5R5A1_UNORM
        case 87:   // B8G8R8A8_UNORM
        case 88:   // B8G8R8X8_UNORM
        case 91:   // B8G8R8A8_UNORM_SRGB
        case 93:   // B8G8R8X8_UNORM_SRGB
        case 115:  // B4G4R4A4_UNORM
            return IMAGE_FORMAT_PA64;
        default:  // floating point (2, 6, 10, 16, 26, 34, 41, 54, …), unknown, none
            return IMAGE_FORMAT_HF64;
    }
}
