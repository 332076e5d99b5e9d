// PNG pictures through libpng: 8- and 16-bit grey, grey + alpha, RGB and
// RGBA. Palette and lower-depth grey pictures are read as 8-bit RGB or grey.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/velmora-run/io.h"

namespace vrun {

// Colour and size information that travels with the picture, so a result
// shows like its source: gamma, chromaticities, sRGB intent, ICC profile,
// pixel density.
struct png_colour_info {
    bool has_gamma = false, has_chrm = false, has_srgb = false, has_iccp = false, has_phys = false;
    int32_t gamma = 0;     // 1/100000 units
    int32_t chrm[8] = {};  // white x, y, red x, y, green x, y, blue x, y, 1/100000 units
    int srgb_intent = 0;
    std::string iccp_name;
    std::vector<uint8_t> iccp_profile;
    uint32_t phys_x = 0, phys_y = 0;
    int phys_unit = 0;
};

struct png_picture {
    int width = 0;
    int height = 0;
    int bits = 8;                   // 8 or 16
    int channels = 3;               // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
    std::vector<uint16_t> samples;  // interleaved, row after row
    png_colour_info info;

    bool colour() const { return channels >= 3; }
    bool has_alpha() const { return channels == 2 || channels == 4; }
    int max_value() const { return bits == 16 ? 65535 : 255; }
};

// The eight bytes every PNG file starts with.
bool is_png_signature(const uint8_t* bytes, size_t n);

// Reads one picture. The size limits are checked on the header, before the
// samples are allocated. Returns "" or the reason.
std::string read_png(byte_source& in, png_picture& out);

// Writes the picture (its bits and channels as given). Returns "" or why not.
std::string write_png(byte_sink& out, const png_picture& pic);

}  // namespace vrun
