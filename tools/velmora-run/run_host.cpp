#include "tools/velmora-run/run_host.h"

#include <cstdio>
#include <cstring>

namespace vrun {

// The host, configured the way a user would: the track bar set to N, the
// mode's check box clicked unless it is already on. The pool is as large as
// frames of w x h can use, so a clip of tiny frames starts no threads. Fewer
// threads than asked (a process limit) give the same result, more slowly:
// said once.
std::unique_ptr<standin::filter_host> make_host(const options& o, int w, int h) {
    const int threads = standin::filter_host::workers_for(o.threads, pixels_per_worker, w, h);
    auto host = std::make_unique<standin::filter_host>(threads);
    host->set_pixels_per_worker(pixels_per_worker);
    host->set_pieces_per_worker(pieces_per_worker);
    const standin::thread_pool* pool = host->pool();
    if (pool && pool->size() < threads)
        std::fprintf(stderr, "velmora-run: warning: running on %d of %d threads: %s\n",
                     pool->size(), threads, pool->start_error().c_str());
    host->set_n(o.n);
    host->set_siting(o.siting);
    host->set_reconstruct(o.reconstruct);
    host->select_mode(o.mode);
    if (host->mode() != o.mode) throw run_error{"the filter did not take the mode setting", ""};
    return host;
}

// Every other row: a stride of two rows.
PIXEL_YC* process_fields(standin::filter_host& host, PIXEL_YC* edit, PIXEL_YC* temp, int w, int h) {
    PIXEL_YC* result[2] = {edit, edit};
    for (int f = 0; f < 2 && f < h; ++f)
        result[f] = host.process(edit + f * w, temp + f * w, w, (h - f + 1) / 2, 2 * w) - f * w;
    if (h > 1 && result[0] != result[1]) {
        // The fields ended in different buffers: bring the second over.
        for (int r = 1; r < h; r += 2)
            std::memcpy(result[0] + static_cast<size_t>(r) * w,
                        result[1] + static_cast<size_t>(r) * w, sizeof(PIXEL_YC) * w);
    }
    return result[0];
}

bool by_fields(const options& o, const y4m_header& h, const std::string& params) {
    if (o.fields != field_mode::follow_stream) return o.fields == field_mode::fields;
    return y4m_frame_interlaced(h, params);
}

const char* mode_name(standin::chroma_mode m) {
    return m == standin::chroma_mode::yuv422 ? "4:2:2" : "4:2:0";
}

void output_failed(const options& o, const std::string& e) {
    throw run_error{e, display_name(o.output, "stdout")};
}

void input_failed(const options& o, const std::string& e) {
    throw run_error{e, display_name(o.input, "stdin")};
}

void write_failed(const options& o, output_file& out) {
    output_failed(o, out.error().empty() ? "write failed" : out.error());
}

void open_output(const options& o, output_file& out) {
    const std::string e = out.open(o.output, o.sync);
    if (!e.empty()) output_failed(o, e);
}

}  // namespace vrun
