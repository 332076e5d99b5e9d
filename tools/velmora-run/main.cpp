// velmora-run: plays the editor's part for the Velmora filter on the command
// line. Reads YUV4MPEG2 streams or PNG pictures, hands every frame to the
// filter through its record, writes the result in the input's format; with
// no input it renders the built-in chart and writes a comparison picture.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mapping/views.h"
#include "standin/filter_host.h"
#include "tools/velmora-run/chart.h"
#include "tools/velmora-run/convert.h"
#include "tools/velmora-run/frame_limits.h"
#include "tools/velmora-run/output_file.h"
#include "tools/velmora-run/png_io.h"
#include "tools/velmora-run/read_threads.h"
#include "tools/velmora-run/stats.h"
#include "tools/velmora-run/stats_plot.h"
#include "tools/velmora-run/views.h"
#include "tools/velmora-run/y4m.h"

namespace {

using namespace vrun;

constexpr int exit_ok = 0, exit_failure = 1, exit_usage = 2;
constexpr const char* default_comparison = "velmora-comparison.png";

const char* const usage_text =
    R"(Usage: velmora-run [options] INPUT [OUTPUT]
       velmora-run [options] [-o OUTPUT]        (built-in chart)

Runs the Velmora chroma filter over a YUV4MPEG2 stream or a PNG picture the
way the editor would, frame by frame, and writes the result in the same
format. INPUT and OUTPUT may be "-" for stdin and stdout, and so may the
output of -o (given once); OUTPUT defaults to stdout (never a terminal). With
no INPUT the built-in test chart is rendered and one comparison picture is
written (default velmora-comparison.png): the chart as it is, after box
averaging, after Lanczos at N, and the Lanczos result's difference view (see
--view, --gain), side by side.

Options:
  -n, --order N      filter order, 0 ... 8 (the track bar N): 0 is the mean of
                     each group, 1 ... 8 a Lanczos low-pass of order N [2]
  -m, --mode MODE    420 (one chroma value per 2 x 2 block, YV12) or 422 (one
                     per horizontal pixel pair, YUY2); set as a click on the
                     mode's check box [420]
  -t, --threads T    threads of the host's executor, 1 ... 1024 [hardware's]
      --siting S     where each group's chroma sits: center (JPEG, MPEG-1,
                     most still pictures), left (co-sited with the left column:
                     H.264, HEVC and AV1 4:2:0, broadcast 4:2:2, ProRes) or
                     topleft (also with the top row in 4:2:0: often BT.2020
                     masters) [center]
      --matrix M     601 or 709: RGB <-> YCbCr matrix for PNG and the chart
                     [601], and for the statistics of YUV4MPEG2 [709]
  -o, --output FILE  output file (instead of OUTPUT)
      --zoom Z       enlargement of the comparison panels, 1 ... 8 [2]
      --view V       what is written: result (the filtered picture),
                     difference (the change in chroma times the gain, on mid
                     grey: luma halfway between black and white, the chroma
                     vector scaled down as a whole where it would leave the
                     range, so its hue stays) or split (the original left of
                     the split, the result right of it, a line between in
                     runs of 4 rows, white first) [result]
      --gain G       gain of the difference view, 1 ... 64 [8]; also of the
                     comparison picture's difference panel
      --split P      the split in per cent of the width, 0 ... 100, decimals
                     allowed: the result starts at column
                     floor(round(10 P) * width / 1000) [50]
      --stats FILE   a CSV line per frame of how much the filter changed it:
                       frame,psnr_cb,psnr_cr,max_dcb,max_dcr,de_mean,de_p99
                     PSNR of Cb and Cr in the file's codes, peak 2^b - 1,
                     "inf" when equal; largest code differences; mean and
                     99th percentile of CIEDE2000 per pixel (Little CMS; PNG
                     in its ICC profile or sRGB, YUV4MPEG2 by the matrix,
                     BT.709 primaries, D65, a 2.4 power); "-" for stdout.
                     Then one line on stderr: the worst frame by the 99th
                     percentile
      --stats-plot FILE
                     the CIEDE2000 figures per frame as a line plot (PNG)
      --fields       filter each field of every frame as a picture of its own
      --progressive  filter every frame as one picture; the default follows
                     the stream: fields for interlaced YUV4MPEG2 (It, Ib, and
                     Im frames tagged as interlaced), frames otherwise
      --max-pixels P
                     largest frame taken, in pixels, up to 268435456 [67108864]
  -q, --quiet        no progress on stderr
      --progress     progress on stderr even when it is not a terminal: frames
                     of the total for YUV4MPEG2 from a regular file, frames and
                     the rate otherwise
      --no-sync      put a named output in place without waiting for it to
                     reach the disk: for scratch output. The wait is most of a
                     large run (about 1.5 s of 3 s for 200 frames of 1080p
                     4:4:4, 1.2 GB); without it a crash soon after the run may
                     leave the output empty or cut off
  -h, --help         this text
      --version      version

Formats:
  YUV4MPEG2 4:4:4 at 8, 9, 10, 12, 14 or 16 bits (C444, C444p10, ...), and
  8-bit 4:4:4 with alpha (C444alpha, alpha passed through). Subsampled input
  is refused: convert with ffmpeg -pix_fmt yuv444p (or yuv444p10le, ...).
  PNG: 8- and 16-bit grey, grey + alpha, RGB, RGBA (alpha passed through);
  palette and 1/2/4-bit grey pictures are read as 8-bit.

Host samples (luma 0 ... 4096 black ... white, chroma -2048 ... 2048):
  YCbCr, b bits, b <= 12: y = (Y - 16*2^(b-8)) * 2^(12-b), c = (C - 2^(b-1)) * 2^(12-b)
                 b > 12:  y = Y - 2^(b-1),                c = C - 2^(b-1)
  exactly invertible, so luma passes through bit for bit; filtered chroma is
  rounded back and clamped to the code range.
  RGB, full range: y = 4096*Y', cb = 4096*(B'-Y')/(2(1-Kb)), cr = 4096*(R'-Y')/(2(1-Kr))
  with Kr, Kb of BT.601 (0.299, 0.114) or BT.709 (0.2126, 0.0722).
  16-bit RGB spans the whole sample range, as 16-bit grey does:
    y = 65535*Y' - 32768, cb = 65535*(B'-Y')/(2(1-Kb)), cr = 65535*(R'-Y')/(2(1-Kr))
  so grey (R = G = B) passes exactly and a colour within 2 codes.
  Grey: 8-bit y = round(G*4096/255), 16-bit y = G - 32768 (exact).

Interlaced YUV4MPEG2: the two fields of an interlaced frame (rows 0, 2, 4 ...
and 1, 3, 5 ...) are filtered each on its own, as ffmpeg subsamples
interlaced 4:2:0, so chroma never mixes the fields; see --fields and
--progressive.

Limits: at most 16384 pixels a side and 67108864 pixels a frame (see
--max-pixels).

Files:
  A named output is written to an unnamed temporary file in its directory (a
  short-named one where the file system has none) and takes its name only when
  it is complete and on disk: a failed or interrupted run (INT, TERM, HUP,
  QUIT, USR1, ALRM, XFSZ) leaves no file under any name, and an existing output
  as it was. An existing output keeps its owner, group and permissions (or
  the run fails); one the user may not write is refused, as cp does, and so
  is one in a directory the user may not write. One with other hard links is
  written over in place once the new content is complete, so every name
  shows it. Through a symbolic link the name it points to is written, created
  if need be; a link loop is refused. The input is never overwritten: naming
  one file twice, reading stdin from the output or appending stdout to the
  input is refused. A YUV4MPEG2 header with no frames is an empty clip.

Example:
  ffmpeg -i in.mkv -pix_fmt yuv444p -f yuv4mpegpipe - | velmora-run - - | ffmpeg -i - out.mkv

Exit status: 0 success, 1 bad input or failed output, 2 bad usage.
)";

enum class field_mode { follow_stream, frames, fields };

struct options {
    int n = 2;
    field_mode fields = field_mode::follow_stream;
    int64_t max_pixels = default_max_pixels;
    standin::chroma_mode mode = standin::chroma_mode::yuv420;
    int threads = 0;
    rgb_matrix matrix = rgb_matrix::bt601;
    chroma_siting siting = chroma_siting::center;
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

struct usage_error {
    std::string message;
};
// A runtime failure; where names the file it concerns ("" for none).
struct run_error {
    std::string message;
    std::string where;
};

bool parse_int(const char* s, long lo, long hi, long& v) {
    if (!*s) return false;
    char* end = nullptr;
    errno = 0;
    v = std::strtol(s, &end, 10);
    return errno == 0 && *end == '\0' && v >= lo && v <= hi;
}

std::string display_name(const std::string& path, const char* std_name) {
    return path == "-" ? std_name : path;
}

// A per-cent value with decimals: digits, at most one point, nothing else
// (no sign, exponent, "inf" or "nan").
bool parse_percent(const std::string& s, double& v) {
    int digits = 0, points = 0;
    for (char c : s) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.' && ++points == 1)
            continue;
        else
            return false;
    }
    if (digits == 0) return false;
    v = std::strtod(s.c_str(), nullptr);
    return std::isfinite(v);
}

// Whether two output names lead to one file, also one not there yet: the
// same name, the same existing file (links too), or the same name in the
// same directory reached another way.
bool same_output(const std::string& a, const std::string& b) {
    if (a == "-" || b == "-") return a == b || same_file(a == "-" ? b : a, "-");
    if (a == b || same_file(a, b)) return true;
    auto place = [](const std::string& path) -> std::string {
        const size_t slash = path.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
        char buf[PATH_MAX];
        if (!realpath(dir.c_str(), buf)) return "";
        return std::string(buf) + "/" + base;
    };
    const std::string pa = place(a), pb = place(b);
    return !pa.empty() && pa == pb;
}

options parse(int argc, char** argv) {
    options o;
    o.threads = static_cast<int>(std::thread::hardware_concurrency());
    if (o.threads < 1) o.threads = 1;
    std::vector<std::string> positional;
    bool only_positional = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (only_positional || a == "-" || a.empty() || a[0] != '-') {
            positional.push_back(a);
            continue;
        }
        if (a == "--") {
            only_positional = true;
            continue;
        }
        std::string value;
        bool has_value = false;
        if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
            value = a.substr(a.find('=') + 1);
            a = a.substr(0, a.find('='));
            has_value = true;
        } else if (a.size() > 2 && a[1] != '-' && std::strchr("nmto", a[1])) {
            value = a.substr(2);  // -n4, -m422
            a = a.substr(0, 2);
            has_value = true;
        }
        auto need = [&]() -> std::string {
            if (has_value) return value;
            if (i + 1 >= argc) throw usage_error{"option " + a + " needs a value"};
            return argv[++i];
        };
        long v;
        if (a == "-h" || a == "--help") {
            std::fputs(usage_text, stdout);
            std::exit(exit_ok);
        } else if (a == "--version") {
            std::printf("velmora-run %s\n", VELMORA_RUN_VERSION);
            std::exit(exit_ok);
        } else if (a == "-n" || a == "--order") {
            const std::string s = need();
            if (!parse_int(s.c_str(), -1000000000L, 1000000000L, v))
                throw usage_error{"N must be a whole number 0 ... 8, got '" + s + "'"};
            if (v < 0 || v > 8)
                throw usage_error{"N must be 0 ... 8 (0: box mean, 1 ... 8: Lanczos order), got " +
                                  s};
            o.n = static_cast<int>(v);
        } else if (a == "-m" || a == "--mode") {
            const std::string s = need();
            if (s == "420" || s == "4:2:0" || s == "yv12")
                o.mode = standin::chroma_mode::yuv420;
            else if (s == "422" || s == "4:2:2" || s == "yuy2")
                o.mode = standin::chroma_mode::yuv422;
            else
                throw usage_error{"mode must be 420 or 422, got '" + s + "'"};
        } else if (a == "-t" || a == "--threads") {
            const std::string s = need();
            if (!parse_int(s.c_str(), 1, 1024, v))
                throw usage_error{"threads must be 1 ... 1024, got '" + s + "'"};
            o.threads = static_cast<int>(v);
        } else if (a == "--siting") {
            const std::string s = need();
            if (s == "center" || s == "centre")
                o.siting = chroma_siting::center;
            else if (s == "left")
                o.siting = chroma_siting::left;
            else if (s == "topleft" || s == "top-left")
                o.siting = chroma_siting::top_left;
            else
                throw usage_error{"siting must be center, left or topleft, got '" + s + "'"};
        } else if (a == "--matrix") {
            const std::string s = need();
            if (s == "601" || s == "bt601")
                o.matrix = rgb_matrix::bt601;
            else if (s == "709" || s == "bt709")
                o.matrix = rgb_matrix::bt709;
            else
                throw usage_error{"matrix must be 601 or 709, got '" + s + "'"};
            o.matrix_given = true;
        } else if (a == "--view") {
            const std::string s = need();
            if (s == "result")
                o.view.kind = view_kind::result;
            else if (s == "difference")
                o.view.kind = view_kind::difference;
            else if (s == "split")
                o.view.kind = view_kind::split;
            else
                throw usage_error{"view must be result, difference or split, got '" + s + "'"};
            o.view_given = true;
        } else if (a == "--gain") {
            const std::string s = need();
            if (!parse_int(s.c_str(), 1, 64, v))
                throw usage_error{"gain must be a whole number 1 ... 64, got '" + s + "'"};
            o.view.gain = static_cast<int>(v);
        } else if (a == "--split") {
            const std::string s = need();
            double p = 0;
            if (!parse_percent(s, p) || p > 100)
                throw usage_error{"split must be 0 ... 100 (per cent of the width), got '" + s +
                                  "'"};
            o.view.split_tenths = velmora_map::split_tenths(p);
        } else if (a == "--stats" || a == "--stats-plot") {
            std::string& name = a == "--stats" ? o.stats : o.stats_plot;
            if (!name.empty()) throw usage_error{a + " given twice"};
            name = need();
            if (name.empty()) throw usage_error{a + " needs a file name"};
        } else if (a == "--zoom") {
            const std::string s = need();
            if (!parse_int(s.c_str(), 1, 8, v))
                throw usage_error{"zoom must be 1 ... 8, got '" + s + "'"};
            o.zoom = static_cast<int>(v);
        } else if (a == "--max-pixels") {
            const std::string s = need();
            if (!parse_int(s.c_str(), 1, max_side_squared, v))
                throw usage_error{"max-pixels must be 1 ... " + std::to_string(max_side_squared) +
                                  ", got '" + s + "'"};
            o.max_pixels = v;
        } else if (a == "--fields" || a == "--progressive") {
            const field_mode f = a == "--fields" ? field_mode::fields : field_mode::frames;
            if (o.fields != field_mode::follow_stream && o.fields != f)
                throw usage_error{"--fields and --progressive exclude each other"};
            if (has_value) throw usage_error{"option " + a + " takes no value"};
            o.fields = f;
        } else if (a == "-o" || a == "--output") {
            if (o.has_output) throw usage_error{"output given twice"};
            o.output = need();
            o.has_output = true;
        } else if (a == "-q" || a == "--quiet") {
            o.quiet = 1;
        } else if (a == "--progress") {
            o.quiet = -1;
        } else if (a == "--no-sync") {
            o.sync = false;
        } else {
            throw usage_error{"unknown option " + a};
        }
        if (has_value && (a == "-q" || a == "--quiet" || a == "--progress" || a == "--no-sync"))
            throw usage_error{"option " + a + " takes no value"};
    }
    if (positional.size() > 2) throw usage_error{"too many arguments"};
    if (!positional.empty()) {
        o.input = positional[0];
        o.has_input = true;
    }
    if (positional.size() == 2) {
        if (o.has_output) throw usage_error{"output given twice"};
        o.output = positional[1];
        o.has_output = true;
    }
    if (!o.has_output) o.output = o.has_input ? "-" : default_comparison;
    // Before anything is read or written: also stdin read from the output
    // file, and stdout appended to the input file.
    if (o.has_input && same_file(o.input, o.output)) {
        const std::string in = display_name(o.input, "stdin");
        const std::string out = display_name(o.output, "stdout");
        throw usage_error{"output " + out + " is the input" + (in == out ? "" : " " + in) +
                          ": the input is never overwritten"};
    }
    if (!o.has_input && o.view_given)
        throw usage_error{"--view needs an input: the comparison picture has its own panels"};
    if (!o.has_input && (!o.stats.empty() || !o.stats_plot.empty()))
        throw usage_error{std::string(o.stats.empty() ? "--stats-plot" : "--stats") +
                          " needs an input: there is nothing to measure in the built-in chart"};
    // The statistics never overwrite the input, the output or each other.
    const struct {
        const std::string* name;
        const char* option;
    } extra[] = {{&o.stats, "--stats"}, {&o.stats_plot, "--stats-plot"}};
    for (const auto& e : extra) {
        const std::string& name = *e.name;
        if (name.empty()) continue;
        const std::string shown = display_name(name, "stdout");
        if (same_file(o.input, name))
            throw usage_error{std::string(e.option) + " " + shown + " is the input " +
                              display_name(o.input, "stdin") + ": the input is never overwritten"};
        if (same_output(name, o.output))
            throw usage_error{std::string(e.option) + " " + shown + " is also the output" +
                              (name == "-" ? ": give one of them a file" : "")};
    }
    if (!o.stats.empty() && !o.stats_plot.empty() && same_output(o.stats, o.stats_plot))
        throw usage_error{"--stats and --stats-plot name the same file " +
                          display_name(o.stats, "stdout")};
    if ((o.output == "-" || o.stats_plot == "-") && isatty(STDOUT_FILENO))
        throw usage_error{
            "refusing to write pictures to a terminal: give an output file or redirect stdout"};
    return o;
}

bool ends_with(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i]) return false;
    return true;
}

// Frames done, of how many when known, and the rate; at most a few updates
// a second, on one line of stderr.
class progress {
public:
    progress(bool on, long total) : on_(on), total_(total), start_(clock::now()), last_(start_) {}
    void frame(long done) {
        if (!on_) return;
        const auto now = clock::now();
        if (now - last_ < std::chrono::milliseconds(250)) return;
        last_ = now;
        show(done, now);
    }
    void finish(long done) {
        if (!on_) return;
        show(done, clock::now());
        std::fputc('\n', stderr);
    }

private:
    using clock = std::chrono::steady_clock;
    void show(long done, clock::time_point now) {
        const double s = std::chrono::duration<double>(now - start_).count();
        const double fps = s > 0 ? static_cast<double>(done) / s : 0;
        if (total_ > 0 && done <= total_)
            std::fprintf(stderr, "\rvelmora-run: frame %ld/%ld  %.1f fps ", done, total_, fps);
        else
            std::fprintf(stderr, "\rvelmora-run: frame %ld  %.1f fps ", done, fps);
        std::fflush(stderr);
    }
    bool on_;
    long total_;
    clock::time_point start_, last_;
};

// A frame's thread costs a hand-off of a few microseconds; below about this
// many pixels a thread's share is done sooner than that (measured: 320 x 240
// gains nothing from a second thread, 640 x 480 halves its time on four).
constexpr int64_t pixels_per_worker = 65536;
// Each pass is cut into this many pieces per thread, which threads done with
// their own take over: on a machine busy with other work, a thread pushed
// off its core then holds up one piece of a pass rather than the pass.
constexpr int pieces_per_worker = 4;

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
    host->select_mode(o.mode);
    if (host->mode() != o.mode) throw run_error{"the filter did not take the mode setting", ""};
    return host;
}

// An interlaced frame as two pictures of half the height, one per field
// (every other row: a stride of two rows); returns the buffer that then
// holds the whole frame.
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

// Errors of the output name the output, all others the input.
[[noreturn]] void output_failed(const options& o, const std::string& e) {
    throw run_error{e, display_name(o.output, "stdout")};
}

void open_output(const options& o, output_file& out) {
    const std::string e = out.open(o.output, o.sync);
    if (!e.empty()) output_failed(o, e);
}

void commit(const options& o, output_file& out) {
    const std::string e = out.commit();
    if (!e.empty()) output_failed(o, e);
}

[[noreturn]] void write_failed(const options& o, output_file& out) {
    output_failed(o, out.error().empty() ? "write failed" : out.error());
}

[[noreturn]] void input_failed(const options& o, const std::string& e) {
    throw run_error{e, display_name(o.input, "stdin")};
}

// The chart's difference view of a filtered panel, as shown (in 8-bit RGB,
// which the chart's host frames come back from exactly).
std::vector<PIXEL_YC> difference_panel(const std::vector<PIXEL_YC>& source,
                                       const std::vector<PIXEL_YC>& filtered, const options& o) {
    png_picture before, after;
    before.width = chart_width;
    before.height = chart_height;
    before.samples.resize(source.size() * 3);
    after = before;
    host_to_png(source.data(), chart_width, o.matrix, before);
    host_to_png(filtered.data(), chart_width, o.matrix, after);
    make_view(view_settings{view_kind::difference, o.view.gain, 500}, before, after, o.matrix);
    std::vector<PIXEL_YC> shown(source.size());
    png_to_host(after, o.matrix, shown.data(), chart_width);
    return shown;
}

// The statistics' files, opened with the output and put in place after it,
// and the figures so far.
class statistics {
public:
    explicit statistics(const options& o) : o_(o) {}
    bool on() const { return !o_.stats.empty() || !o_.stats_plot.empty(); }
    void open() {
        if (!o_.stats.empty()) {
            open_one(csv_, o_.stats);
            put(stats_csv_header());
        }
        if (!o_.stats_plot.empty()) open_one(plot_, o_.stats_plot);
    }
    void add(const frame_figures& f) {
        if (!o_.stats.empty()) put(stats_csv_line(static_cast<long>(frames_.size()), f));
        frames_.push_back(f);
    }
    // After the output is in place.
    void commit() {
        if (!o_.stats.empty()) commit_one(csv_, o_.stats);
        if (!o_.stats_plot.empty()) {
            const std::string e = write_png(plot_, plot_stats(frames_));
            if (!e.empty()) fail(o_.stats_plot, e);
            commit_one(plot_, o_.stats_plot);
        }
        if (!frames_.empty()) {
            const size_t w = worst_frame(frames_);
            std::fprintf(stderr, "velmora-run: %s\n", worst_frame_line(w, frames_[w]).c_str());
        }
    }

private:
    [[noreturn]] static void fail(const std::string& name, const std::string& e) {
        throw run_error{e, display_name(name, "stdout")};
    }
    void open_one(output_file& f, const std::string& name) {
        const std::string e = f.open(name, o_.sync);
        if (!e.empty()) fail(name, e);
    }
    void commit_one(output_file& f, const std::string& name) {
        const std::string e = f.commit();
        if (!e.empty()) fail(name, e);
    }
    void put(const std::string& line) {
        if (!csv_.write(line.data(), line.size()))
            fail(o_.stats, csv_.error().empty() ? "write failed" : csv_.error());
    }
    const options& o_;
    output_file csv_, plot_;
    std::vector<frame_figures> frames_;
};

// A meter, or the reason Little CMS could not set one up as a run error.
template <typename Make>
std::unique_ptr<stats_meter> make_meter(Make make) {
    try {
        return make();
    } catch (const std::runtime_error& e) {
        throw run_error{std::string("statistics: ") + e.what(), ""};
    }
}

// The host's threads for the statistics' row slices.
parallel_run on_threads(standin::filter_host& host) {
    standin::thread_pool* pool = host.pool();
    if (!pool) return {};
    return parallel_run{pool->size(), [pool](const std::function<void(int, int)>& job) {
                            pool->run(
                                [](int t, int n, void* p, void*) {
                                    (*static_cast<const std::function<void(int, int)>*>(p))(t, n);
                                },
                                const_cast<std::function<void(int, int)>*>(&job), nullptr);
                        }};
}

int run_chart(const options& o) {
    if (o.output != "-" && ends_with(o.output, ".y4m"))
        throw usage_error{"the comparison picture is a PNG picture: name it .png"};
    std::vector<PIXEL_YC> source(static_cast<size_t>(chart_width) * chart_height);
    render_chart(source.data(), chart_width, o.matrix);
    auto host = make_host(o, chart_width, chart_height);
    std::vector<PIXEL_YC> temp(source.size());
    auto filtered = [&](int n) {
        std::vector<PIXEL_YC> edit = source;
        host->set_n(n);
        const PIXEL_YC* r =
            host->process(edit.data(), temp.data(), chart_width, chart_height, chart_width);
        return std::vector<PIXEL_YC>(r, r + source.size());
    };
    const std::vector<PIXEL_YC> box = filtered(0);
    const std::vector<PIXEL_YC> lanczos = filtered(o.n);
    const std::string mode = std::string(mode_name(o.mode)) + (o.siting == chroma_siting::left       ? " LEFT"
                                                  : o.siting == chroma_siting::top_left ? " TOP-LEFT"
                                                                                        : " CENTRED");
    const std::string lanczos_label =
        o.n == 0 ? "N=0 (BOX) " + mode : "LANCZOS N=" + std::to_string(o.n) + " " + mode;
    const std::vector<PIXEL_YC> difference = difference_panel(source, lanczos, o);
    const std::string difference_label = (o.n == 0 ? "N=0" : "LANCZOS") +
                                         std::string(" DIFFERENCE X") + std::to_string(o.view.gain);
    const png_picture pic = compose_comparison({{source.data(), chart_width, "SOURCE"},
                                                {box.data(), chart_width,
                                                 (o.siting == chroma_siting::center ? "BOX MEAN "
                                                                                    : "N=0 TRIANGLE ") +
                                                     mode},
                                                {lanczos.data(), chart_width, lanczos_label},
                                                {difference.data(), chart_width, difference_label}},
                                               o.zoom, o.matrix);
    output_file out;
    open_output(o, out);
    const std::string e = write_png(out, pic);
    if (!e.empty()) output_failed(o, e);
    commit(o, out);
    if (o.output != "-" && o.quiet <= 0)
        std::fprintf(stderr, "velmora-run: wrote %s\n", printable(o.output).c_str());
    return exit_ok;
}

// The number of frames in `size` bytes of YUV4MPEG2 with plain FRAME lines;
// 0 (not known) for a stream of unknown size, or where the sizes do not add
// up (lines with frame parameters, a cut-off file).
long frames_in(long long size, const y4m_header& h) {
    const long long body = size - static_cast<long long>(h.line.size()) - 1;
    const long long per = static_cast<long long>(h.frame_bytes()) + 6;
    return size >= 0 && body > 0 && body % per == 0 ? static_cast<long>(body / per) : 0;
}

// Converts a frame's rows on the executor's threads, in slices.
struct conversion {
    const y4m_header* h;
    uint8_t* data;
    PIXEL_YC* frame;
    const PIXEL_YC* result;
};

void VELMORA_CDECL to_host_worker(int t, int n, void* p, void*) {
    auto* c = static_cast<conversion*>(p);
    const int rows = c->h->height;
    y4m_to_host(*c->h, c->data, c->frame, c->h->width, static_cast<int>(int64_t{t} * rows / n),
                static_cast<int>(int64_t{t + 1} * rows / n));
}

void VELMORA_CDECL from_host_worker(int t, int n, void* p, void*) {
    auto* c = static_cast<conversion*>(p);
    const int rows = c->h->height;
    host_to_y4m(*c->h, c->result, c->h->width, c->data, static_cast<int>(int64_t{t} * rows / n),
                static_cast<int>(int64_t{t + 1} * rows / n));
}

void run_on(standin::filter_host& host, MULTI_THREAD_FUNC fn, conversion& c) {
    const int workers = host.workers_for(c.h->width, c.h->height);
    if (standin::thread_pool* pool = host.pool())
        pool->run(fn, &c, nullptr, workers, workers * pieces_per_worker);
    else
        fn(0, 1, &c, nullptr);
}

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
    progress bar(o.quiet < 0 || (o.quiet == 0 && isatty(STDERR_FILENO)), frames_in(size, h));
    long done = 0;
    const spread_read spread = read_on_threads(*host, h.width, h.height, pieces_per_worker);
    for (;;) {
        const y4m_read r = read_y4m_frame(in, h, data, params, e, &spread);
        if (r == y4m_read::end) break;
        if (r == y4m_read::error) {
            bar.finish(done);
            input_failed(o, "frame " + std::to_string(done + 1) + ": " + e);
        }
        if (edit.empty()) {
            edit.resize(pixels);
            temp.resize(pixels);
        }
        if (keep_original) original = data;
        conversion c{&h, data.data(), edit.data(), nullptr};
        run_on(*host, to_host_worker, c);
        c.result = by_fields(o, h, params)
                       ? process_fields(*host, edit.data(), temp.data(), h.width, h.height)
                       : host->process(edit.data(), temp.data(), h.width, h.height, h.width);
        run_on(*host, from_host_worker, c);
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
    commit(o, out);
    stats.commit();
    return exit_ok;
}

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
        stats.add(meter->measure(original, pic, on_threads(*host)));
    }
    make_view(o.view, original, pic, o.matrix);
    e = write_png(out, pic);
    if (!e.empty()) output_failed(o, e);
    commit(o, out);
    stats.commit();
    return exit_ok;
}

// The bytes a regular file holds from where the stream stands (stdin may be
// a file opened at an offset), or -1 for a pipe, a device or a terminal.
long long bytes_left(FILE* f) {
    struct stat st {};
    const int fd = fileno(f);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    const off_t at = lseek(fd, 0, SEEK_CUR);
    return at < 0 ? -1 : static_cast<long long>(st.st_size) - at;
}

int run_input(const options& o) {
    FILE* f = stdin;
    if (o.input == "-" && standard_stream_was_closed(STDIN_FILENO))
        input_failed(o, "cannot read: " + std::string(std::strerror(EBADF)));
    if (o.input != "-") {
        struct stat st {};
        if (stat(o.input.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            input_failed(o, "cannot read: is a directory");
        f = std::fopen(o.input.c_str(), "rb");
        if (!f) input_failed(o, std::string("cannot open: ") + std::strerror(errno));
    }
    std::unique_ptr<FILE, int (*)(FILE*)> closer(f == stdin ? nullptr : f, std::fclose);
    const long long size = bytes_left(f);
    file_source in(f);
    uint8_t head[9];
    const size_t n = in.read(head, sizeof head);
    if (!in.error().empty()) input_failed(o, "cannot read: " + in.error());
    if (n == 0) input_failed(o, "input is empty");
    in.unread(head, n);
    const bool png = is_png_signature(head, n);
    const bool y4m = n == 9 && std::memcmp(head, "YUV4MPEG2", 9) == 0;
    if (!png && !y4m) input_failed(o, "input is neither a YUV4MPEG2 stream nor a PNG picture");
    if (o.output != "-" && (png ? ends_with(o.output, ".y4m") : ends_with(o.output, ".png")))
        throw usage_error{std::string("the output keeps the input's format (") +
                          (png ? "PNG" : "YUV4MPEG2") + "): name it ." + (png ? "png" : "y4m")};
    return png ? run_png(o, in) : run_y4m(o, in, size);
}

}  // namespace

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
