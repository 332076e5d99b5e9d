/*
 * Filters the built-in chart twice with one host, at n = 0 and at the n of the options, and writes
 * a single PNG with the source, both results and their amplified difference from it. The panels
 * stay host frames up to compose_comparison; the difference alone goes through RGB pictures and
 * back. Output errors leave by exception, before the commit.
 */
#include <cstdio>
#include <vector>

#include "tools/velmora-run/chart.h"
#include "tools/velmora-run/run_host.h"
#include "tools/velmora-run/runs.h"

namespace vrun {

namespace {

// The chart's difference view of a filtered panel, as shown (in 8-bit RGB,
// which the chart's host frames come back from exactly).
std::vector<PIXEL_YC> difference_panel(const std::vector<PIXEL_YC>& source,
                                       const std::vector<PIXEL_YC>& filtered, const options& o) {
    png_picture before, after;
    before.width = chart_width;
    before.height = chart_height;
    before.samples.resize(source.size() * 3);
    // Copied once size and sample count are set, so both pictures have the same shape before
    // host_to_png fills them.
    after = before;
    host_to_png(source.data(), chart_width, o.matrix, before);
    host_to_png(filtered.data(), chart_width, o.matrix, after);
    make_view(view_settings{view_kind::difference, o.view.gain, 500}, before, after, o.matrix);
    std::vector<PIXEL_YC> shown(source.size());
    // make_view has put the difference into the second picture, which is why that one is converted
    // back.
    png_to_host(after, o.matrix, shown.data(), chart_width);
    return shown;
}

}  // namespace

int run_chart(const options& o) {
    if (o.output != "-" && ends_with(o.output, ".y4m"))
        throw usage_error{"the comparison picture is a PNG picture: name it .png"};
    std::vector<PIXEL_YC> source(static_cast<size_t>(chart_width) * chart_height);
    render_chart(source.data(), chart_width, o.matrix);
    auto host = make_host(o, chart_width, chart_height);
    std::vector<PIXEL_YC> temp(source.size());
    // Filters a fresh copy of the chart, as the host may work in the edit buffer. The result may
    // lie in edit or in temp: edit ends with the call and temp is used again by the next one, so
    // the pixels are copied out.
    auto filtered = [&](int n) {
        std::vector<PIXEL_YC> edit = source;
        host->set_n(n);
        const PIXEL_YC* r =
            host->process(edit.data(), temp.data(), chart_width, chart_height, chart_width);
        return std::vector<PIXEL_YC>(r, r + source.size());
    };
    const std::vector<PIXEL_YC> group_mean = filtered(0);
    const std::vector<PIXEL_YC> lanczos = filtered(o.n);
    const std::vector<PIXEL_YC> difference = difference_panel(source, lanczos, o);
    const comparison_labels labels = label_comparison(
        {o.n, o.mode == standin::chroma_mode::yuv422, o.siting, o.reconstruct, o.view.gain});
    const png_picture pic = compose_comparison({{source.data(), chart_width, labels.source},
                                                {group_mean.data(), chart_width, labels.group_mean},
                                                {lanczos.data(), chart_width, labels.filtered},
                                                {difference.data(), chart_width, labels.difference}},
                                               o.zoom, o.matrix);
    output_file out;
    open_output(o, out);
    const std::string e = write_png(out, pic);
    if (!e.empty()) output_failed(o, e);
    const std::string c = out.commit();
    if (!c.empty()) output_failed(o, c);
    if (o.output != "-" && o.quiet <= 0)
        std::fprintf(stderr, "velmora-run: wrote %s\n", printable(o.output).c_str());
    return exit_ok;
}

}  // namespace vrun
