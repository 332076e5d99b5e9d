/*
 * Wraps zimg and swscale as peers that halve the chroma of a 16-bit frame and bring it back to
 * full size. A peer's constructor builds its contexts and buffers, so that run does nothing but
 * process: down into small planes, then up into the full-size planes that out_cb and out_cr
 * expose. The source planes are held by reference, must outlive the peer, and are read again on
 * every run. Setup and processing failures are thrown as runtime_error.
 */
#include "bench/peers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <zimg.h>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "bench/content.h"

namespace bench {

namespace {

// Rounds up to a multiple of a, for any a above 0: 3860 with a = 64 gives 3923 / 64 * 64 = 3904,
// and 3840 stays as it is.
size_t round_up(size_t v, size_t a) { return (v + a - 1) / a * a; }

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// 16-bit full-range planes of w x h, of the colour family given.
zimg_image_format word_format(int w, int h, zimg_color_family_e family) {
    // Every format built here has the same depth and range, so a graph between two of them resizes
    // without converting sample values.
    zimg_image_format f;
    zimg_image_format_default(&f, ZIMG_API_VERSION);
    f.width = static_cast<unsigned>(w);
    f.height = static_cast<unsigned>(h);
    f.pixel_type = ZIMG_PIXEL_WORD;
    f.color_family = family;
    f.depth = 16;
    f.pixel_range = ZIMG_RANGE_FULL;
    return f;
}

// One run of g over `planes` planes.
void run_graph(zimg_filter_graph* g, int planes, const void* const* in, const ptrdiff_t* in_stride,
               void* const* out, const ptrdiff_t* out_stride, void* tmp) {
    zimg_image_buffer_const i;
    zimg_image_buffer o;
    // Zeroing leaves the planes that are not used, such as the second and third of a grey image,
    // with null data.
    std::memset(&i, 0, sizeof i);
    std::memset(&o, 0, sizeof o);
    i.version = ZIMG_API_VERSION;
    o.version = ZIMG_API_VERSION;
    // Strides are in bytes. ZIMG_BUFFER_MAX says that the buffer holds the whole plane, not a ring
    // of a few lines.
    for (int p = 0; p < planes; ++p) {
        i.plane[p].data = in[p];
        i.plane[p].stride = in_stride[p];
        i.plane[p].mask = ZIMG_BUFFER_MAX;
        o.plane[p].data = out[p];
        o.plane[p].stride = out_stride[p];
        o.plane[p].mask = ZIMG_BUFFER_MAX;
    }
    // The four nulls are the optional unpack and pack callbacks with their user data; the planes
    // are read and written directly.
    if (zimg_filter_graph_process(g, &i, &o, tmp, nullptr, nullptr, nullptr, nullptr) !=
        ZIMG_ERROR_SUCCESS)
        fail("zimg_filter_graph_process failed");
}

zimg_filter_graph* build_graph(const zimg_image_format& from, const zimg_image_format& to,
                               const zimg_graph_builder_params& params) {
    // The caller owns the graph and frees it with zimg_filter_graph_free.
    zimg_filter_graph* g = zimg_filter_graph_build(&from, &to, &params);
    if (!g) {
        char msg[1024];
        // zimg keeps its last error per thread, so the message is fetched right after the failed
        // call.
        zimg_get_last_error(msg, sizeof msg);
        fail(std::string("zimg: ") + msg);
    }
    return g;
}

}  // namespace

// aligned_alloc wants a size that is a multiple of the alignment, and an empty request still gets
// 64 bytes, so data is not null after construction. The 64-byte alignment also meets what zimg
// asks of its buffers.
aligned_buffer::aligned_buffer(size_t bytes) : size(round_up(bytes ? bytes : 1, 64)) {
    data = static_cast<uint8_t*>(std::aligned_alloc(64, size));
    if (!data) fail("out of memory");
    // Besides giving a defined start value, this touches the memory once, so the first run does
    // not pay for mapping the pages.
    std::memset(data, 0, size);
}

aligned_buffer::~aligned_buffer() { std::free(data); }

// Two bytes a sample, each row padded to 64 bytes: w = 1930 gives 3860 bytes and a stride of 3904.
// The chroma planes copy y's size, so y has to be initialised before them.
planes16::planes16(int w_, int h_)
    : w(w_), h(h_), stride(static_cast<ptrdiff_t>(round_up(static_cast<size_t>(w_) * 2, 64))),
      y(static_cast<size_t>(stride) * h_), cb(y.size), cr(y.size) {}

// frame_stride counts pixels, unlike the planes' own stride in bytes. The picture must have at
// least w x h pixels.
void planes16::load(const PIXEL_YC* frame, int frame_stride) {
    for (int r = 0; r < h; ++r) {
        const PIXEL_YC* src = frame + static_cast<size_t>(r) * frame_stride;
        uint16_t* py = row(y, r);
        uint16_t* pb = row(cb, r);
        uint16_t* pr = row(cr, r);
        for (int x = 0; x < w; ++x) {
            py[x] = to16_luma(src[x].y);
            // Chroma 0 becomes (0 + 2048) * 16 = 32768, and 2048 would be 65536 and is held at
            // 65535.
            pb[x] = to16_chroma(src[x].cb);
            pr[x] = to16_chroma(src[x].cr);
        }
    }
}

// ---- zimg -------------------------------------------------------------------

class zimg_run final : public peer {
public:
    // The order of these members matters: the small stride is computed from sw, and the buffer
    // sizes from the stride and sh.
    const planes16& src;
    int sw, sh;  // subsampled plane size
    ptrdiff_t small_stride;
    aligned_buffer small_cb, small_cr;  // the subsampled planes
    aligned_buffer full_cb, full_cr;    // back at full size
    zimg_filter_graph* down = nullptr;
    zimg_filter_graph* up = nullptr;
    std::unique_ptr<aligned_buffer> tmp;

    // Each chroma plane is treated as a grey image of its own, so one pair of graphs serves both
    // Cb and Cr, and the samples are centred as in any plain resize. For 4:2:0 at 1920x1080 the
    // small planes are 960x540 with a stride of 1920 bytes; 4:2:2 keeps all 1080 rows.
    zimg_run(const planes16& s, bool yuv420, int taps)
        : src(s), sw(s.w / 2), sh(yuv420 ? s.h / 2 : s.h),
          small_stride(static_cast<ptrdiff_t>(round_up(static_cast<size_t>(sw) * 2, 64))),
          small_cb(static_cast<size_t>(small_stride) * sh), small_cr(small_cb.size),
          full_cb(s.cb.size), full_cr(s.cr.size) {
        const zimg_image_format full = word_format(s.w, s.h, ZIMG_COLOR_GREY);
        const zimg_image_format small = word_format(sw, sh, ZIMG_COLOR_GREY);
        zimg_graph_builder_params params;
        zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
        params.resample_filter = ZIMG_RESIZE_LANCZOS;
        // For Lanczos this parameter is the number of taps; the point filter chosen further down
        // does not use it.
        params.filter_param_a = taps;
        down = build_graph(full, small, params);
        // Point sampling on the way back repeats each small sample over the pixels it covers, the
        // counterpart of replicate.
        params.resample_filter = ZIMG_RESIZE_POINT;
        up = build_graph(small, full, params);
        size_t a = 0, b = 0;
        zimg_filter_graph_get_tmp_size(down, &a);
        zimg_filter_graph_get_tmp_size(up, &b);
        // The graphs run one after the other, so they share one scratch buffer of the larger size.
        // For that reason one peer must not run on two threads at once.
        tmp = std::make_unique<aligned_buffer>(a > b ? a : b);
    }
    ~zimg_run() override {
        zimg_filter_graph_free(down);
        zimg_filter_graph_free(up);
    }

    // The parameters' own addresses serve as arrays of one plane for run_graph.
    void process(zimg_filter_graph* g, const void* in, ptrdiff_t in_stride, void* out,
                 ptrdiff_t out_stride) {
        run_graph(g, 1, &in, &in_stride, &out, &out_stride, tmp->data);
    }

    void run() override {
        process(down, src.cb.data, src.stride, small_cb.data, small_stride);
        process(down, src.cr.data, src.stride, small_cr.data, small_stride);
        // Both small planes are complete by now. The full-size planes were allocated with the
        // source's plane size, so its stride applies to them.
        process(up, small_cb.data, small_stride, full_cb.data, src.stride);
        process(up, small_cr.data, small_stride, full_cr.data, src.stride);
    }
    const uint16_t* out_cb() const override {
        return reinterpret_cast<const uint16_t*>(full_cb.data);
    }
    const uint16_t* out_cr() const override {
        return reinterpret_cast<const uint16_t*>(full_cr.data);
    }
};

std::unique_ptr<peer> make_zimg_peer(const planes16& src, bool yuv420, int taps) {
    return std::make_unique<zimg_run>(src, yuv420, taps);
}

// Works on whole YUV images instead of grey planes, since a chroma location has a meaning only
// where chroma is subsampled against luma. With up set, zimg also interpolates the way back;
// otherwise the sited small planes go through grey's point graph.
class sited_zimg_run final : public peer {
public:
    zimg_run grey;  // its point graph back up, its buffers
    aligned_buffer small_y, out_y;
    zimg_filter_graph* down = nullptr;
    zimg_filter_graph* up = nullptr;  // the interpolating way back, when asked for

    sited_zimg_run(const planes16& s, bool yuv420, int taps, int siting, int up_filter)
        : grey(s, yuv420, taps), small_y(s.y.size), out_y(s.y.size) {
        zimg_image_format full = word_format(s.w, s.h, ZIMG_COLOR_YUV);
        // small is copied from full after this, so both formats carry the same matrix and no
        // colour conversion takes place.
        full.matrix_coefficients = ZIMG_MATRIX_BT709;
        zimg_image_format small = full;
        // Subsampling is given as a power of two: 1 halves the dimension, 0 keeps it.
        small.subsample_w = 1;
        small.subsample_h = yuv420 ? 1 : 0;
        small.chroma_location = siting == 1   ? ZIMG_CHROMA_LEFT
                                : siting == 2 ? ZIMG_CHROMA_TOP_LEFT
                                              : ZIMG_CHROMA_CENTER;
        zimg_graph_builder_params params;
        zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
        // The _uv settings govern chroma. Luma has the same size on both sides and is not resized.
        params.resample_filter_uv = ZIMG_RESIZE_LANCZOS;
        params.filter_param_a_uv = taps;
        down = build_graph(full, small, params);
        size_t a = 0;
        zimg_filter_graph_get_tmp_size(down, &a);
        // The same params serve again with another chroma filter, and small still carries its
        // chroma location, so the way back undoes the shift of the way down. Other values of
        // up_filter leave up null.
        if (up_filter == 1 || up_filter == 2) {
            params.resample_filter_uv = up_filter == 1 ? ZIMG_RESIZE_BILINEAR : ZIMG_RESIZE_LANCZOS;
            // The way back uses 3 taps whatever the order of the way down; bilinear ignores the
            // value.
            params.filter_param_a_uv = 3;
            up = build_graph(small, full, params);
            size_t b = 0;
            zimg_filter_graph_get_tmp_size(up, &b);
            if (b > a) a = b;
        }
        // Replaced only by a larger buffer, because grey's point graph still needs the size it
        // asked for.
        if (a > grey.tmp->size) grey.tmp = std::make_unique<aligned_buffer>(a);
    }
    ~sited_zimg_run() override {
        zimg_filter_graph_free(down);
        // grey frees its own two graphs, which are separate from the ones here.
        if (up) zimg_filter_graph_free(up);
    }

    void run() override {
        const void* in[3] = {grey.src.y.data, grey.src.cb.data, grey.src.cr.data};
        void* out[3] = {small_y.data, grey.small_cb.data, grey.small_cr.data};
        const ptrdiff_t in_stride[3] = {grey.src.stride, grey.src.stride, grey.src.stride};
        // The middle luma plane has full width and so takes the source's stride, while the chroma
        // planes take the small one.
        const ptrdiff_t out_stride[3] = {grey.src.stride, grey.small_stride, grey.small_stride};
        run_graph(down, 3, in, in_stride, out, out_stride, grey.tmp->data);
        if (up) {
            const void* small[3] = {small_y.data, grey.small_cb.data, grey.small_cr.data};
            void* back[3] = {out_y.data, grey.full_cb.data, grey.full_cr.data};
            // The strides swap roles: what the way down wrote is the input here, and the output
            // has the source's layout.
            run_graph(up, 3, small, out_stride, back, in_stride, grey.tmp->data);
            return;
        }
        // Only chroma is brought back on this path, and out_y is left untouched.
        grey.process(grey.up, grey.small_cb.data, grey.small_stride, grey.full_cb.data,
                     grey.src.stride);
        grey.process(grey.up, grey.small_cr.data, grey.small_stride, grey.full_cr.data,
                     grey.src.stride);
    }
    const uint16_t* out_cb() const override { return grey.out_cb(); }
    const uint16_t* out_cr() const override { return grey.out_cr(); }
};

std::unique_ptr<peer> make_sited_zimg_peer(const planes16& src, bool yuv420, int taps, int siting,
                                           int up) {
    return std::make_unique<sited_zimg_run>(src, yuv420, taps, siting, up);
}

// ---- swscale ----------------------------------------------------------------

namespace {

// Source and destination have the same w x h, so the difference between the formats, their chroma
// subsampling, is what swscale resamples.
SwsContext* sws_context(int w, int h, AVPixelFormat from, AVPixelFormat to, int64_t flags,
                        int taps) {
    SwsContext* c = sws_alloc_context();
    if (!c) fail("sws_alloc_context failed");
    // The chain stops at the first option that is refused. param0 is the tap count for Lanczos,
    // and one thread keeps the work on the calling thread.
    bool ok = av_opt_set_int(c, "srcw", w, 0) >= 0 && av_opt_set_int(c, "srch", h, 0) >= 0 &&
              av_opt_set_int(c, "dstw", w, 0) >= 0 && av_opt_set_int(c, "dsth", h, 0) >= 0 &&
              av_opt_set_int(c, "src_format", from, 0) >= 0 &&
              av_opt_set_int(c, "dst_format", to, 0) >= 0 &&
              av_opt_set_int(c, "sws_flags", flags, 0) >= 0 &&
              av_opt_set_double(c, "param0", taps, 0) >= 0 &&
              av_opt_set_int(c, "threads", 1, 0) >= 0;
    // Options have to be set before sws_init_context, which builds the filters from them. The
    // context is freed before the throw, as no owner has it yet.
    if (!ok || sws_init_context(c, nullptr, nullptr) < 0) {
        sws_freeContext(c);
        fail("swscale context setup failed");
    }
    return c;
}

}  // namespace

class swscale_run final : public peer {
public:
    const planes16& src;
    int cw, ch;
    ptrdiff_t small_stride;
    aligned_buffer small_y, small_cb, small_cr;
    aligned_buffer out_y, full_cb, full_cr;
    SwsContext* down = nullptr;
    SwsContext* up = nullptr;

    // The 16-bit formats are the native-endian ones, so the planes16 samples can be passed as they
    // are. Chroma siting is left at swscale's defaults.
    swscale_run(const planes16& s, bool yuv420, int taps)
        : src(s), cw(s.w / 2), ch(yuv420 ? s.h / 2 : s.h),
          small_stride(static_cast<ptrdiff_t>(round_up(static_cast<size_t>(cw) * 2, 64))),
          small_y(s.y.size), small_cb(static_cast<size_t>(small_stride) * ch),
          small_cr(small_cb.size), out_y(s.y.size), full_cb(s.cb.size), full_cr(s.cr.size) {
        const AVPixelFormat sub = yuv420 ? AV_PIX_FMT_YUV420P16 : AV_PIX_FMT_YUV422P16;
        down = sws_context(s.w, s.h, AV_PIX_FMT_YUV444P16, sub, SWS_LANCZOS, taps);
        up = sws_context(s.w, s.h, sub, AV_PIX_FMT_YUV444P16, SWS_POINT, taps);
    }
    ~swscale_run() override {
        sws_freeContext(down);
        sws_freeContext(up);
    }

    void run() override {
        // swscale takes four planes; the last is null with stride 0, since these formats have no
        // alpha.
        const uint8_t* in[4] = {src.y.data, src.cb.data, src.cr.data, nullptr};
        const int in_stride[4] = {static_cast<int>(src.stride), static_cast<int>(src.stride),
                                  static_cast<int>(src.stride), 0};
        uint8_t* mid[4] = {small_y.data, small_cb.data, small_cr.data, nullptr};
        const int mid_stride[4] = {static_cast<int>(src.stride), static_cast<int>(small_stride),
                                   static_cast<int>(small_stride), 0};
        uint8_t* out[4] = {out_y.data, full_cb.data, full_cr.data, nullptr};
        // The whole frame goes in as one slice from row 0. sws_scale returns the number of rows
        // written, so 0 counts as a failure as well as a negative error.
        if (sws_scale(down, in, in_stride, 0, src.h, mid, mid_stride) <= 0)
            fail("sws_scale down failed");
        const uint8_t* const mid_c[4] = {mid[0], mid[1], mid[2], nullptr};
        // The output planes have the source's sizes, so in_stride serves for them too.
        if (sws_scale(up, mid_c, mid_stride, 0, src.h, out, in_stride) <= 0)
            fail("sws_scale up failed");
    }
    const uint16_t* out_cb() const override {
        return reinterpret_cast<const uint16_t*>(full_cb.data);
    }
    const uint16_t* out_cr() const override {
        return reinterpret_cast<const uint16_t*>(full_cr.data);
    }
};

std::unique_ptr<peer> make_swscale_peer(const planes16& src, bool yuv420, int taps) {
    return std::make_unique<swscale_run>(src, yuv420, taps);
}

}  // namespace bench
