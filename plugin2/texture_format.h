// Which main-memory format moves an object's image without loss: the one
// place that looks inside a Direct3D 11 texture. On Windows through the
// Direct3D headers; elsewhere (the native tests) through the same COM slot
// of a stand-in texture, so the choice is tested on every build.
#pragma once

#include <cstdint>

#include "host2/aviutl2_filter.h"

// The texture's DXGI format number, or -1 for a null texture.
int32_t texture_format_of(ID3D11Texture2D* texture);

// IMAGE_FORMAT_PA64 for unsigned-normalised formats of up to 16 bits a
// channel (PA64 holds their every value); IMAGE_FORMAT_HF64 for
// floating-point formats, which may hold values below 0 and above 1, and for
// every other format or none (half floats keep 11 significant bits of any
// value, and its sign and range).
int32_t wide_format_for(int32_t dxgi_format);
