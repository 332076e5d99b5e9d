// velmora.auf2's GPU path on the Direct3D 11 stand-in editor: the same
// objects filtered with "演算" = GPU and = CPU must agree (every N, both
// samplings, every siting, both matrices, each object format, a table of
// sizes); the
// self-check must turn a variant with a wrong tap, a missing compiler or a
// failing service over to the CPU path, once; two threads at once; load and
// unload cycles.
#include <windows.h>
#include <psapi.h>

#include <atomic>
#include <mutex>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/windows64/d3d_standin.h"

namespace {

using namespace d3dhost;

std::string dll_path = "velmora.auf2";

host& the_host() {
    static host h;
    return h;
}

struct setting {
    int n;
    int sampling;  // 0: 4:2:0, 1: 4:2:2
    int matrix;    // 0: BT.709, 1: BT.601
    int view = 0;  // 0: result, 1: difference, 2: split
    double gain = 8, split = 50;
    int siting = 0;  // 0: centred, 1: left, 2: top-left
    int reconstruct = 0;  // 0: replicate, 1: bilinear, 2: lanczos3
};

const char* const siting_names[] = {"centred", "left", "top-left"};
const char* const reconstruct_names[] = {"replicate", "bilinear", "lanczos3"};

std::string setting_name(const setting& s) {
    return "N=" + std::to_string(s.n) + (s.sampling ? " 4:2:2" : " 4:2:0") +
           (s.matrix ? " BT.601" : " BT.709") +
           (s.view == 1   ? " difference x" + std::to_string(s.gain)
            : s.view == 2 ? " split at " + std::to_string(s.split) + "%"
                          : "") +
           (s.siting ? std::string(" ") + siting_names[s.siting] : "") +
           (s.reconstruct ? std::string(" ") + reconstruct_names[s.reconstruct] : "");
}

// The plug-in loaded and initialised as the host does it, its items set.
struct loaded {
    plugin p;
    explicit loaded(bool hook = false) {
        EXPECT_TRUE(p.load(dll_path.c_str())) << dll_path;
        if (hook) {
            EXPECT_TRUE(compiler_hook::install(p.dll));
        }
        if (p.initialize) p.initialize(2010500);
    }
    ~loaded() {
        if (p.uninitialize) p.uninitialize();
    }
    report run(image& obj, const setting& s, bool gpu, const modes& m = modes()) {
        EXPECT_TRUE(p.set_track(u"N", s.n));
        EXPECT_TRUE(p.set_select(u"サンプリング", s.sampling));
        EXPECT_TRUE(p.set_select(u"位置", s.siting));
        EXPECT_TRUE(p.set_select(u"再構成", s.reconstruct));
        EXPECT_TRUE(p.set_select(u"色変換", s.matrix));
        EXPECT_TRUE(p.set_select(u"表示", s.view));
        EXPECT_TRUE(p.set_track(u"強調", s.gain));
        EXPECT_TRUE(p.set_track(u"境界", s.split));
        EXPECT_TRUE(p.set_select(u"演算", gpu ? 0 : 1));
        return p.proc(the_host(), obj, m);
    }
};

void put_half(image& im, int x, int y, int c, uint16_t bits) {
    std::memcpy(im.at(x, y) + 2 * c, &bits, 2);
}

// A picture with what the filter finds hard: saturated colour edges,
// premultiplied colour under an alpha ramp, noise, and on half objects HDR
// values (far enough out to saturate the host's chroma), non-finite channels
// and alphas outside 0 … 1.
image picture(int w, int h, int format, uint32_t seed) {
    image im(w, h, format);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const bool half = format == fmt_float16;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double v[4];
            const double a = unit(rng) < 0.5 ? 1.0 : unit(rng);
            const int zone = (x / 5 + y / 7) % 4;
            for (int c = 0; c < 3; ++c) {
                if (zone == 0)
                    v[c] = ((x + c) % 3 == 0) ? 1.0 : 0.0;
                else if (zone == 3 && half)
                    v[c] = -0.5 + 4.5 * unit(rng);
                else
                    v[c] = unit(rng);
                v[c] *= a;
            }
            v[3] = a;
            if (half && unit(rng) < 0.01) v[static_cast<int>(unit(rng) * 3)] = 2000.0 * (unit(rng) - 0.3);
            im.set(x, y, v);
            if (half) {
                const double r = unit(rng);
                if (r < 0.004) put_half(im, x, y, static_cast<int>(unit(rng) * 3), 0x7e00);
                else if (r < 0.008) put_half(im, x, y, 0, 0x7c00);
                else if (r < 0.012) put_half(im, x, y, 3, 0x3e00);  // alpha 1.5
                else if (r < 0.016) put_half(im, x, y, 3, 0xb400);  // alpha −0.25
            }
        }
    return im;
}

uint16_t sample(const image& im, int x, int y, int c) {
    if (im.format == fmt_unorm8) return im.at(x, y)[c];
    uint16_t v;
    std::memcpy(&v, im.at(x, y) + 2 * c, 2);
    return v;
}

struct agreement {
    size_t samples = 0, equal = 0, outside = 0;
    std::string first;
};

// GPU against CPU, sample by sample: equal, or within one host unit of
// chroma (2/4096 of a value in each channel covers a unit of both) plus one
// step of the format; alpha equal.
void compare(const image& gpu, const image& cpu, agreement& a) {
    for (int y = 0; y < gpu.h; ++y)
        for (int x = 0; x < gpu.w; ++x)
            for (int c = 0; c < 4; ++c) {
                ++a.samples;
                const uint16_t g = sample(gpu, x, y, c), k = sample(cpu, x, y, c);
                bool ok = g == k;
                if (ok) ++a.equal;
                else if (c < 3 && gpu.format == fmt_float16) {
                    const double gv = half_value(g), kv = half_value(k);
                    ok = (std::isnan(gv) && std::isnan(kv)) ||
                         std::fabs(gv - kv) <=
                             2.0 / 4096 + std::fmax(std::fabs(gv), std::fabs(kv)) / 1024 + 0x1p-24;
                } else if (c < 3) {
                    // A host unit is 32 codes of 16 bits, under one of 8.
                    const int most = gpu.format == fmt_unorm8 ? 1 : 32 + 1;
                    ok = std::abs(int(g) - int(k)) <= most;
                } else if (gpu.format == fmt_float16) {
                    ok = std::isnan(half_value(g)) && std::isnan(half_value(k));
                }
                if (!ok && a.outside++ == 0)
                    a.first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") channel " +
                              std::to_string(c) + ": GPU " + std::to_string(g) + ", CPU " +
                              std::to_string(k);
            }
}

// Every N, sampling and matrix in the result view; in the difference and
// split views N = 0, 1, 3, 8 (a compile and a check for each variant under
// Wine are the test's time). The views' own numbers vary with N: the gain
// at both ends, the split at its ends and between. The co-sited sitings:
// every N and sampling in the result view, and in the others N = 0, 3, 8;
// the matrix, which the siting does not meet, alternating. 4:2:2 top-left
// is 4:2:2 left (one variant serves both).
std::vector<setting> every_setting() {
    std::vector<setting> s;
    const double gains[] = {1, 8, 64}, splits[] = {0, 37.5, 50, 100};
    for (int view = 0; view < 3; ++view)
        for (int n = 0; n <= 8; ++n)
            if (view == 0 || n == 0 || n == 1 || n == 3 || n == 8)
            for (int sampling = 0; sampling < 2; ++sampling)
                for (int matrix = 0; matrix < 2; ++matrix)
                    s.push_back({n, sampling, matrix, view, gains[n % 3], splits[(n + matrix) % 4]});
    for (int siting = 1; siting <= 2; ++siting)
        for (int view = 0; view < 3; ++view)
            for (int n = 0; n <= 8; ++n)
                if (view == 0 || n == 0 || n == 3 || n == 8)
                    for (int sampling = 0; sampling < 2; ++sampling) {
                        const int matrix = (n + sampling + view) % 2;
                        s.push_back({n, sampling, matrix, view, gains[(n + siting) % 3],
                                     splits[(n + siting) % 4], siting});
                    }
    // The way back: each reconstruction at every siting and sampling, the
    // means, a low and the highest order in the result view, and N = 3 in
    // the others.
    for (int reconstruct = 1; reconstruct <= 2; ++reconstruct)
        for (int siting = 0; siting < 3; ++siting)
            for (int sampling = 0; sampling < 2; ++sampling) {
                for (int n : {0, 2, 8})
                    s.push_back({n, sampling, (n + siting) % 2, 0, 8, 50, siting, reconstruct});
                const int view = 1 + (siting + sampling + reconstruct) % 2;
                s.push_back({3, sampling, sampling, view, gains[siting], splits[siting + 1], siting,
                             reconstruct});
            }
    return s;
}

// Whether the variant goes through an intermediate image, which needs a
// column pair: 4:2:0 Lanczos, co-sited 4:2:0, every reconstruction.
bool has_intermediate(const setting& s) {
    return s.reconstruct != 0 || (s.sampling == 0 && (s.n > 0 || s.siting != 0));
}

// Whether the GPU path can serve an object of w × h: an intermediate needs
// a column pair, the groups of a 4:2:0 reconstruction a row pair too.
bool gpu_serves(const setting& s, int w, int h) {
    if (has_intermediate(s) && w < 2) return false;
    return !(s.reconstruct != 0 && s.sampling == 0 && h < 2);
}

// One object through both paths; the GPU path must have drawn, the CPU path
// not, neither misused the host, both returned true.
void both_paths(loaded& l, const image& in, const setting& s, agreement& a, image* out = nullptr) {
    image gpu = in, cpu = in;
    const report rg = l.run(gpu, s, true);
    const report rc = l.run(cpu, s, false);
    ASSERT_TRUE(rg.result);
    ASSERT_TRUE(rc.result);
    EXPECT_GT(rg.draws, 0) << "the GPU path did not serve the call";
    EXPECT_EQ(rc.draws, 0);
    EXPECT_TRUE(rg.faults.empty()) << rg.faults[0];
    EXPECT_TRUE(rc.faults.empty()) << rc.faults[0];
    EXPECT_EQ(gpu.format, in.format);
    EXPECT_EQ(gpu.w, in.w);
    compare(gpu, cpu, a);
    if (out) *out = gpu;
}

TEST(GpuPath, AgreesWithTheCpuPathOnEveryVariant) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    loaded l;
    const int sizes[][2] = {{1, 1}, {2, 2}, {3, 5}, {7, 3}, {33, 17}, {2, 45}, {61, 2}, {1, 9}, {9, 1}};
    agreement total, by_siting[3], by_reconstruct[3];
    for (int format : object_formats)
        for (const setting& s : every_setting()) {
            SCOPED_TRACE(format_name(format) + " " + setting_name(s));
            agreement a;
            uint32_t seed = 1;
            int size_count = 0;
            for (const auto& wh : sizes) {
                if (s.view != 0 && ++size_count > 5) break;  // the views on the first five
                SCOPED_TRACE(std::to_string(wh[0]) + "x" + std::to_string(wh[1]));
                const image in = picture(wh[0], wh[1], format, seed++);
                if (!gpu_serves(s, wh[0], wh[1])) {
                    // No column (or row) pair for the intermediate: the CPU
                    // path serves the call.
                    image gpu = in, cpu = in;
                    ASSERT_TRUE(l.run(gpu, s, true).result);
                    ASSERT_TRUE(l.run(cpu, s, false).result);
                    EXPECT_EQ(gpu.texels, cpu.texels);
                    continue;
                }
                both_paths(l, in, s, a);
            }
            EXPECT_EQ(a.outside, 0u) << a.first;
            for (agreement* t : {&total, &by_siting[s.siting], &by_reconstruct[s.reconstruct]}) {
                t->samples += a.samples;
                t->equal += a.equal;
                t->outside += a.outside;
            }
        }
    for (int siting = 0; siting < 3; ++siting)
        std::printf("GPU = CPU exactly, %s: %zu of %zu samples (%.6f%%)\n", siting_names[siting],
                    by_siting[siting].equal, by_siting[siting].samples,
                    100.0 * static_cast<double>(by_siting[siting].equal) /
                        static_cast<double>(by_siting[siting].samples));
    for (int r = 0; r < 3; ++r)
        std::printf("GPU = CPU exactly, %s: %zu of %zu samples (%.6f%%)\n", reconstruct_names[r],
                    by_reconstruct[r].equal, by_reconstruct[r].samples,
                    100.0 * static_cast<double>(by_reconstruct[r].equal) /
                        static_cast<double>(by_reconstruct[r].samples));
    std::printf("GPU = CPU exactly: %zu of %zu samples (%.6f%%)\n", total.equal, total.samples,
                100.0 * static_cast<double>(total.equal) / static_cast<double>(total.samples));
}

TEST(GpuPath, AgreesOnAFullHdFrame) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    loaded l;
    const setting settings[] = {{0, 0, 0},          {2, 0, 0},           {8, 0, 1},
                                {0, 1, 1},          {3, 1, 0},           {8, 1, 0},
                                {2, 0, 0, 1, 8, 50}, {3, 1, 1, 2, 8, 37.5},
                                {3, 0, 0, 0, 8, 50, 1}, {2, 0, 1, 0, 8, 50, 2},
                                {8, 1, 0, 0, 8, 50, 1}, {0, 0, 0, 2, 8, 50, 2},
                                {2, 0, 0, 0, 8, 50, 1, 1}, {2, 0, 0, 0, 8, 50, 0, 2},
                                {3, 1, 1, 1, 8, 50, 1, 2}};
    for (int format : object_formats) {
        const image in = picture(1920, 1080, format, 1080);
        for (const setting& s : settings) {
            // 2 and 3: each view
            if (format != fmt_float16 && ((s.n != 2 && s.n != 3) || s.reconstruct)) continue;
            SCOPED_TRACE(format_name(format) + " " + setting_name(s));
            agreement a;
            both_paths(l, in, s, a);
            EXPECT_EQ(a.outside, 0u) << a.first;
            std::printf("%s %s 1920x1080: %zu of %zu samples equal\n", format_name(format).c_str(),
                        setting_name(s).c_str(), a.equal, a.samples);
        }
    }
}

// ---- the self-check -----------------------------------------------------

// Moves a tap (the first unless said) of the sources of one variant by
// `delta` (1/64 of a filter tap unless said).
std::string plant(const std::string& source, const std::string& tag,
                  const std::string& tap = "w0", long delta = 4096) {
    const size_t first_line = source.find('\n');
    if (source.substr(0, first_line).find(tag) == std::string::npos) return source;
    const std::string key = "int " + tap + " = ";
    const size_t at = source.find(key);
    if (at == std::string::npos) return source;
    const size_t end = source.find(';', at);
    const long w = std::stol(source.substr(at + key.size(), end - at - key.size()));
    return source.substr(0, at + key.size()) + std::to_string(w + delta) + source.substr(end);
}

// The lines the module writes to the debugger: OutputDebugString raises an
// exception a vectored handler sees first (the wide form, or the narrow one
// it is turned into).
std::mutex debug_lock;
std::vector<std::string> debug_lines;

LONG CALLBACK note_debug_line(EXCEPTION_POINTERS* e) {
    const EXCEPTION_RECORD& r = *e->ExceptionRecord;
    if ((r.ExceptionCode == 0x4001000A || r.ExceptionCode == 0x40010006) &&
        r.NumberParameters >= 2) {
        std::string line;
        if (r.ExceptionCode == 0x4001000A) {
            for (const wchar_t* p = reinterpret_cast<const wchar_t*>(r.ExceptionInformation[1]); *p; ++p)
                line += static_cast<char>(*p < 128 ? *p : '?');
        } else {
            line = reinterpret_cast<const char*>(r.ExceptionInformation[1]);
        }
        std::lock_guard<std::mutex> hold(debug_lock);
        if (line.rfind("Velmora:", 0) == 0) debug_lines.push_back(line);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

// The module's debugger lines since the last call, the wide and the narrow
// form of one line counted once.
std::vector<std::string> take_debug_lines() {
    std::lock_guard<std::mutex> hold(debug_lock);
    std::vector<std::string> lines;
    for (const std::string& l : debug_lines)
        if (lines.empty() || lines.back() != l) lines.push_back(l);
    debug_lines.clear();
    return lines;
}

TEST(SelfCheck, AWrongTapSendsThatVariantAloneToTheCpu) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    void* handler = AddVectoredExceptionHandler(1, note_debug_line);
    take_debug_lines();
    compiler_hook::reset();
    loaded l(true);
    // One variant with a wrong tap, one whose source does not compile.
    const std::string tag = "n=3 sampling=420 matrix=709 object=float16";
    const std::string broken = "n=5 sampling=422 matrix=709 object=float16";
    compiler_hook::set_source_rewrite([&](const std::string& s) {
        if (s.substr(0, s.find('\n')).find(broken) != std::string::npos) return std::string("}{");
        return plant(s, tag);
    });
    const image in = picture(64, 48, fmt_float16, 7);
    const setting wrong = {3, 0, 0}, unbuilt = {5, 1, 0}, right = {3, 1, 0}, other_matrix = {3, 0, 1};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("call " + std::to_string(round));
        for (const setting& refused : {wrong, unbuilt}) {
            image gpu = in, cpu = in;
            const int compiles = compiler_hook::counts().compiles;
            const report rg = l.run(gpu, refused, true);
            ASSERT_TRUE(rg.result);
            ASSERT_TRUE(l.run(cpu, refused, false).result);
            EXPECT_EQ(gpu.texels, cpu.texels) << "the refused variant's call is the CPU path's";
            // Compiled and checked once, on the first call; after it
            // nothing is drawn and nothing compiled for the variant. One
            // line tells the debugger.
            const bool first = round == 0;
            const bool checked = refused.n == wrong.n;
            EXPECT_EQ(rg.draws, first && checked ? 2 : 0);
            EXPECT_EQ(compiler_hook::counts().compiles - compiles, first ? (checked ? 2 : 1) : 0);
            const auto lines = take_debug_lines();
            ASSERT_EQ(lines.size(), first ? 1u : 0u);
            if (first) {
                EXPECT_NE(lines[0].find(checked ? tag : broken), std::string::npos) << lines[0];
                EXPECT_NE(lines[0].find(checked ? "differs" : "did not compile"), std::string::npos)
                    << lines[0];
            }
        }
        for (const setting& s : {right, other_matrix}) {
            agreement a;
            both_paths(l, in, s, a);
            EXPECT_EQ(a.outside, 0u) << a.first;
        }
        EXPECT_TRUE(take_debug_lines().empty()) << "trusted variants say nothing";
    }
    compiler_hook::reset();
    RemoveVectoredExceptionHandler(handler);
}

// Two calls of a variant with a planted fault: the first compiles its
// passes, draws them on the check picture, finds the difference and tells
// the debugger once, naming the variant; neither call's picture is other
// than the CPU path's, and the second neither compiles nor draws.
void refused_once(loaded& l, const image& in, const setting& s, const std::string& tag,
                  int passes) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("call " + std::to_string(round));
        image gpu = in, cpu = in;
        const int compiles = compiler_hook::counts().compiles;
        const report rg = l.run(gpu, s, true);
        ASSERT_TRUE(rg.result);
        ASSERT_TRUE(l.run(cpu, s, false).result);
        EXPECT_EQ(gpu.texels, cpu.texels) << "the refused variant's call is the CPU path's";
        const bool first = round == 0;
        EXPECT_EQ(rg.draws, first ? passes : 0);
        EXPECT_EQ(compiler_hook::counts().compiles - compiles, first ? passes : 0);
        const auto lines = take_debug_lines();
        ASSERT_EQ(lines.size(), first ? 1u : 0u);
        if (first) {
            EXPECT_NE(lines[0].find(tag), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find("differs"), std::string::npos) << lines[0];
        }
    }
}

// A wrong tap in one co-sited variant's passes (the centre, an outer tap,
// one of weight 0, the last): that variant goes to the CPU path, decided
// once on its first call, with one line naming it; the same filter centred
// or at the other siting still serves. 4:2:2 top-left is 4:2:2 left, so
// both meet the one refused variant.
TEST(SelfCheck, AWrongCoSitedTapSendsThatVariantAloneToTheCpu) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    struct planted {
        setting s;
        std::string tag, tap;
        int passes;
    };
    const planted cases[] = {
        {{3, 0, 0, 0, 8, 50, 1}, "n=3 sampling=420 matrix=709 object=float16 view=result siting=left",
         "w0", 2},
        {{0, 0, 0, 0, 8, 50, 2},
         "n=0 sampling=420 matrix=709 object=float16 view=result siting=top-left", "w1", 2},
        {{5, 1, 1, 0, 8, 50, 2}, "n=5 sampling=422 matrix=601 object=float16 view=result siting=left",
         "w2", 1},
        {{8, 0, 0, 2, 8, 37.5, 2},
         "n=8 sampling=420 matrix=709 object=float16 view=split siting=top-left", "w15", 2},
    };
    void* handler = AddVectoredExceptionHandler(1, note_debug_line);
    const image in = picture(64, 48, fmt_float16, 8);
    for (const planted& c : cases) {
        SCOPED_TRACE(c.tag + " " + c.tap);
        take_debug_lines();
        compiler_hook::reset();
        loaded l(true);
        compiler_hook::set_source_rewrite([&](const std::string& src) { return plant(src, c.tag, c.tap); });
        refused_once(l, in, c.s, c.tag, c.passes);
        for (int siting = 0; siting < 3; ++siting) {
            if (siting == c.s.siting) continue;
            setting other = c.s;
            other.siting = siting;
            SCOPED_TRACE(setting_name(other));
            if (other.sampling == 1 && siting != 0) {
                image gpu = in, cpu = in;
                const report rg = l.run(gpu, other, true);
                ASSERT_TRUE(rg.result);
                ASSERT_TRUE(l.run(cpu, other, false).result);
                EXPECT_EQ(rg.draws, 0) << "the same variant, refused already";
                EXPECT_EQ(gpu.texels, cpu.texels);
                continue;
            }
            agreement a;
            both_paths(l, in, other, a);
            EXPECT_EQ(a.outside, 0u) << a.first;
        }
        EXPECT_TRUE(take_debug_lines().empty()) << "trusted variants say nothing";
        compiler_hook::reset();
    }
    RemoveVectoredExceptionHandler(handler);
}

// A wrong weight in one reconstructing variant's way back, even and odd
// pixels, rows and columns: one quarter off bilinear, 8/2^14 Lanczos 3 (an
// error of 1/2^14 can stay within the one host unit the check allows).
// That variant goes to the CPU path,
// decided once, one line naming it; the same filter replicating or with
// the other reconstruction still serves.
TEST(SelfCheck, AWrongReconstructionWeightSendsThatVariantAloneToTheCpu) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    struct planted {
        setting s;
        std::string tag, tap;
        long delta;
        int passes;
    };
    const std::string head = "matrix=709 object=float16 view=result ";
    const planted cases[] = {
        {{2, 0, 0, 0, 8, 50, 0, 1}, "n=2 sampling=420 " + head + "siting=centred reconstruct=bilinear",
         "rx0e", 1, 3},
        {{0, 0, 0, 0, 8, 50, 2, 1}, "n=0 sampling=420 " + head + "siting=top-left reconstruct=bilinear",
         "ry1o", -1, 3},
        {{0, 1, 0, 0, 8, 50, 0, 1}, "n=0 sampling=422 " + head + "siting=centred reconstruct=bilinear",
         "rx1o", 1, 2},
        {{3, 1, 0, 0, 8, 50, 1, 2}, "n=3 sampling=422 " + head + "siting=left reconstruct=lanczos3",
         "rx5o", 8, 2},
        {{2, 0, 0, 0, 8, 50, 2, 2}, "n=2 sampling=420 " + head + "siting=top-left reconstruct=lanczos3",
         "ry2o", 8, 3},
        {{0, 0, 0, 2, 8, 37.5, 0, 2},
         "n=0 sampling=420 matrix=709 object=float16 view=split siting=centred reconstruct=lanczos3",
         "rx3e", -8, 2},
    };
    void* handler = AddVectoredExceptionHandler(1, note_debug_line);
    const image in = picture(64, 48, fmt_float16, 10);
    for (const planted& c : cases) {
        SCOPED_TRACE(c.tag + " " + c.tap);
        take_debug_lines();
        compiler_hook::reset();
        loaded l(true);
        compiler_hook::set_source_rewrite(
            [&](const std::string& src) { return plant(src, c.tag, c.tap, c.delta); });
        refused_once(l, in, c.s, c.tag, c.passes);
        for (int reconstruct = 0; reconstruct < 3; ++reconstruct) {
            if (reconstruct == c.s.reconstruct) continue;
            setting other = c.s;
            other.reconstruct = reconstruct;
            SCOPED_TRACE(setting_name(other));
            agreement a;
            both_paths(l, in, other, a);
            EXPECT_EQ(a.outside, 0u) << a.first;
        }
        EXPECT_TRUE(take_debug_lines().empty()) << "trusted variants say nothing";
        compiler_hook::reset();
    }
    RemoveVectoredExceptionHandler(handler);
}

TEST(SelfCheck, NoCompilerMeansTheCpuPath) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    const compiler_hook::compiler_mode modes_[] = {compiler_hook::compiler_mode::no_dll,
                                                   compiler_hook::compiler_mode::no_entry,
                                                   compiler_hook::compiler_mode::fails};
    for (auto mode : modes_) {
        SCOPED_TRACE(static_cast<int>(mode));
        compiler_hook::reset();
        compiler_hook::set_mode(mode);
        loaded l(true);
        const image in = picture(40, 30, fmt_unorm16, 9);
        for (const setting& s : {setting{2, 0, 0}, setting{0, 1, 1}})
            for (int round = 0; round < 2; ++round) {
                image gpu = in, cpu = in;
                const report rg = l.run(gpu, s, true);
                ASSERT_TRUE(rg.result);
                ASSERT_TRUE(l.run(cpu, s, false).result);
                EXPECT_EQ(rg.draws, 0);
                EXPECT_EQ(gpu.texels, cpu.texels);
                EXPECT_TRUE(rg.faults.empty());
            }
        EXPECT_GT(compiler_hook::counts().refused, 0);
        compiler_hook::reset();
    }
}

TEST(SelfCheck, CreatedImagesOfAnotherFormatMeanTheCpuPath) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    loaded l;
    for (int created : {fmt_r8, fmt_b5g6r5})
        for (const setting& s : {setting{2, 0, 0}, setting{1, 1, 0}, setting{0, 0, 1}}) {
            SCOPED_TRACE(std::to_string(created) + " " + setting_name(s));
            const image in = picture(30, 20, fmt_float16, 3);
            image gpu = in, cpu = in;
            modes m;
            m.created_format = created;
            const report rg = l.run(gpu, s, true, m);
            ASSERT_TRUE(rg.result);
            ASSERT_TRUE(l.run(cpu, s, false, m).result);
            EXPECT_EQ(rg.draws, 0);
            EXPECT_EQ(gpu.texels, cpu.texels);
        }
    // Not held against the variants: with the formats right, they serve.
    agreement a;
    both_paths(l, picture(30, 20, fmt_float16, 4), {2, 0, 0}, a);
    EXPECT_EQ(a.outside, 0u) << a.first;
    // A trusted 4:2:0 variant whose intermediate comes in a format too small
    // for its pieces: that call is the CPU path's, nothing drawn.
    for (int created : {fmt_r8, fmt_b5g6r5}) {
        SCOPED_TRACE(created);
        const image in = picture(30, 20, fmt_float16, 6);
        image gpu = in, cpu = in;
        modes m;
        m.created_format = created;
        const report rg = l.run(gpu, {2, 0, 0}, true, m);
        ASSERT_TRUE(rg.result);
        ASSERT_TRUE(l.run(cpu, {2, 0, 0}, false).result);
        EXPECT_EQ(rg.draws, 0);
        EXPECT_EQ(gpu.texels, cpu.texels);
    }
}

// Every service failing after k successes in a call, on a variant already
// trusted and on one whose check is still to come: the call returns true
// with the CPU path's result, or false with the object as it was; never
// anything else.
TEST(SelfCheck, AFailingServiceNeverLeavesAHalfWrittenImage) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    const service failing[] = {svc_create_image_resource, svc_get_image_resource_texture2d,
                               svc_copy_image_resource,   svc_exec_pixelshader_data,
                               svc_get_image_resource_size, svc_get_image_resource_data,
                               svc_set_image_resource_data};
    const image in = picture(24, 18, fmt_float16, 5);
    // A replicating variant's two passes; a reconstructing one's three,
    // with a second intermediate and failures up to its last pass.
    const struct {
        setting s;
        int afters;
    } variants_[] = {{{2, 0, 0}, 4}, {{2, 0, 0, 0, 8, 50, 0, 2}, 6}};
    for (const auto& vr : variants_)
        for (bool trusted_first : {true, false})
            for (service sv : failing)
                for (int after = 0; after < vr.afters; ++after) {
                    SCOPED_TRACE(setting_name(vr.s) + ": " + std::string(name_of(sv)) + " after " +
                                 std::to_string(after) +
                                 (trusted_first ? ", trusted" : ", unchecked"));
                    loaded l;
                    const setting s = vr.s;
                    image expected = in, eight_bit = in;
                    ASSERT_TRUE(l.run(expected, s, false).result);
                    modes no_wide;
                    no_wide.services[svc_get_image_resource_data] = behaviour::missing;
                    ASSERT_TRUE(l.run(eight_bit, s, false, no_wide).result);
                    if (trusted_first) {
                        image warm = in;
                        ASSERT_TRUE(l.run(warm, s, true).result);
                    }
                    modes m;
                    m.services[sv] = behaviour::fails;
                    m.fail_after = after;
                    image obj = in;
                    const report r = l.run(obj, s, true, m);
                    if (r.result) {  // the CPU path, at full precision or (its own fallback) 8 bits
                        EXPECT_TRUE(obj.texels == expected.texels ||
                                    obj.texels == eight_bit.texels);
                    } else {
                        EXPECT_EQ(obj.texels, in.texels);
                    }
                    EXPECT_TRUE(r.faults.empty()) << r.faults[0];
                    // Whatever the first check met, later calls are right.
                    image again = in;
                    ASSERT_TRUE(l.run(again, s, true).result);
                    EXPECT_EQ(again.texels, expected.texels);
                }
}

// ---- threads and cycles -------------------------------------------------

TEST(Threads, TwoCallersAtOnce) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    compiler_hook::reset();
    loaded l(true);
    const setting settings[2] = {{2, 0, 0}, {4, 1, 1}};
    const image in[2] = {picture(97, 61, fmt_float16, 11), picture(64, 33, fmt_unorm8, 12)};
    image expected[2] = {in[0], in[1]};
    for (int t = 0; t < 2; ++t) ASSERT_TRUE(l.run(expected[t], settings[t], false).result);
    // Items are the host's: each thread sets them right before its call, so
    // both call with the same settings, whichever wrote last.
    for (int t = 0; t < 2; ++t) {
        const setting s = settings[t];
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        ASSERT_TRUE(l.p.set_track(u"N", s.n));
        ASSERT_TRUE(l.p.set_select(u"サンプリング", s.sampling));
        ASSERT_TRUE(l.p.set_select(u"色変換", s.matrix));
        ASSERT_TRUE(l.p.set_select(u"演算", 0));
        for (int k = 0; k < 2; ++k)
            threads.emplace_back([&, k] {
                for (int i = 0; i < 4; ++i) {
                    image obj = in[t];
                    const report r = l.p.proc(the_host(), obj, modes());
                    if (!r.result || obj.texels != expected[t].texels || !r.faults.empty()) ++wrong;
                    (void)k;
                }
            });
        for (auto& th : threads) th.join();
        EXPECT_EQ(wrong.load(), 0) << setting_name(s);
    }
    // Each variant compiled once, however many callers met it first.
    EXPECT_EQ(compiler_hook::counts().compiles, 2 + 1);
    compiler_hook::reset();
}

size_t private_bytes() {
    PROCESS_MEMORY_COUNTERS_EX c = {};
    c.cb = sizeof c;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&c), sizeof c);
    return c.PagefileUsage;
}

// Cycles of LoadLibrary, InitializePlugin, calls (every shader compiled
// and checked again after each UninitializePlugin), UninitializePlugin and
// FreeLibrary; the growth of the process's memory from the third cycle to
// the last.
size_t cycle_growth(int cycles, int compute, const image& in, image* expected) {
    size_t after_warm_up = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        plugin p;
        EXPECT_TRUE(p.load(dll_path.c_str()));
        EXPECT_TRUE(p.initialize(2010500));
        for (int again = 0; again < 2; ++again) {
            for (const setting& s : {setting{2, 0, 0}, setting{5, 1, 1}, setting{0, 0, 0}}) {
                EXPECT_TRUE(p.set_track(u"N", s.n));
                EXPECT_TRUE(p.set_select(u"サンプリング", s.sampling));
                EXPECT_TRUE(p.set_select(u"色変換", s.matrix));
                EXPECT_TRUE(p.set_select(u"演算", compute));
                image obj = in;
                const report r = p.proc(the_host(), obj, modes());
                EXPECT_TRUE(r.result);
                EXPECT_EQ(r.draws > 0, compute == 0);
                EXPECT_TRUE(r.faults.empty()) << r.faults[0];
                if (s.n == 2) {
                    if (expected->texels.empty()) *expected = obj;
                    EXPECT_EQ(obj.texels, expected->texels);
                }
            }
            p.uninitialize();
            if (again == 0) {
                EXPECT_TRUE(p.initialize(2010500));
            }
        }
        p.unload();
        if (cycle == 2) after_warm_up = private_bytes();
    }
    const size_t end = private_bytes();
    return end > after_warm_up ? end - after_warm_up : 0;
}

TEST(Cycles, LoadCallUnloadLeavesNothingBehind) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    const image in = picture(50, 40, fmt_float16, 13);
    image expected;
    const size_t cpu = cycle_growth(12, 1, in, &expected);
    const size_t gpu = cycle_growth(12, 0, in, &expected);
    // Wine's D3DCompile keeps memory for each compile (about 100 KB), in
    // this process whoever calls it: the same sources compiled as often by
    // the test itself show how much of the growth is the compiler's.
    std::vector<std::string> sources;
    {
        compiler_hook::reset();
        loaded l(true);
        compiler_hook::set_source_rewrite([&](const std::string& src) {
            sources.push_back(src);
            return src;
        });
        for (const setting& st : {setting{2, 0, 0}, setting{5, 1, 1}, setting{0, 0, 0}}) {
            image obj = in;
            ASSERT_TRUE(l.run(obj, st, true).result);
        }
        compiler_hook::reset();
    }
    ASSERT_EQ(sources.size(), 4u);
    const size_t before = private_bytes();
    for (int i = 0; i < 9 * 2; ++i)
        for (const std::string& src : sources) {
            std::vector<uint8_t> code;
            std::string messages;
            ASSERT_TRUE(compile(src, "main", "ps_5_0", &code, &messages)) << messages;
        }
    const size_t after = private_bytes();
    const size_t compiler = after > before ? after - before : 0;
    std::printf("memory growth over 9 cycles: CPU path %zu bytes, GPU path %zu bytes; "
                "the compiler alone on the same sources %zu bytes\n",
                cpu, gpu, compiler);
    EXPECT_LE(gpu, cpu + compiler + compiler / 4 + (1u << 20));
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc > 1) dll_path = argv[1];
    return RUN_ALL_TESTS();
}
