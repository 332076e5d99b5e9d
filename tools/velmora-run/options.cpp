/*
 * Turns argv into one options value in two stages. The loop in parse takes the arguments one by
 * one, checks each value on its own through parse_int, parse_percent or a fixed list of words, and
 * stores it. What depends on several arguments waits until the loop is done: first input and
 * output are settled and the default output filled in, then the combinations are checked, then the
 * file names are compared through place_of and same_place. That order matters, since the later
 * checks read the final names. Failures travel as usage_error, which main prints before it returns
 * exit_usage.
 */
#include "tools/velmora-run/options.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "mapping/views.h"
#include "tools/velmora-run/output_file.h"

namespace vrun {

namespace {

// The output when neither an input nor an output is named. The help text spells this name out as
// well, so the two have to change together.
constexpr const char* default_comparison = "velmora-comparison.png";

// Printed as it stands with fputs, so a per cent sign would need no escape. The raw string ends at
// the first closing parenthesis followed by a double quote, so the text cannot hold that pair. The
// defaults in square brackets repeat those of struct options, and 268435456 and 67108864 are
// max_side_squared (16384 * 16384) and default_max_pixels (8192 * 8192) written out: a change
// there needs one here.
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
      --reconstruct R
                     how each pixel's chroma is made back from the group
                     values, in the result and so in its views and
                     statistics: bilinear for what most players, browsers
                     and GPU decoders show; lanczos3 for high-quality
                     players; replicate for the stored resolution, the
                     strictest view [replicate]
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
  A named output, statistics file or plot is written to an unnamed temporary
  file in its directory (a short-named one where the file system or /proc
  has none). When the run is complete, all of them are flushed and on disk
  first (see --no-sync); only then does each take its name, one after the
  other with the fatal signals held, so a failure until then (a full disk, a
  device that refuses the data) leaves every old file as it was and no new
  one. A failed or interrupted run (INT, TERM, HUP, QUIT, USR1, ALRM, XFSZ)
  leaves no temporary file under any name. Standard output, pipes and
  devices are written as the run goes and stand outside that group. An
  existing output keeps its owner, group and permissions (or the run fails);
  one the user may not write is refused, as cp does, and so is one in a
  directory the user may not write. One with other hard links is written
  over in place once the new content is complete, so every name shows it.
  Through a symbolic link the name it points to is written, created if need
  be; a link loop is refused. No two of the input, the output, the
  statistics and the plot may be one file: each name is followed through its
  links to its directory and final name (a bind mount or another path to
  the directory is the same place), also where no file is there yet, and an
  existing file, FIFO or what stdout writes to is compared as that file.
  Such a clash is refused before anything is opened for writing, as is
  naming stdout twice ("-", /dev/stdout, /proc/self/fd/1). Character
  devices such as /dev/null are never a clash. A YUV4MPEG2 header with no
  frames is an empty clip. Samples beyond the stream's depth (above 1023 at
  10 bits) are an error naming the frame, the plane and the value: they
  cannot pass through unchanged.

Example:
  ffmpeg -i in.mkv -pix_fmt yuv444p -f yuv4mpegpipe - | velmora-run - - | ffmpeg -i - out.mkv

Exit status: 0 success, 1 bad input or failed output, 2 bad usage.
)";

// Reads the whole of s as a decimal number within lo ... hi, both included. strtol skips leading
// white space and takes a sign, so " 4" and "+4" pass as 4. v may be overwritten even when the
// result is false, so callers use it only after true.
bool parse_int(const char* s, long lo, long hi, long& v) {
    // strtol turns an empty text into 0 with end at its terminating zero, which the test below
    // would take for a complete number; "--order=" would then mean 0.
    if (!*s) return false;
    char* end = nullptr;
    // strtol sets errno to ERANGE on overflow but does not clear it on success, so a value left by
    // an earlier call would refuse a good number.
    errno = 0;
    v = std::strtol(s, &end, 10);
    // end must have reached the end of the text: "4x" stops at the x, and "abc" leaves end at the
    // a.
    return errno == 0 && *end == '\0' && v >= lo && v <= hi;
}

// A per-cent value with decimals: digits, at most one point, nothing else
// (no sign, exponent, "inf" or "nan").
bool parse_percent(const std::string& s, double& v) {
    // Both are counted so that "50", "12.5", ".5" and "5." pass. A second point, as in "1.2.3",
    // makes points 2 and falls through to the refusal.
    int digits = 0, points = 0;
    for (char c : s) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.' && ++points == 1)
            continue;
        else
            return false;
    }
    // Refuses "" and ".", which get through the loop without a digit.
    if (digits == 0) return false;
    v = std::strtod(s.c_str(), nullptr);
    // A long enough run of digits overflows strtod to infinity, though each character was allowed.
    return std::isfinite(v);
}

// Before anything is opened: no two of the run's files meet, whichever
// way round they are named. The input (stdin read from the output, stdout
// appended to the input) is never overwritten; the statistics and the plot
// overwrite neither the output nor each other.
void check_files_apart(const options& o) {
    // One file of the run with what the messages and the comparison need. name points into the
    // caller's options and is not copied, so o has to outlive it.
    struct named {
        const std::string* name;
        const char* option;  // nullptr: the input or the output
        // Decides what "-" stands for: stdin where true, stdout where false.
        bool input;
    };
    const named input{&o.input, nullptr, true}, output{&o.output, nullptr, false};
    const named extra[] = {{&o.stats, "--stats", false}, {&o.stats_plot, "--stats-plot", false}};
    auto shown = [](const named& f) {
        return display_name(*f.name, f.input ? "stdin" : "stdout");
    };
    // Two outputs both named "-" clash without a look at the file. same_place would miss them when
    // stdout is a character device such as a terminal or /dev/null, as it counts no such device as
    // a clash. Stdin and stdout are left to same_place: with "- -" they clash only if both are
    // redirected to the same file, pipe or socket.
    auto meet = [](const named& a, const named& b) {
        if (*a.name == "-" && *b.name == "-" && !a.input && !b.input) return true;
        return same_place(place_of(*a.name, a.input), place_of(*b.name, b.input));
    };
    // With the built-in chart o.input is empty and names nothing, so there is nothing to compare.
    if (o.has_input && meet(input, output)) {
        const std::string in = shown(input), out = shown(output);
        // The second name appears only where the two differ: "output b.y4m is the input a.y4m" if
        // b.y4m links to a.y4m, but "output a.y4m is the input" if the same name was given twice.
        throw usage_error{"output " + out + " is the input" + (in == out ? "" : " " + in) +
                          ": the input is never overwritten"};
    }
    for (const named& e : extra) {
        // An empty name means the option was not given.
        if (e.name->empty()) continue;
        if (o.has_input && meet(input, e))
            throw usage_error{std::string(e.option) + " " + shown(e) + " is the input " +
                              shown(input) + ": the input is never overwritten"};
        // The hint to name a file is added only where stdout is one of the two.
        if (meet(e, output))
            throw usage_error{std::string(e.option) + " " + shown(e) + " is also the output" +
                              (*e.name == "-" || o.output == "-" ? ": give one of them a file"
                                                                 : "")};
    }
    // The tests for empty names are needed: two empty names would both resolve to the current
    // directory with an empty last part, and same_place would call them one file.
    if (!o.stats.empty() && !o.stats_plot.empty() && meet(extra[0], extra[1]))
        throw usage_error{"--stats and --stats-plot name the same file " + shown(extra[0])};
}

}  // namespace

// Later options overwrite earlier ones, except those refused when given twice: the output, the
// statistics and the plot. Options and positional arguments may be mixed in any order, as the
// positional ones are only interpreted after the loop.
options parse(int argc, char** argv) {
    options o;
    o.threads = static_cast<int>(std::thread::hardware_concurrency());
    // hardware_concurrency returns 0 where the number is not known; -t starts at 1 as well.
    if (o.threads < 1) o.threads = 1;
    std::vector<std::string> positional;
    bool only_positional = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // A lone "-" is stdin or stdout and not an option, and an empty argument has no first
        // character to test. After "--" everything is positional, so a name such as "-x.png" can
        // be given, and a second "--" is itself a name.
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
        // Cuts at the first "=", so "--stats=a=b.csv" gives the value "a=b.csv". From here on a is
        // the bare option name, which the comparisons and messages below rely on.
        if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
            value = a.substr(a.find('=') + 1);
            a = a.substr(0, a.find('='));
            has_value = true;
        } else if (a.size() > 2 && a[1] != '-' && std::strchr("nmto", a[1])) {
            // Only n, m, t and o take a value joined on. Other letters keep the argument whole, so
            // "-qn" ends as an unknown option and is not split into -q and -n.
            value = a.substr(2);  // -n4, -m422
            a = a.substr(0, 2);
            has_value = true;
        }
        // The option's value: the part joined on, if there is one, else the next argument, which
        // is consumed by moving i on. That argument is taken even if it starts with a dash, so "-o
        // -" means stdout. Calling it twice for one option would swallow an extra argument.
        auto need = [&]() -> std::string {
            if (has_value) return value;
            if (i + 1 >= argc) throw usage_error{"option " + a + " needs a value"};
            return argv[++i];
        };
        // Left unset here: each branch reads it only after parse_int has returned true, and throws
        // otherwise.
        long v;
        if (a == "-h" || a == "--help") {
            // Acts as soon as it is met, so a mistake before it has already thrown and one after
            // it is not looked at.
            std::fputs(usage_text, stdout);
            std::exit(exit_ok);
        } else if (a == "--version") {
            std::printf("velmora-run %s\n", VELMORA_RUN_VERSION);
            std::exit(exit_ok);
        } else if (a == "-n" || a == "--order") {
            const std::string s = need();
            // The wide range splits two mistakes into two messages: "abc" is told to be a whole
            // number, while "12" parses here and is then told the range with what each order
            // means.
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
        } else if (a == "--reconstruct") {
            const std::string s = need();
            if (s == "replicate")
                o.reconstruct = chroma_reconstruct::replicate;
            else if (s == "bilinear")
                o.reconstruct = chroma_reconstruct::bilinear;
            else if (s == "lanczos3")
                o.reconstruct = chroma_reconstruct::lanczos3;
            else
                throw usage_error{"reconstruct must be replicate, bilinear or lanczos3, got '" + s +
                                  "'"};
        } else if (a == "--matrix") {
            const std::string s = need();
            if (s == "601" || s == "bt601")
                o.matrix = rgb_matrix::bt601;
            else if (s == "709" || s == "bt709")
                o.matrix = rgb_matrix::bt709;
            else
                throw usage_error{"matrix must be 601 or 709, got '" + s + "'"};
            // Tells an explicit 601 from the default one, since the help text gives the statistics
            // of YUV4MPEG2 a different default, 709.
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
            // Set for "--view result" too, so that an explicit choice without an input is refused
            // below even where it equals the default.
            o.view_given = true;
        } else if (a == "--gain") {
            const std::string s = need();
            if (!parse_int(s.c_str(), 1, 64, v))
                throw usage_error{"gain must be a whole number 1 ... 64, got '" + s + "'"};
            o.view.gain = static_cast<int>(v);
        } else if (a == "--split") {
            const std::string s = need();
            double p = 0;
            // Only the upper end needs a test, as parse_percent lets no sign through.
            if (!parse_percent(s, p) || p > 100)
                throw usage_error{"split must be 0 ... 100 (per cent of the width), got '" + s +
                                  "'"};
            // The split is kept in tenths of a per cent: by the help text's formula 12.5 is 125
            // tenths, which is column 125 * 1920 / 1000 = 240 of a picture 1920 wide.
            o.view.split_tenths = velmora_map::split_tenths(p);
        } else if (a == "--stats" || a == "--stats-plot") {
            std::string& name = a == "--stats" ? o.stats : o.stats_plot;
            // A name that is already set shows the option was given before. That works because an
            // empty name is refused two lines on, so "" can only mean not given.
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
            // A higher limit would have no effect: check_dimensions refuses a side above max_side
            // first, so no accepted picture has more than max_side_squared pixels.
            if (!parse_int(s.c_str(), 1, max_side_squared, v))
                throw usage_error{"max-pixels must be 1 ... " + std::to_string(max_side_squared) +
                                  ", got '" + s + "'"};
            // Only stored here; main copies it into max_pixels(), which check_dimensions reads,
            // before a run starts.
            o.max_pixels = v;
        } else if (a == "--fields" || a == "--progressive") {
            const field_mode f = a == "--fields" ? field_mode::fields : field_mode::frames;
            // Repeating the same option is harmless; only the opposite one clashes. follow_stream
            // means that neither has been given yet.
            if (o.fields != field_mode::follow_stream && o.fields != f)
                throw usage_error{"--fields and --progressive exclude each other"};
            if (has_value) throw usage_error{"option " + a + " takes no value"};
            o.fields = f;
        } else if (a == "-o" || a == "--output") {
            if (o.has_output) throw usage_error{"output given twice"};
            o.output = need();
            o.has_output = true;
        } else if (a == "-q" || a == "--quiet") {
            // Shares its field with --progress, so the last of the two on the command line wins.
            o.quiet = 1;
        } else if (a == "--progress") {
            o.quiet = -1;
        } else if (a == "--no-sync") {
            o.sync = false;
        } else {
            throw usage_error{"unknown option " + a};
        }
        // These options do not call need, so a joined value such as "--quiet=1" would otherwise be
        // dropped without a word.
        if (has_value && (a == "-q" || a == "--quiet" || a == "--progress" || a == "--no-sync"))
            throw usage_error{"option " + a + " takes no value"};
    }
    // At most an input and an output. They are told apart by position alone: the first is the
    // input.
    if (positional.size() > 2) throw usage_error{"too many arguments"};
    if (!positional.empty()) {
        o.input = positional[0];
        o.has_input = true;
    }
    if (positional.size() == 2) {
        // With -o, a second positional name would be a second output; "-o out.png in.png" is fine,
        // as its one name is the input.
        if (o.has_output) throw usage_error{"output given twice"};
        o.output = positional[1];
        o.has_output = true;
    }
    // Has to come before the file and terminal checks, which read o.output whether it was named or
    // filled in here.
    if (!o.has_output) o.output = o.has_input ? "-" : default_comparison;
    if (!o.has_input && o.view_given)
        throw usage_error{"--view needs an input: the comparison picture has its own panels"};
    if (!o.has_input && (!o.stats.empty() || !o.stats_plot.empty()))
        throw usage_error{std::string(o.stats.empty() ? "--stats-plot" : "--stats") +
                          " needs an input: there is nothing to measure in the built-in chart"};
    // Looks at the files with stat and readlink but opens none, so a refusal leaves them
    // untouched.
    check_files_apart(o);
    // --stats is left out on purpose of this test: its CSV lines are text, which a terminal can
    // show, while the output and the plot are picture data.
    if ((o.output == "-" || o.stats_plot == "-") && isatty(STDOUT_FILENO))
        throw usage_error{
            "refusing to write pictures to a terminal: give an output file or redirect stdout"};
    return o;
}

// Only the exact text "-" is a standard stream; a file of that name can be given as "./-".
std::string display_name(const std::string& path, const char* std_name) {
    return path == "-" ? std_name : path;
}

// Only s is folded to lower case, so an upper-case letter in tail would never match: "PIC.PNG"
// ends with ".png" but not with ".PNG".
bool ends_with(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    // Without this, s.size() - n would wrap round for a short s and the loop would read outside
    // the string.
    if (s.size() < n) return false;
    // The cast is needed because tolower is undefined for negative values other than EOF, which
    // bytes above 127 give where char is signed.
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i]) return false;
    return true;
}

}  // namespace vrun
