// Differential fuzz target of the whole frame path: the fuzz input picks the
// frame's size and stride, the track-bar and check-box values as the host
// would store them, the executor's thread count and the samples. Every
// kernel variant this CPU runs processes the frame through func_proc of the
// stand-in host, and each result must equal the reference, with no write
// outside the frame in either buffer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "chroma/kernels.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/frame_check.h"
#include "standin/filter_host.h"

namespace {

constexpr int int_min = std::numeric_limits<int>::min();
constexpr int int_max = std::numeric_limits<int>::max();

// Small frames keep each input fast; rows up to 1279 pixels still cross the
// vector kernels' chunks of 256 pairs twice.
constexpr int max_area = 6144;

using fuzz_input::input;
using fuzz_input::sample;

// A host value from one byte: mostly small, sometimes an extreme.
int pick(uint8_t b, int modulus, int offset) {
    static const int extremes[16] = {int_min, int_min + 1, -65536,      -1000,  -9, -3,
                                     -1,      0,           8,           9,      10, 255,
                                     256,     65535,       int_max - 1, int_max};
    return b >= 0xF0 ? extremes[b - 0xF0] : b % modulus + offset;
}

// 0: null executor slot; the rest are pool sizes, some above any frame's rows.
constexpr int thread_counts[] = {0, 1, 2, 3, 4, 5, 7, 8, 16, 33};

standin::filter_host& host_for(int threads) {
    static std::map<int, std::unique_ptr<standin::filter_host>> hosts;
    auto& h = hosts[threads];
    if (!h) h = std::make_unique<standin::filter_host>(threads);
    return *h;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "velmora filter fuzz: %s\n", what.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input in{data, size};
    int w = in.byte();
    const uint8_t b1 = in.byte();
    int h = b1 & 63;
    const int extra = in.byte() & 15;
    const int threads = thread_counts[in.byte() % (sizeof thread_counts / sizeof thread_counts[0])];
    const hardening::settings s = {pick(in.byte(), 12, -2), pick(in.byte(), 3, 0),
                                   pick(in.byte(), 3, 0)};
    const int mode = in.byte() & 3;
    w += in.byte() % 5 * 256;
    if (w * h > max_area) h = max_area / w;

    // A negative width or height describes no pixels: nothing may change.
    const int size_kind = b1 >> 6;
    int pass_w = w, pass_h = h;
    if (size_kind == 2) pass_w = w == 1279 ? int_min : -w - 1;
    if (size_kind == 3) pass_h = h == 63 ? int_min : -h - 1;
    const bool nonsense = pass_w < 0 || pass_h < 0;

    frames::test_frame base(w, h, extra);
    // Samples come from the rest of the input, cycled; all zero if none.
    input samples = in;
    base.fill([&](int, int) {
        if (samples.n < 2) samples = in;
        return ref::pixel{sample(samples, mode, 1), sample(samples, mode, 0),
                          sample(samples, mode, 0)};
    });
    const std::vector<ref::pixel> want =
        nonsense ? base.edit : base.expected(s.track, s.check0, s.check1);

    const chroma_kernels* variants[16];
    const int count = available_chroma_kernels(variants, 16);
    standin::filter_host& host = host_for(threads);
    for (int v = 0; v < count; ++v) {
        frames::test_frame f = base;
        force_chroma_kernels(variants[v]);
        host.set_n(s.track);
        host.filter().check[0] = s.check0;
        host.filter().check[1] = s.check1;
        auto* edit = reinterpret_cast<PIXEL_YC*>(f.edit.data());
        auto* temp = reinterpret_cast<PIXEL_YC*>(f.temp.data());
        const PIXEL_YC* result =
            host.process(edit, temp, pass_w, pass_h, pass_w < 0 ? extra : f.stride);
        const std::string where =
            std::string(variants[v]->name) + " kernels, " + hardening::describe(f, s, threads) +
            (nonsense ? " passed as " + std::to_string(pass_w) + "x" + std::to_string(pass_h) : "");
        if (result != edit && result != temp) fail(where + ": result is in neither buffer");
        std::string e;
        if (nonsense) {
            // An empty frame may come back in either buffer; neither may change.
            e = frames::first_difference(f.edit, base.edit, f.stride);
            if (e.empty()) e = frames::first_difference(f.temp, base.temp, f.stride);
        } else {
            if (result == temp) f.edit.swap(f.temp);
            e = hardening::verdict(f, want, s);
        }
        if (e.empty() &&
            (host.n() != s.track || host.checks()[0] != s.check0 || host.checks()[1] != s.check1))
            e = "the settings arrays were written";
        if (!e.empty()) fail(where + ": " + e);
    }
    force_chroma_kernels(nullptr);
    return 0;
}
