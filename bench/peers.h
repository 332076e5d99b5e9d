// The peers Velmora is measured against, each prepared once (graphs,
// contexts, buffers) so that run() is only the per-frame work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/aviutl_filter.h"

namespace bench {

// 64-byte aligned buffer of bytes.
struct aligned_buffer {
    explicit aligned_buffer(size_t bytes);
    ~aligned_buffer();
    aligned_buffer(const aligned_buffer&) = delete;
    aligned_buffer& operator=(const aligned_buffer&) = delete;
    uint8_t* data;
    size_t size;
};

// 16-bit planes of a w x h frame (Y, Cb, Cr), rows of `stride` bytes.
struct planes16 {
    planes16(int w, int h);
    int w, h;
    ptrdiff_t stride;
    aligned_buffer y, cb, cr;
    uint16_t* row(aligned_buffer& p, int r) {
        return reinterpret_cast<uint16_t*>(p.data + r * stride);
    }
    // Converts a PIXEL_YC frame to planes (see content.h for the scaling).
    void load(const PIXEL_YC* frame, int frame_stride);
};

// A resampler doing the same work as the filter: full-size 16-bit chroma
// down to 4:2:2 or 4:2:0 and back up, prepared once (graphs, contexts,
// buffers) so that run() is only the per-frame work.
class peer {
public:
    virtual ~peer() = default;
    virtual void run() = 0;
    // The result of the last run: full-size chroma, rows of the source's stride.
    virtual const uint16_t* out_cb() const = 0;
    virtual const uint16_t* out_cr() const = 0;
};

// zimg: each chroma plane (GREY16) resized to half width (4:2:2) or half
// width and height (4:2:0) with Lanczos of `taps`, then back to full size
// with point sampling. Luma is not touched. Four graph runs a frame.
std::unique_ptr<peer> make_zimg_peer(const planes16& src, bool yuv420, int taps);

// zimg with a chroma location: YUV 4:4:4 to 4:2:2 or 4:2:0 with Lanczos of
// `taps` and chroma_location center (siting 0), left (1) or top_left (2),
// then each chroma plane back to full size with point sampling as above,
// or (up = 1) with zimg's bilinear filter or (up = 2) its Lanczos of 3 taps,
// at the same chroma location. For the agreement, not timed.
std::unique_ptr<peer> make_sited_zimg_peer(const planes16& src, bool yuv420, int taps, int siting,
                                           int up = 0);

// swscale: YUV444P16 -> YUV422P16 or YUV420P16 with SWS_LANCZOS (param
// `taps`), then back to YUV444P16 with SWS_POINT, one thread. swscale runs
// all three planes through its scaler both ways, luma at 1:1 included.
std::unique_ptr<peer> make_swscale_peer(const planes16& src, bool yuv420, int taps);

}  // namespace bench
