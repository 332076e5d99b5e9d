// Differential fuzz target of the core's reconstruction: the fuzz input
// picks the frame's size and stride, N, the sampling, the siting, the
// reconstruction, the executor (threads, refusing, failing part-way) and
// the samples. Every kernel table this CPU runs processes the frame through
// process_chroma_frame, and each result must equal the reference model,
// with no write outside the frame in either buffer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "chroma/frame_dispatch.h"
#include "chroma/kernels.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/core_executors.h"
#include "tests/support/frames.h"
#include "tests/support/reconstruct_reference.h"

namespace {

// Rows up to 1279 pixels cross the vector kernels' chunks of 256 groups.
constexpr int max_area = 6144;

using fuzz_input::input;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "velmora reconstruct fuzz: %s\n", what.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input in{data, size};
    const int w = 1 + in.byte() + in.byte() % 5 * 256;
    int h = 1 + (in.byte() & 63);
    if (w * h > max_area) h = max_area / w;
    const int extra = in.byte() & 7;
    const uint8_t settings = in.byte();
    const int n = settings % 10 - 1;  // -1 … 8: below the range is clamped
    const bool mode422 = (settings / 10) % 2 == 0;
    const uint8_t choice = in.byte();
    const auto where = static_cast<chroma_siting>(choice % 3);
    const auto how = static_cast<chroma_reconstruct>(1 + choice / 3 % 2);
    const int mode = choice / 6 % 4;
    const uint8_t exec_byte = in.byte();
    const harness::executor e{static_cast<harness::executor::kind>(exec_byte % 6),
                              1 + exec_byte / 6 % 17};

    frames::test_frame base(w, h, extra);
    input samples = in;
    base.fill([&](int, int) {
        if (samples.n < 2) samples = in;
        return ref::pixel{fuzz_input::sample(samples, mode, 1),
                          fuzz_input::sample(samples, mode, 0),
                          fuzz_input::sample(samples, mode, 0)};
    });
    std::vector<ref::pixel> want = base.edit;
    ref::filter_reconstructed(want, w, h, base.stride, n, mode422, static_cast<ref::siting>(where),
                              static_cast<ref::reconstruct>(how));

    const chroma_kernels* tables[8];
    const int count = available_chroma_kernels(tables, 8);
    for (int t = 0; t < count; ++t) {
        frames::test_frame f = base;
        harness::forced_kernels forced(tables[t]);
        FILTER_PROC_INFO fpip{};
        fpip.ycp_edit = reinterpret_cast<PIXEL_YC*>(f.edit.data());
        fpip.ycp_temp = reinterpret_cast<PIXEL_YC*>(f.temp.data());
        fpip.w = w;
        fpip.h = h;
        fpip.max_w = f.stride;
        chroma_settings s{n, mode422};
        s.siting = where;
        s.reconstruct = how;
        process_chroma_frame(s, &fpip, harness::executor::of(&e));
        if (fpip.ycp_edit == reinterpret_cast<PIXEL_YC*>(f.temp.data())) f.edit.swap(f.temp);
        std::string err = frames::first_difference(f.edit, want, f.stride);
        if (err.empty()) err = frames::margin_damage(f, f.edit);
        if (err.empty()) err = frames::rows_below_damage(f, f.temp);
        if (!err.empty())
            fail(std::string(tables[t]->name) + " kernels, " + std::to_string(w) + "x" +
                 std::to_string(h) + " stride " + std::to_string(f.stride) + ", N " +
                 std::to_string(n) + (mode422 ? " 4:2:2" : " 4:2:0") + ", siting " +
                 std::to_string(static_cast<int>(where)) + ", reconstruction " +
                 std::to_string(static_cast<int>(how)) + ", " + harness::executor::describe(&e) +
                 ": " + err);
    }
    return 0;
}
