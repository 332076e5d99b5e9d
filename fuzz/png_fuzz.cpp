// Fuzz target of the stand-in host's PNG reader. Nothing may crash; a file
// is either taken, as a picture inside the size limits with the samples it
// claims, or refused with a message; what is taken maps into a host frame
// and writes back to a file that reads the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <zlib.h>

#include "tools/velmora-run/convert.h"
#include "tools/velmora-run/frame_limits.h"
#include "tools/velmora-run/png_io.h"

namespace {

// Pictures beyond this are read too by the program; here they would only
// make each input slow. Headers that claim more than the data holds cost
// what the data holds, so the bound is well above what small inputs decode.
constexpr uint64_t max_fuzzed_pixels = uint64_t{1} << 24;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "velmora png fuzz: %s\n", what.c_str());
    std::abort();
}

uint32_t big_endian(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void put_big_endian(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Mutated chunks would nearly all fail their checksum and never reach the
// parsing behind it: give every whole chunk its right CRC.
void fix_checksums(std::vector<uint8_t>& b) {
    size_t pos = 8;
    while (pos + 12 <= b.size()) {
        const uint32_t len = big_endian(&b[pos]);
        if (len > b.size() - pos - 12) break;
        const uLong crc = crc32(0, &b[pos + 4], static_cast<uInt>(len + 4));
        put_big_endian(&b[pos + 8 + len], static_cast<uint32_t>(crc));
        pos += 12 + len;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The header chunk comes first in every PNG file: signature, length,
    // "IHDR", width, height.
    if (size >= 24 &&
        static_cast<uint64_t>(big_endian(data + 16)) * big_endian(data + 20) > max_fuzzed_pixels)
        return 0;

    std::vector<uint8_t> file(data, data + size);
    fix_checksums(file);
    vrun::memory_source in(file.data(), file.size());
    vrun::png_picture pic;
    std::string e = vrun::read_png(in, pic);
    if (!e.empty()) return 0;

    if (!vrun::check_dimensions(pic.width, pic.height).empty())
        fail("a picture beyond the size limits was taken");
    if ((pic.bits != 8 && pic.bits != 16) || pic.channels < 1 || pic.channels > 4)
        fail("taken as " + std::to_string(pic.bits) + " bits, " + std::to_string(pic.channels) +
             " channels");
    if (pic.samples.size() != static_cast<size_t>(pic.width) * pic.height * pic.channels)
        fail("picture with the wrong number of samples");
    for (uint16_t s : pic.samples)
        if (s > pic.max_value()) fail("sample " + std::to_string(s) + " beyond the bit depth");

    std::vector<PIXEL_YC> frame(static_cast<size_t>(pic.width) * pic.height);
    vrun::png_to_host(pic, vrun::rgb_matrix::bt709, frame.data(), pic.width);

    vrun::memory_sink out;
    e = vrun::write_png(out, pic);
    if (!e.empty()) fail("own picture not written: " + e);
    vrun::memory_source again(out.bytes.data(), out.bytes.size());
    vrun::png_picture back;
    e = vrun::read_png(again, back);
    if (!e.empty()) fail("own picture refused: " + e);
    if (back.width != pic.width || back.height != pic.height || back.bits != pic.bits ||
        back.channels != pic.channels || back.samples != pic.samples)
        fail("own picture reads differently");
    return 0;
}
