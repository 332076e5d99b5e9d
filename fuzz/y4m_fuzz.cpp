// Fuzz target of the stand-in host's YUV4MPEG2 reader: header and frames
// from the input. Nothing may crash; a stream is either taken, with a frame
// size inside the size limits, or refused with a message; what is taken
// maps into a host frame and writes back to a stream that reads the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/velmora-run/convert.h"
#include "tools/velmora-run/frame_limits.h"
#include "tools/velmora-run/y4m.h"

namespace {

// Frames beyond this are read too by the program; here they would only make
// each input slow. The bound on what the reader may allocate still holds.
constexpr size_t max_fuzzed_frame = size_t{4} << 20;
constexpr int max_frames = 4;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "velmora y4m fuzz: %s\n", what.c_str());
    std::abort();
}

// A refusal's message, as printed, holds no control byte.
void shown_safely(const std::string& message) {
    for (unsigned char c : vrun::printable(message))
        if (c < 0x20 || c == 0x7f) fail("message shows a raw control byte");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vrun::memory_source in(data, size);
    vrun::y4m_header h;
    std::string e = vrun::read_y4m_header(in, h);
    if (!e.empty()) {
        shown_safely(e);
        return 0;
    }

    if (!vrun::check_dimensions(h.width, h.height).empty())
        fail("a header beyond the size limits was taken");
    const int bits = h.bits;
    if (bits != 8 && bits != 9 && bits != 10 && bits != 12 && bits != 14 && bits != 16)
        fail("taken with " + std::to_string(bits) + " bits");
    if (h.frame_bytes() > static_cast<size_t>(vrun::max_pixels()) * 2 * 4)
        fail("frame of " + std::to_string(h.frame_bytes()) + " bytes");
    if (h.frame_bytes() > max_fuzzed_frame) return 0;

    vrun::memory_sink out;
    if (!vrun::write_y4m_header(out, h)) fail("header not written");
    std::vector<vrun::y4m_frame_data> taken;
    std::vector<std::string> params_taken;
    std::vector<PIXEL_YC> frame(static_cast<size_t>(h.width) * h.height);
    for (int i = 0; i < max_frames; ++i) {
        vrun::y4m_frame_data planes;
        std::string params, err;
        const vrun::y4m_read r = vrun::read_y4m_frame(in, h, planes, params, err);
        if (r == vrun::y4m_read::end) break;
        if (r == vrun::y4m_read::error) {
            if (err.empty()) fail("a frame was refused without a message");
            shown_safely(err);
            break;
        }
        // Any frame tag is read without harm, and only Im streams look at it.
        if (vrun::y4m_frame_interlaced(h, params) && h.interlace != 't' && h.interlace != 'b' &&
            h.interlace != 'm')
            fail("a frame of a progressive stream taken as interlaced");
        if (planes.size() != h.frame_bytes()) fail("frame of the wrong size");
        vrun::y4m_to_host(h, planes.data(), frame.data(), h.width);
        if (!vrun::write_y4m_frame(out, params, planes)) fail("frame not written");
        taken.push_back(planes);
        params_taken.push_back(params);
    }

    // What was taken reads back the same.
    vrun::memory_source again(out.bytes.data(), out.bytes.size());
    vrun::y4m_header h2;
    e = vrun::read_y4m_header(again, h2);
    if (!e.empty()) fail("own header refused: " + e);
    if (h2.width != h.width || h2.height != h.height || h2.bits != h.bits || h2.alpha != h.alpha ||
        h2.interlace != h.interlace)
        fail("own header reads differently");
    for (size_t i = 0; i < taken.size(); ++i) {
        vrun::y4m_frame_data planes;
        std::string params, err;
        if (vrun::read_y4m_frame(again, h2, planes, params, err) != vrun::y4m_read::frame)
            fail("own frame refused: " + err);
        if (planes != taken[i] || params != params_taken[i]) fail("own frame reads differently");
    }
    return 0;
}
