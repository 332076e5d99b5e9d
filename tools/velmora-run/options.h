// velmora-run's options: what the command line asks for, its parser and its
// help text, and the errors a run ends with.
#pragma once

#include <cstdint>
#include <string>

#include "chroma/frame_dispatch.h"
#include "standin/filter_host.h"
#include "tools/velmora-run/convert.h"
#include "tools/velmora-run/frame_limits.h"
#include "tools/velmora-run/views.h"

namespace vrun {

constexpr int exit_ok = 0, exit_failure = 1, exit_usage = 2;

enum class field_mode { follow_stream, frames, fields };

struct options {
    int n = 2;
    field_mode fields = field_mode::follow_stream;
    int64_t max_pixels = default_max_pixels;
    standin::chroma_mode mode = standin::chroma_mode::yuv420;
    int threads = 0;
    rgb_matrix matrix = rgb_matrix::bt601;
    chroma_siting siting = chroma_siting::center;
    chroma_reconstruct reconstruct = chroma_reconstruct::replicate;
    int zoom = 2;
    int quiet = 0;  // 1: quiet, -1: forced progress
    bool sync = true;
    std::string input, output;
    bool has_input = false, has_output = false;
    bool matrix_given = false;
    view_settings view;
    bool view_given = false;
    std::string stats, stats_plot;  // "" for none
};

// Bad usage (exit 2), found before anything is written.
struct usage_error {
    std::string message;
};
// A runtime failure (exit 1); where names the file it concerns ("" for none).
struct run_error {
    std::string message;
    std::string where;
};

// The options of argv, checked against each other and against the files
// they name (no two of the run's files meet). --help and --version print
// and exit; anything wrong throws usage_error.
options parse(int argc, char** argv);

// "-" shown as std_name ("stdin", "stdout").
std::string display_name(const std::string& path, const char* std_name);
// Whether s ends with tail (lower case), in any case.
bool ends_with(const std::string& s, const char* tail);

}  // namespace vrun
