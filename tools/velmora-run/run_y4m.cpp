/*
 * Runs a clip frame by frame: read, convert to host pixels on the threads, filter, convert back,
 * measure, apply the view, write. The buffers are reused, and data holds first the input and then
 * the output of a frame. Failures throw out of the loop, so commit_with is reached only when the
 * stream ends properly.
 */
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "tools/velmora-run/progress.h"
#include "tools/velmora-run/read_threads.h"
#include "tools/velmora-run/run_host.h"
#include "tools/velmora-run/runs.h"
#include "tools/velmora-run/stats_driver.h"

namespace vrun {

namespace {

// The number of frames in `size` bytes of YUV4MPEG2 with plain FRAME lines;
// 0 (not known) for a stream of unknown size, or where the sizes do not add
// up (lines with frame parameters, a cut-off file).
long frames_in(long long size, const y4m_header& h) {
    // Takes off the header line and its newline; the 6 below is "FRAME" and its newline. With 24
    // sample bytes a frame takes 30, so a body of 90 gives 3 frames and one of 91 gives 0.
    const long long body = size - static_cast<long long>(h.line.size()) - 1;
    const long long per = static_cast<long long>(h.frame_bytes()) + 6;
    return size >= 0 && body > 0 && body % per == 0 ? static_cast<long>(body / per) : 0;
}

// Converts a frame's rows on the executor's threads, in slices; on the way
// in, samples the stream's depth cannot hold are looked for (the first by
// plane, row and column is kept, whichever slice finds it).
struct conversion {
    const y4m_header* h;
    uint8_t* data;
    PIXEL_YC* frame;
    // Null on the way in; set after filtering, as the host decides which buffer holds the result.
    const PIXEL_YC* result;
    std::mutex fault_lock;
    sample_fault fault;  // plane < 0: none
};

bool before(const sample_fault& a, const sample_fault& b) {
    // With no fault recorded yet, the new one wins.
    if (b.plane < 0) return true;
    return std::tie(a.plane, a.y, a.x) < std::tie(b.plane, b.y, b.x);
}

void VELMORA_CDECL to_host_worker(int t, int n, void* p, void*) {
    auto* c = static_cast<conversion*>(p);
    const int rows = c->h->height;
    // Neighbouring slices share their boundary, so no row is missed or done twice: 10 rows in 4
    // slices split at 0, 2, 5, 7 and 10. The product is taken in 64 bits so that it cannot
    // overflow.
    const int r0 = static_cast<int>(int64_t{t} * rows / n);
    const int r1 = static_cast<int>(int64_t{t + 1} * rows / n);
    sample_fault f;
    if (find_out_of_range(*c->h, c->data, r0, r1, f)) {
        // Slices run at the same time and share this one fault; the lock is taken only by a slice
        // that found something.
        const std::lock_guard<std::mutex> hold(c->fault_lock);
        if (before(f, c->fault)) c->fault = f;
    }
    y4m_to_host(*c->h, c->data, c->frame, c->h->width, r0, r1);
}

void VELMORA_CDECL from_host_worker(int t, int n, void* p, void*) {
    auto* c = static_cast<conversion*>(p);
    const int rows = c->h->height;
    host_to_y4m(*c->h, c->result, c->h->width, c->data, static_cast<int>(int64_t{t} * rows / n),
                static_cast<int>(int64_t{t + 1} * rows / n));
}

void run_on(standin::filter_host& host, MULTI_THREAD_FUNC fn, conversion& c) {
    const int workers = host.workers_for(c.h->width, c.h->height);
    // Without a pool the worker is called here as slice 0 of 1, which covers the whole frame.
    if (standin::thread_pool* pool = host.pool())
        pool->run(fn, &c, nullptr, workers, workers * pieces_per_worker);
    else
        fn(0, 1, &c, nullptr);
}

std::string fault_text(const y4m_header& h, const sample_fault& f) {
    static const char* const planes[] = {"Y", "Cb", "Cr"};
    // The plane indexes the names, so this is for a fault that was found, with plane 0 to 2. At 10
    // bits the range reads 0 ... 1023.
    return std::string(planes[f.plane]) + " sample " + std::to_string(f.value) + " at x " +
           std::to_string(f.x) + ", y " + std::to_string(f.y) + " is beyond " +
           std::to_string(h.bits) + " bits (0 ... " + std::to_string((1 << h.bits) - 1) +
           "): it cannot pass through unchanged";
}

}  // namespace

int run_y4m(const options& o, byte_source& in, long long size) {
    y4m_header h;
    std::string e = read_y4m_header(in, h);
    if (!e.empty()) input_failed(o, e);
    auto host = make_host(o, h.width, h.height);
    output_file out;
    open_output(o, out);
    if (!write_y4m_header(out, h)) write_failed(o, out);
    statistics stats(o);
    stats.open();
    std::unique_ptr<stats_meter> meter;
    if (stats.on())
        meter = make_meter([&] {
            return stats_meter::for_y4m(h, o.matrix_given ? o.matrix : rgb_matrix::bt709);
        });
    const parallel_run threads = on_threads(*host);
    const bool keep_original = stats.on() || o.view.kind != view_kind::result;
    y4m_frame_data original;

    const size_t pixels = static_cast<size_t>(h.width) * h.height;
    y4m_frame_data data;
    frame_buffer edit, temp;  // sized once the first frame is in
    std::string params;
    // A negative quiet shows the bar even when stderr is no terminal, 0 shows it on a terminal,
    // and a positive one hides it.
    progress bar(o.quiet < 0 || (o.quiet == 0 && isatty(STDERR_FILENO)), frames_in(size, h));
    long done = 0;
    const spread_read spread = read_on_threads(*host, h.width, h.height, pieces_per_worker);
    for (;;) {
        const y4m_read r = read_y4m_frame(in, h, data, params, e, &spread);
        if (r == y4m_read::end) break;
        if (r == y4m_read::error) {
            // Ends the progress line first, so that the error message starts on a line of its own.
            bar.finish(done);
            input_failed(o, "frame " + std::to_string(done + 1) + ": " + e);
        }
        if (edit.empty()) {
            edit.resize(pixels);
            temp.resize(pixels);
        }
        // The way back writes into data, so the source samples must be copied before it.
        if (keep_original) original = data;
        conversion c{&h, data.data(), edit.data(), nullptr, {}, {}};
        run_on(*host, to_host_worker, c);
        // Looked at once the slices are done and before filtering, so nothing of a faulty frame is
        // written.
        if (c.fault.plane >= 0) {
            bar.finish(done);
            input_failed(o, "frame " + std::to_string(done + 1) + ": " + fault_text(h, c.fault));
        }
        c.result = by_fields(o, h, params)
                       ? process_fields(*host, edit.data(), temp.data(), h.width, h.height)
                       : host->process(edit.data(), temp.data(), h.width, h.height, h.width);
        run_on(*host, from_host_worker, c);
        // Has to come before make_view, which may change the samples in data.
        if (meter) stats.add(meter->measure(h, original.data(), data.data(), threads));
        make_view(o.view, h, original.data(), data.data());
        if (!write_y4m_frame(out, params, data)) {
            bar.finish(done);
            write_failed(o, out);
        }
        bar.frame(++done);
    }
    bar.finish(done);
    // A header alone is an empty clip, as a cut-up stream may give.
    stats.commit_with(out);
    return exit_ok;
}

}  // namespace vrun
