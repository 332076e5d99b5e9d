/*
 * Reads a YUV4MPEG2 stream header and its frames from a byte source, checks them, and writes them
 * back out. The header has to be read first, because the y4m_header it fills gives the size of
 * every frame payload. The header line and each frame's parameters are kept as text, so the
 * writers repeat them unchanged. Header functions report failure as a message and success as an
 * empty string; the frame reader tells a frame, a clean end and an error apart and puts the
 * message in err.
 */
#include "tools/velmora-run/y4m.h"

#include <algorithm>
#include <cstring>

#include "tools/velmora-run/frame_limits.h"

namespace vrun {

namespace {

constexpr std::string_view magic = "YUV4MPEG2";

// A positive decimal integer, at most 9 digits; -1 otherwise.
long parse_count(std::string_view s) {
    // Nine digits at most, 999999999, fit even a 32-bit long, so the loop below cannot overflow.
    if (s.empty() || s.size() > 9) return -1;
    long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// The ffmpeg pixel format that carries the same depth at full chroma.
std::string pix_fmt_for_bits(int bits) {
    switch (bits) {
        case 8: return "yuv444p";
        case 9: return "yuv444p9le";
        case 10: return "yuv444p10le";
        case 12: return "yuv444p12le";
        case 14: return "yuv444p14le";
        // Also takes depths without a case of their own, such as 11, so the suggested format never
        // has fewer bits than the input.
        default: return "yuv444p16le";
    }
}

// Bit depth from a colour-space suffix such as "p10"; 8 without one.
int depth_of(std::string_view cs) {
    if (cs.rfind("mono", 0) == 0) {
        const long b = parse_count(cs.substr(4));
        return b >= 8 && b <= 16 ? static_cast<int>(b) : 8;
    }
    // The search starts after the three digits. "420p10" gives 10, while "420jpeg" finds the p of
    // "jpeg", fails to parse "eg" and falls back to 8.
    const size_t p = cs.find('p', 3);
    if (p == std::string_view::npos) return 8;
    const long b = parse_count(cs.substr(p + 1));
    return b >= 8 && b <= 16 ? static_cast<int>(b) : 8;
}

// Sets bits and alpha and returns an empty string for an accepted full-chroma format; otherwise
// returns a message with a conversion hint and leaves out alone. For "422p10" the hint names
// yuv444p10le and adds -strict -1.
std::string colour_space(std::string_view cs, y4m_header& out) {
    struct known {
        const char* name;
        int bits;
        bool alpha;
    };
    static const known full[] = {
        {"444", 8, false},     {"444p9", 9, false},   {"444p10", 10, false}, {"444p12", 12, false},
        {"444p14", 14, false}, {"444p16", 16, false}, {"444alpha", 8, true}};
    // The whole name must match, so "444p11" is not taken for "444" and ends in the unsupported
    // message.
    for (const known& k : full)
        if (cs == k.name) {
            out.bits = k.bits;
            out.alpha = k.alpha;
            return {};
        }
    const std::string name(cs);
    const int bits = depth_of(cs);
    // ffmpeg writes YUV4MPEG2 deeper than 8 bits only when told -strict -1.
    const std::string fix = "; convert it with ffmpeg -pix_fmt " + pix_fmt_for_bits(bits) +
                            (bits > 8 ? " -strict -1" : "");
    if (cs.rfind("420", 0) == 0 || cs.rfind("422", 0) == 0 || cs.rfind("411", 0) == 0 ||
        cs.rfind("440", 0) == 0)
        return "input is subsampled (C" + name +
               "): the filter needs full-resolution chroma (4:4:4)" + fix;
    if (cs.rfind("mono", 0) == 0)
        return "input is greyscale (C" + name + "): it has no chroma" + fix;
    return "unsupported colour space C" + name + fix;
}

// Reads up to and without the next newline. false: end or error first.
bool read_line(byte_source& in, size_t limit, std::string& line, bool& too_long, size_t& got) {
    line.clear();
    too_long = false;
    got = 0;
    char c;
    // Reading one byte at a time leaves the source right after the newline, where a frame's
    // samples begin.
    while (in.read(&c, 1) == 1) {
        ++got;
        if (c == '\n') return true;
        // Tested after the newline check, so a line of exactly limit bytes passes and one more
        // byte fails.
        if (line.size() == limit) {
            too_long = true;
            return false;
        }
        line.push_back(c);
    }
    return false;
}

}  // namespace

std::string parse_y4m_header(std::string_view line, y4m_header& out) {
    out = y4m_header{};
    // The magic must end the line or be followed by a space; "YUV4MPEG25" is rejected.
    if (line.substr(0, magic.size()) != magic ||
        (line.size() > magic.size() && line[magic.size()] != ' '))
        return "not a YUV4MPEG2 stream (bad header)";
    long w = -1, h = -1;
    std::string_view cs = "420jpeg";  // the format's default
    size_t pos = magic.size();
    while (pos < line.size()) {
        if (line[pos] == ' ') {
            ++pos;
            continue;
        }
        size_t end = line.find(' ', pos);
        if (end == std::string_view::npos) end = line.size();
        const std::string_view tok = line.substr(pos, end - pos);
        pos = end;
        // tok holds at least one character, since spaces were skipped above, so tok[0] and
        // substr(1) are valid. If a field is repeated, the last one counts.
        const std::string_view value = tok.substr(1);
        switch (tok[0]) {
            case 'W':
                w = parse_count(value);
                if (w < 0) return "bad YUV4MPEG2 header: width '" + std::string(value) + "'";
                break;
            case 'H':
                h = parse_count(value);
                if (h < 0) return "bad YUV4MPEG2 header: height '" + std::string(value) + "'";
                break;
            case 'C': cs = value; break;
            // Anything but a single letter becomes '?', which y4m_frame_interlaced treats as not
            // interlaced.
            case 'I': out.interlace = value.size() == 1 ? value[0] : '?'; break;
            case 'F':
            case 'A':
            case 'X': break;  // passed through with the header line
            default: return "bad YUV4MPEG2 header: unknown field '" + std::string(tok) + "'";
        }
    }
    if (w < 0 || h < 0) return "bad YUV4MPEG2 header: no width or height";
    std::string e = check_dimensions(w, h);
    if (!e.empty()) return e;
    e = colour_space(cs, out);
    if (!e.empty()) return e;
    out.width = static_cast<int>(w);
    out.height = static_cast<int>(h);
    // The copy outlives the caller's buffer; y4m_full_range searches it and write_y4m_header emits
    // it.
    out.line = std::string(line);
    return {};
}

bool y4m_full_range(const y4m_header& h) {
    std::string_view line = h.line;
    while (!line.empty()) {
        // find returns npos for the last field, and min turns that into the end of the line.
        // Comparing whole fields keeps a longer one with the same beginning from matching.
        const size_t end = std::min(line.find(' '), line.size());
        if (line.substr(0, end) == "XCOLORRANGE=FULL") return true;
        line.remove_prefix(end < line.size() ? end + 1 : end);
    }
    return false;
}

bool y4m_frame_interlaced(const y4m_header& h, std::string_view params) {
    // 't' and 'b' settle it for the whole stream; only 'm' leaves the decision to each frame's
    // parameters.
    if (h.interlace == 't' || h.interlace == 'b') return true;
    if (h.interlace != 'm') return false;
    for (size_t pos = 0; pos < params.size();) {
        size_t end = params.find(' ', pos);
        if (end == std::string_view::npos) end = params.size();
        const std::string_view tok = params.substr(pos, end - pos);
        pos = end + 1;
        if (tok.size() == 4 && tok[0] == 'I')
            return tok[3] == 'i' || (tok[3] == '?' && tok[2] == 'i');
    }
    return false;
}

std::string read_y4m_header(byte_source& in, y4m_header& out) {
    std::string line;
    bool too_long;
    size_t got;
    if (!read_line(in, y4m_max_header, line, too_long, got)) {
        // The source's error is asked for first, because a failed read otherwise looks just like
        // the end of the input.
        const std::string e = in.error();
        if (!e.empty()) return "read failed: " + e;
        if (too_long)
            return "bad YUV4MPEG2 header: longer than " + std::to_string(y4m_max_header) + " bytes";
        if (got == 0) return "input is empty";
        if (line.rfind(magic, 0) != 0) return "not a YUV4MPEG2 stream (bad header)";
        return "truncated YUV4MPEG2 header";
    }
    return parse_y4m_header(line, out);
}

// Returns end only when the input stops before a frame header, and then leaves err untouched.
// After an error, params and data may already have been overwritten.
y4m_read read_y4m_frame(byte_source& in, const y4m_header& h, y4m_frame_data& data,
                        std::string& params, std::string& err, const spread_read* spread) {
    std::string line;
    bool too_long;
    size_t got;
    if (!read_line(in, y4m_max_frame_header, line, too_long, got)) {
        const std::string e = in.error();
        if (!e.empty())
            err = "read failed: " + e;
        else if (got == 0)
            return y4m_read::end;
        else if (too_long)
            err =
                "bad frame header: longer than " + std::to_string(y4m_max_frame_header) + " bytes";
        else
            err = "truncated frame header";
        return y4m_read::error;
    }
    if (line.empty()) {
        // A line feed alone after the last frame ends the stream as well.
        char c;
        // If a byte does follow, the empty line falls through to the FRAME check below and is
        // reported as an error.
        if (in.read(&c, 1) == 0) {
            const std::string e = in.error();
            if (e.empty()) return y4m_read::end;
            err = "read failed: " + e;
            return y4m_read::error;
        }
    }
    if (line.rfind("FRAME", 0) != 0 || (line.size() > 5 && line[5] != ' ')) {
        err = "bad frame header (no FRAME marker)";
        return y4m_read::error;
    }
    // Keeps the leading space, so write_y4m_frame can put params straight after "FRAME".
    params = line.substr(5);
    const size_t want = h.frame_bytes();
    size_t n = 0;
    // True once a full frame of this size has been read into data, so later frames reuse the
    // buffer. Only this branch uses spread.
    if (data.capacity() >= want) {
        data.resize(want);
        n = spread ? in.read_spread(data.data(), want, *spread) : in.read(data.data(), want);
    } else {
        // The first frame grows the buffer as its bytes arrive, so a stream
        // that only claims a huge frame costs what it holds, not what its
        // header says.
        while (n < want) {
            // Doubles from 1 MiB and stops at want: a 5 MiB frame is read up to 1, 2, 4 and then 5
            // MiB.
            const size_t next = std::min(want, std::max<size_t>(2 * n, size_t{1} << 20));
            data.resize(next);
            n += in.read(data.data() + n, next - n);
            // A short read counts as the end of the input or a failure; the check after the loop
            // tells which.
            if (n < next) break;
        }
    }
    if (n != want) {
        const std::string e = in.error();
        err = !e.empty() ? "read failed: " + e
                         : "truncated frame: " + std::to_string(n) + " of " + std::to_string(want) +
                               " bytes";
        return y4m_read::error;
    }
    return y4m_read::frame;
}

bool write_y4m_header(byte_sink& out, const y4m_header& h) {
    // The stored line has no newline, so it is added here. The && chain stops at the first write
    // that fails.
    return out.write(h.line.data(), h.line.size()) && out.write("\n", 1);
}

// Writes data at its current size without checking it against the header, so the caller must pass
// a complete frame.
bool write_y4m_frame(byte_sink& out, const std::string& params, const y4m_frame_data& data) {
    return out.write("FRAME", 5) && out.write(params.data(), params.size()) && out.write("\n", 1) &&
           out.write(data.data(), data.size());
}

}  // namespace vrun
