/*
 * Converts an RGBA frame to the core's PIXEL_YC units, runs the chroma core on it and writes the
 * chosen view back as RGBA. The three stages run strictly in turn, and with more than one worker
 * each is split by rows over the pool through run_spread, which is also handed to the core as its
 * executor. A frame_job carries the pointers the row functions share; their row ranges do not
 * overlap, so they need no locking. The PIXEL_YC buffers are borrowed from buffer_sets for the
 * length of one call.
 */
#include "frei0r/frame.h"

#include <algorithm>
#include <cstring>

#include "chroma/frame_dispatch.h"
#include "mapping/host_mapping.h"
#include "mapping/views.h"
#include "plugin2/buffer_sets.h"
#include "plugin2/thread_pool.h"

namespace vf0r {

namespace {

using velmora_map::rgb_matrix;

constexpr int64_t pixels_per_worker = 65536;

// A call's work shared by `count` of the pool's pieces; the pool hands out
// one piece per thread it has, and those past `count` do nothing.
struct spread {
    // May be null when count is 1, as run_spread is not used then.
    worker_pool* pool;
    int count;
};

// Bundles fn and its two parameters, because they travel through the pool as one job pointer.
struct spread_job {
    MULTI_THREAD_FUNC fn;
    void* param1;
    void* param2;
    int count;
};

// fn is told j->count pieces, not the pool's number, so the pieces that do work cover all the
// rows. With a count of 4 on a pool of 8, pieces 0 to 3 run and 4 to 7 return at once.
void VELMORA_CDECL spread_piece(int piece, int, void* job, void*) {
    const auto* j = static_cast<const spread_job*>(job);
    if (piece < j->count) j->fn(piece, j->count, j->param1, j->param2);
}

// The job lives on this stack frame, so the pool's run must not return before its last piece is
// done.
BOOL VELMORA_CDECL run_spread(void* ctx, MULTI_THREAD_FUNC fn, void* param1, void* param2) {
    const auto* s = static_cast<const spread*>(ctx);
    spread_job j{fn, param1, param2, s->count};
    s->pool->run(spread_piece, &j, nullptr);
    return TRUE;
}

// The rows of one frame and what they turn into.
struct frame_job {
    const settings* s;
    int w, h;
    const uint8_t* in;
    uint8_t* out;
    PIXEL_YC* host;  // the input in host units, then the core's result
};

// Neighbouring pieces share a bound, so no row is skipped or done twice: 10 rows in 4 pieces split
// at 0, 2, 5, 7 and 10. The product is taken in 64 bits to keep it from overflowing.
void rows_of(int piece, int pieces, int h, int& r0, int& r1) {
    r0 = static_cast<int>(int64_t{h} * piece / pieces);
    r1 = static_cast<int>(int64_t{h} * (piece + 1) / pieces);
}

void VELMORA_CDECL to_host_rows(int piece, int pieces, void* job, void*) {
    const auto* j = static_cast<const frame_job*>(job);
    int r0, r1;
    rows_of(piece, pieces, j->h, r0, r1);
    const size_t at = static_cast<size_t>(r0) * j->w;
    velmora_map::rgba8_to_host(j->in + 4 * at, j->host + at, (r1 - r0) * j->w, j->s->matrix);
}

// Pixels [at, at + n): the result's RGB, the input's alpha.
void result_pixels(const frame_job& j, size_t at, int n) {
    const uint8_t* in = j.in + 4 * at;
    uint8_t* out = j.out + 4 * at;
    velmora_map::host_to_rgba8(j.host + at, out, n, j.s->matrix);
    // In place, this would only copy each alpha onto itself.
    if (in != out)
        for (int i = 0; i < n; ++i) out[4 * i + 3] = in[4 * i + 3];
}

// Converts the result into a small stack buffer, 64 pixels at a time, because the input must still
// be readable when out is the same memory. 150 pixels go as 64, 64 and 22.
void difference_pixels(const frame_job& j, size_t at, int n) {
    constexpr int chunk = 64;
    const uint8_t* in = j.in + 4 * at;
    uint8_t* out = j.out + 4 * at;
    for (int i = 0; i < n; i += chunk) {
        const int m = std::min(chunk, n - i);
        uint8_t result[4 * chunk];
        velmora_map::host_to_rgba8(j.host + at + i, result, m, j.s->matrix);
        for (int k = 0; k < m; ++k) {
            const size_t p = 4 * static_cast<size_t>(i + k);
            // Read before written: out may be in.
            uint8_t view[3];
            velmora_map::difference_rgb8(in + p, result + 4 * k, j.s->gain, j.s->matrix, view);
            out[p] = view[0];
            out[p + 1] = view[1];
            out[p + 2] = view[2];
            out[p + 3] = 255;
        }
    }
}

void VELMORA_CDECL from_host_rows(int piece, int pieces, void* job, void*) {
    const auto& j = *static_cast<const frame_job*>(job);
    int r0, r1;
    rows_of(piece, pieces, j.h, r0, r1);
    const size_t w = static_cast<size_t>(j.w);
    switch (j.s->view) {
        case view_kind::result:
            result_pixels(j, r0 * w, (r1 - r0) * j.w);
            return;
        case view_kind::difference:
            difference_pixels(j, r0 * w, (r1 - r0) * j.w);
            return;
        case view_kind::split: {
            // Columns before b show the input, those from b on the result.
            const int b = velmora_map::split_column(j.s->split_tenths, j.w);
            const int line = velmora_map::split_line_column(j.s->split_tenths, j.w);
            for (int r = r0; r < r1; ++r) {
                const size_t row = r * w;
                // In place the left part is already there, and memcpy must not be given
                // overlapping ranges.
                if (j.in != j.out) std::memcpy(j.out + 4 * row, j.in + 4 * row, 4 * size_t(b));
                result_pixels(j, row + b, j.w - b);
                const uint8_t shade = velmora_map::split_line_white(r) ? 255 : 0;
                // Drawn last, so that the row's other pixels cannot cover the line.
                uint8_t* p = j.out + 4 * (row + line);
                p[0] = p[1] = p[2] = shade;
                p[3] = 255;
            }
            return;
        }
    }
}

}  // namespace

// A 1920 x 1080 frame allows 31 workers by pixels and 540 by rows, so 32 threads give 31. A 100 x
// 100 frame gives 0 by pixels, which becomes 1.
int workers_for(int threads, int w, int h) {
    const int64_t by_pixels = int64_t{w} * h / pixels_per_worker;
    const int64_t by_rows = (int64_t{h} + 1) / 2;
    const int64_t n = std::min<int64_t>({by_pixels, by_rows, threads});
    return n < 1 ? 1 : static_cast<int>(n);
}

bool filter_frame(const settings& s, int w, int h, const uint8_t* in, uint8_t* out,
                  worker_pool* pool, buffer_sets& buffers) {
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    // Taken before anything is written, so a failure leaves out untouched.
    buffer_set* set = buffers.take(pixels);
    if (!set) return false;
    const int workers = pool ? workers_for(pool->thread_count(), w, h) : 1;
    spread sp{pool, workers};
    // exec keeps a pointer to sp, which must therefore outlive the core's run.
    const chroma_executor exec{workers > 1 ? run_spread : nullptr, &sp};
    frame_job j{&s, w, h, in, out, set->frame};
    if (workers > 1)
        run_spread(&sp, to_host_rows, &j, nullptr);
    else
        to_host_rows(0, 1, &j, nullptr);

    FILTER_PROC_INFO fpip{};
    fpip.ycp_edit = set->frame;
    fpip.ycp_temp = set->temp;
    fpip.w = w;
    fpip.h = h;
    fpip.max_w = w;
    chroma_settings cs{s.n, s.mode422, s.siting, s.reconstruct};
    process_chroma_frame(cs, &fpip, exec);
    // The result is read from where ycp_edit points after the core has run, not assumed to be in
    // set->frame.
    j.host = fpip.ycp_edit;

    if (workers > 1)
        run_spread(&sp, from_host_rows, &j, nullptr);
    else
        from_host_rows(0, 1, &j, nullptr);
    // Only now, since from_host_rows still reads the core's result.
    buffers.give_back(set);
    return true;
}

}  // namespace vf0r
