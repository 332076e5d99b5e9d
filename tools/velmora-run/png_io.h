// PNG pictures through libpng: 8- and 16-bit grey, grey + alpha, RGB and
// RGBA. Palette and lower-depth grey pictures are read as 8-bit RGB or grey.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/velmora-run/io.h"

namespace vrun {

// One ancillary chunk as the file holds it: its type ("gAMA") and its data.
struct png_chunk {
    std::string type;
    std::vector<uint8_t> data;
    bool operator==(const png_chunk& o) const { return type == o.type && data == o.data; }
};

// Colour and size information that travels with the picture, so a result
// shows like its source. The colour chunks (gAMA, cHRM, sRGB, iCCP, cICP,
// mDCv, cLLi) are kept byte for byte, in the file's order, and written back
// just as they were: none is added, none is derived from another (libpng
// would otherwise give an sRGB picture a gAMA and a cHRM of its own).
// Chunks of the wrong size, or a second one of a type, are dropped.
struct png_colour_info {
    std::vector<png_chunk> colour;
    bool has_phys = false;
    uint32_t phys_x = 0, phys_y = 0;
    int phys_unit = 0;
};

// The ICC profile of an iCCP chunk among the colour chunks, inflated; false
// when there is none or it cannot be inflated.
bool icc_profile(const png_colour_info& info, std::vector<uint8_t>& profile);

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
