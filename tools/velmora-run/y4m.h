// YUV4MPEG2, the raw stream ffmpeg, x264 and others speak: a header line,
// then per frame a "FRAME" line and the planes (Y, Cb, Cr [, A]) one after
// the other, 16-bit samples little-endian. Only full-resolution chroma is
// taken: 4:4:4 at 8, 9, 10, 12, 14 or 16 bits, and 8-bit 4:4:4 with alpha.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/velmora-run/io.h"

namespace vrun {

constexpr size_t y4m_max_header = 4096;        // bytes of the stream header line
constexpr size_t y4m_max_frame_header = 1024;  // bytes of a FRAME line

struct y4m_header {
    int width = 0;
    int height = 0;
    int bits = 8;          // per sample
    bool alpha = false;    // a fourth plane, passed through
    char interlace = 'p';  // the I field: p, t (top first), b (bottom first), m (mixed), ?
    std::string line;      // the header line as read, without its newline

    int planes() const { return alpha ? 4 : 3; }
    int bytes_per_sample() const { return bits > 8 ? 2 : 1; }
    size_t plane_bytes() const {
        return static_cast<size_t>(width) * static_cast<size_t>(height) * bytes_per_sample();
    }
    size_t frame_bytes() const { return plane_bytes() * planes(); }
};

// Parses a header line (without its newline). Checks the size limits.
// Returns "" or the reason the stream cannot be taken.
std::string parse_y4m_header(std::string_view line, y4m_header& out);

// Whether a frame's chroma is sampled field by field: for It and Ib streams
// every frame; for Im streams a frame whose "Ixyz" tag (in params, what
// follows FRAME) says so, by its chroma letter z = i, or by its sampling
// letter y = i where z is ?; an untagged frame of such a stream, and every
// frame of any other stream, is progressive.
bool y4m_frame_interlaced(const y4m_header& h, std::string_view params);
// Whether the header says XCOLORRANGE=FULL (else the range is limited).
bool y4m_full_range(const y4m_header& h);

// Reads and parses the header line from the stream.
std::string read_y4m_header(byte_source& in, y4m_header& out);

// A frame's planes, in memory that suits whole-frame passes.
using y4m_frame_data = std::vector<uint8_t, large_buffer<uint8_t>>;

enum class y4m_read { frame, end, error };

// Reads one frame into data (resized to frame_bytes()); params gets what
// follows "FRAME" on its line (usually nothing). end: the stream ended
// cleanly before the frame, or after nothing but a line feed. error: err
// says why. spread, if given, may read a frame from a regular file on the
// caller's threads.
y4m_read read_y4m_frame(byte_source& in, const y4m_header& h, y4m_frame_data& data,
                        std::string& params, std::string& err, const spread_read* spread = nullptr);

bool write_y4m_header(byte_sink& out, const y4m_header& h);
bool write_y4m_frame(byte_sink& out, const std::string& params, const y4m_frame_data& data);

}  // namespace vrun
