/*
 * Filters one PNG picture: read, convert to host pixels, process, convert back into the same
 * picture, measure, apply the view, write. Keeping pic throughout carries its colour information
 * to the output.
 */
#include <cstdio>
#include <vector>

#include "tools/velmora-run/run_host.h"
#include "tools/velmora-run/runs.h"
#include "tools/velmora-run/stats_driver.h"

namespace vrun {

int run_png(const options& o, byte_source& in) {
    png_picture pic;
    std::string e = read_png(in, pic);
    if (!e.empty()) input_failed(o, e);
    auto host = make_host(o, pic.width, pic.height);
    const size_t pixels = static_cast<size_t>(pic.width) * pic.height;
    std::vector<PIXEL_YC> edit(pixels), temp(pixels);
    png_to_host(pic, o.matrix, edit.data(), pic.width);
    const PIXEL_YC* result =
        host->process(edit.data(), temp.data(), pic.width, pic.height, pic.width);
    statistics stats(o);
    // Taken before host_to_png overwrites pic; the copy is skipped when neither statistics nor a
    // view needs it.
    const png_picture original = stats.on() || o.view.kind != view_kind::result ? pic : png_picture{};
    host_to_png(result, pic.width, o.matrix, pic);
    output_file out;
    open_output(o, out);
    stats.open();
    if (stats.on()) {
        std::string warning;
        auto meter = make_meter([&] { return stats_meter::for_png(original, o.matrix, warning); });
        if (!warning.empty())
            std::fprintf(stderr, "velmora-run: warning: %s: %s; sRGB taken for the statistics\n",
                         printable(display_name(o.input, "stdin")).c_str(), warning.c_str());
        // Measured before make_view, which may replace the filtered samples with a picture meant
        // for looking at.
        stats.add(meter->measure(original, pic, on_threads(*host)));
    }
    make_view(o.view, original, pic, o.matrix);
    e = write_png(out, pic);
    if (!e.empty()) output_failed(o, e);
    stats.commit_with(out);
    return exit_ok;
}

}  // namespace vrun
