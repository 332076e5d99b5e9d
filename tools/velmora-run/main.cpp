// velmora-run: plays the editor's part for the Velmora filter on the command
// line. Reads YUV4MPEG2 streams or PNG pictures, hands every frame to the
// filter through its record, writes the result in the input's format; with
// no input it renders the built-in chart and writes a comparison picture.
// Here the pieces are wired: options (options.h), the run loops (runs.h),
// the files of a run (output_file.h) and the statistics (stats_driver.h).
#include <csignal>
#include <cstdio>
#include <new>

#include "tools/velmora-run/frame_limits.h"
#include "tools/velmora-run/io.h"
#include "tools/velmora-run/options.h"
#include "tools/velmora-run/output_file.h"
#include "tools/velmora-run/runs.h"

using namespace vrun;

int main(int argc, char** argv) {
    open_standard_streams();
    // A closed pipe shows as a failed write, reported like any other.
    std::signal(SIGPIPE, SIG_IGN);
    options o;
    try {
        o = parse(argc, argv);
    } catch (const usage_error& e) {
        std::fprintf(stderr, "velmora-run: %s\nTry 'velmora-run --help' for more information.\n",
                     printable(e.message).c_str());
        return exit_usage;
    }
    max_pixels() = o.max_pixels;
    try {
        return o.has_input ? run_input(o) : run_chart(o);
    } catch (const usage_error& e) {
        std::fprintf(stderr, "velmora-run: %s\n", printable(e.message).c_str());
        return exit_usage;
    } catch (const run_error& e) {
        std::fprintf(stderr, "velmora-run: %s%s\n",
                     e.where.empty() ? "" : printable(e.where + ": ").c_str(),
                     printable(e.message).c_str());
        return exit_failure;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "velmora-run: out of memory\n");
        return exit_failure;
    }
}
