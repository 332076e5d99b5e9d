// What every run loop shares: the host set up as the options say, fields,
// and the errors that name the input or the output.
#pragma once

#include <memory>
#include <string>

#include "standin/filter_host.h"
#include "tools/velmora-run/options.h"
#include "tools/velmora-run/output_file.h"
#include "tools/velmora-run/y4m.h"

namespace vrun {

// A frame's thread costs a hand-off of a few microseconds; below about this
// many pixels a thread's share is done sooner than that (measured: 320 x 240
// gains nothing from a second thread, 640 x 480 halves its time on four).
constexpr int64_t pixels_per_worker = 65536;
// Each pass is cut into this many pieces per thread, which threads done with
// their own take over: on a machine busy with other work, a thread pushed
// off its core then holds up one piece of a pass rather than the pass.
constexpr int pieces_per_worker = 4;

// The host, configured the way a user would, for frames of w x h.
std::unique_ptr<standin::filter_host> make_host(const options& o, int w, int h);

// An interlaced frame as two pictures of half the height, one per field;
// returns the buffer that then holds the whole frame.
PIXEL_YC* process_fields(standin::filter_host& host, PIXEL_YC* edit, PIXEL_YC* temp, int w, int h);
// Whether a frame with these frame parameters is filtered by fields.
bool by_fields(const options& o, const y4m_header& h, const std::string& params);

const char* mode_name(standin::chroma_mode m);

// Errors of the output name the output, all others the input.
[[noreturn]] void output_failed(const options& o, const std::string& e);
[[noreturn]] void input_failed(const options& o, const std::string& e);
[[noreturn]] void write_failed(const options& o, output_file& out);
void open_output(const options& o, output_file& out);

}  // namespace vrun
