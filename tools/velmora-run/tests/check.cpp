// Checks the end-to-end tests make on what came back through ffmpeg.
//   check luma A.y4m B.y4m         every luma sample identical, same header size
//   check groups B.y4m 420|422     chroma constant over every 2 x 2 block / pixel pair
//   check same-chroma A.y4m B.y4m  chroma identical (flat colour stays as it was)
//   check png-shape A.png B.png    same size, bit depth and channels
//   check reference A.y4m B.y4m MODE N [fields] [center|left|topleft]
//                                  B is what the reference model of the filter
//                                  makes of A, every sample of every frame;
//                                  with "fields", of each field of A on its own;
//                                  at the siting given (centred by default)
//   check make-fields OUT.y4m I [H]
//                                  writes a 12 x H (8) clip whose even rows are one
//                                  colour and odd rows another (two flat fields),
//                                  two frames, with header field I (t, b, p, m;
//                                  m tags frame 1 interlaced, frame 2 not)
//   check make-ramp OUT.png        a 16-bit RGB grey ramp of 6,767 levels, 6767 x 2
//   check chroma-kept A.y4m B.y4m  per frame, "kept" if its chroma is as in A,
//                                  else "mixed", on one line
// Exit 0 when the check holds; else 1 with the first difference on stderr.
#include <cstddef>  // before reference.h, which uses ptrdiff_t
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/reference.h"
#include "tools/velmora-run/convert.h"
#include "tools/velmora-run/png_io.h"
#include "tools/velmora-run/y4m.h"

using namespace vrun;

namespace {

struct clip {
    y4m_header h;
    std::vector<std::vector<uint8_t>> frames;
};

bool load(const char* path, clip& c) {
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::fprintf(stderr, "check: cannot open %s\n", path);
        return false;
    }
    file_source in(f);
    std::string e = read_y4m_header(in, c.h);
    y4m_frame_data data;
    std::string params;
    while (e.empty()) {
        const y4m_read r = read_y4m_frame(in, c.h, data, params, e);
        if (r != y4m_read::frame) break;
        c.frames.emplace_back(data.begin(), data.end());
    }
    std::fclose(f);
    if (!e.empty()) std::fprintf(stderr, "check: %s: %s\n", path, e.c_str());
    return e.empty();
}

int sample(const clip& c, const std::vector<uint8_t>& f, int plane, int x, int y) {
    const size_t i = static_cast<size_t>(y) * c.h.width + x;
    const uint8_t* p = f.data() + plane * c.h.plane_bytes();
    return c.h.bits > 8 ? p[2 * i] | p[2 * i + 1] << 8 : p[i];
}

bool same_shape(const clip& a, const clip& b) {
    if (a.h.width != b.h.width || a.h.height != b.h.height || a.h.bits != b.h.bits ||
        a.frames.size() != b.frames.size() || a.frames.empty()) {
        std::fprintf(stderr, "check: %dx%d %d-bit %zu frames vs %dx%d %d-bit %zu frames\n",
                     a.h.width, a.h.height, a.h.bits, a.frames.size(), b.h.width, b.h.height,
                     b.h.bits, b.frames.size());
        return false;
    }
    return true;
}

int compare_planes(const clip& a, const clip& b, int first, int last) {
    if (!same_shape(a, b)) return 1;
    for (size_t f = 0; f < a.frames.size(); ++f)
        for (int p = first; p <= last; ++p)
            for (int y = 0; y < a.h.height; ++y)
                for (int x = 0; x < a.h.width; ++x) {
                    const int va = sample(a, a.frames[f], p, x, y),
                              vb = sample(b, b.frames[f], p, x, y);
                    if (va != vb) {
                        std::fprintf(stderr, "check: frame %zu plane %d (%d, %d): %d vs %d\n",
                                     f + 1, p, x, y, va, vb);
                        return 1;
                    }
                }
    return 0;
}

int groups(const clip& c, bool is420) {
    if (c.frames.empty()) return 1;
    for (size_t f = 0; f < c.frames.size(); ++f)
        for (int p = 1; p <= 2; ++p)
            for (int y = 0; y < c.h.height; ++y)
                for (int x = 0; x + 1 < c.h.width; x += 2) {
                    const int y0 = is420 && y % 2 ? y - 1 : y;  // top row of the pair
                    const int v = sample(c, c.frames[f], p, x, y0);
                    const bool in_pair = !is420 || y0 + 1 < c.h.height;
                    if (!in_pair) continue;
                    if (sample(c, c.frames[f], p, x, y) != v ||
                        sample(c, c.frames[f], p, x + 1, y) != v) {
                        std::fprintf(stderr,
                                     "check: frame %zu plane %d: group at (%d, %d) not constant\n",
                                     f + 1, p, x, y0);
                        return 1;
                    }
                }
    return 0;
}

int png_shape(const char* a, const char* b) {
    png_picture pa, pb;
    for (auto [path, pic] : {std::pair{a, &pa}, std::pair{b, &pb}}) {
        FILE* f = std::fopen(path, "rb");
        if (!f) return 1;
        file_source in(f);
        const std::string e = read_png(in, *pic);
        std::fclose(f);
        if (!e.empty()) {
            std::fprintf(stderr, "check: %s: %s\n", path, e.c_str());
            return 1;
        }
    }
    if (pa.width != pb.width || pa.height != pb.height || pa.bits != pb.bits ||
        pa.channels != pb.channels) {
        std::fprintf(stderr, "check: %dx%d %d-bit %d channels vs %dx%d %d-bit %d channels\n",
                     pa.width, pa.height, pa.bits, pa.channels, pb.width, pb.height, pb.bits,
                     pb.channels);
        return 1;
    }
    return 0;
}

int reference(const clip& a, const clip& b, bool is422, int n, bool fields, ref::siting where) {
    if (!same_shape(a, b)) return 1;
    const int w = a.h.width, h = a.h.height;
    std::vector<ref::pixel> frame(static_cast<size_t>(w) * h);
    for (size_t f = 0; f < a.frames.size(); ++f) {
        std::vector<uint8_t> want = a.frames[f];
        y4m_to_host(a.h, want.data(), reinterpret_cast<PIXEL_YC*>(frame.data()), w);
        if (!fields) {
            ref::filter_sited(frame, w, h, w, n, is422, where);
        } else {
            // Each field as a picture of its own, then woven back.
            for (int parity = 0; parity < 2 && parity < h; ++parity) {
                const int rows = (h - parity + 1) / 2;
                std::vector<ref::pixel> field(static_cast<size_t>(w) * rows);
                for (int r = 0; r < rows; ++r)
                    std::copy_n(&frame[static_cast<size_t>(2 * r + parity) * w], w,
                                &field[static_cast<size_t>(r) * w]);
                ref::filter_sited(field, w, rows, w, n, is422, where);
                for (int r = 0; r < rows; ++r)
                    std::copy_n(&field[static_cast<size_t>(r) * w], w,
                                &frame[static_cast<size_t>(2 * r + parity) * w]);
            }
        }
        host_to_y4m(a.h, reinterpret_cast<const PIXEL_YC*>(frame.data()), w, want.data());
        for (size_t i = 0; i < want.size(); ++i)
            if (want[i] != b.frames[f][i]) {
                std::fprintf(stderr, "check: frame %zu byte %zu: %d, the reference makes %d\n",
                             f + 1, i, b.frames[f][i], want[i]);
                return 1;
            }
    }
    return 0;
}

int make_fields(const char* path, char interlace, int h) {
    const int w = 12;
    FILE* f = std::fopen(path, "wb");
    if (!f) return 1;
    std::fprintf(f, "YUV4MPEG2 W%d H%d F25:1 I%c C444\n", w, h, interlace);
    for (int frame = 0; frame < 2; ++frame) {
        std::fprintf(f, "FRAME%s\n", interlace != 'm' ? "" : frame == 0 ? " Itii" : " I1pp");
        const uint8_t even[3] = {81, 90, 240}, odd[3] = {145, 54, 34};  // red and green
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) std::fputc(y % 2 ? odd[p] : even[p], f);
    }
    return std::fclose(f) == 0 ? 0 : 1;
}

int make_ramp(const char* path) {
    png_picture pic;
    pic.width = 6767;
    pic.height = 2;
    pic.bits = 16;
    pic.channels = 3;
    for (int r = 0; r < pic.height; ++r)
        for (int x = 0; x < pic.width; ++x)
            for (int c = 0; c < 3; ++c)
                pic.samples.push_back(static_cast<uint16_t>(x * 65535 / (pic.width - 1)));
    FILE* f = std::fopen(path, "wb");
    if (!f) return 1;
    struct : byte_sink {
        FILE* f;
        bool write(const void* src, size_t n) override { return std::fwrite(src, 1, n, f) == n; }
        std::string error() const override { return "write failed"; }
    } sink;
    sink.f = f;
    const std::string e = write_png(sink, pic);
    return std::fclose(f) == 0 && e.empty() ? 0 : 1;
}

int chroma_kept(const clip& a, const clip& b) {
    if (!same_shape(a, b)) return 1;
    const size_t plane = a.h.plane_bytes();
    for (size_t f = 0; f < a.frames.size(); ++f) {
        const bool kept = std::equal(a.frames[f].begin() + plane, a.frames[f].begin() + 3 * plane,
                                     b.frames[f].begin() + plane);
        std::printf("%s%s", f ? " " : "", kept ? "kept" : "mixed");
    }
    std::printf("\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "make-ramp") == 0) return make_ramp(argv[2]);
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "make-fields") == 0)
        return make_fields(argv[2], argv[3][0], argc == 5 ? std::atoi(argv[4]) : 8);
    if (argc >= 6 && argc <= 8 && std::strcmp(argv[1], "reference") == 0) {
        clip a, b;
        if (!load(argv[2], a) || !load(argv[3], b)) return 1;
        bool fields = false;
        ref::siting where = ref::center;
        for (int i = 6; i < argc; ++i) {
            const std::string t = argv[i];
            fields = fields || t == "fields";
            if (t == "left") where = ref::left;
            if (t == "topleft") where = ref::top_left;
        }
        return reference(a, b, std::strcmp(argv[4], "422") == 0, std::atoi(argv[5]), fields,
                         where);
    }
    if (argc != 4) {
        std::fprintf(
            stderr,
            "usage: check luma|groups|same-chroma|png-shape A B, check reference A B MODE N\n");
        return 2;
    }
    const std::string what = argv[1];
    if (what == "png-shape") return png_shape(argv[2], argv[3]);
    clip a, b;
    if (what == "groups") {
        if (!load(argv[2], a)) return 1;
        return groups(a, std::strcmp(argv[3], "420") == 0);
    }
    if (!load(argv[2], a) || !load(argv[3], b)) return 1;
    if (what == "luma") return compare_planes(a, b, 0, 0);
    if (what == "same-chroma") return compare_planes(a, b, 1, 2);
    if (what == "chroma-kept") return chroma_kept(a, b);
    return 2;
}
