// Kernel check: each kernel variant this CPU can run is driven through the
// normal frame path and must match the reference and the portable kernels
// bit for bit, both buffers and their sentinel margins included. Variants
// the CPU (or the build) lacks are skipped and say so.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "chroma/kernels.h"
#include "tests/support/host_harness.h"

namespace {

const chroma_kernels* find_variant(const std::string& name) {
    const chroma_kernels* all[8];
    const int count = available_chroma_kernels(all, 8);
    for (int i = 0; i < count; ++i)
        if (name == all[i]->name) return all[i];
    return nullptr;
}

// Back to the automatic choice however the test ends.
struct forced_kernels {
    explicit forced_kernels(const chroma_kernels* k) { force_chroma_kernels(k); }
    ~forced_kernels() { force_chroma_kernels(nullptr); }
};

// The largest |sample| for which a 32-bit sum of order n cannot overflow:
// the vector kernels switch between their fast and exact paths around it.
int fast_limit(int n) {
    int64_t abs_sum = 0;
    for (int32_t c : ref::lanczos_table(n)) abs_sum += c < 0 ? -c : c;
    const int64_t limit = 0x7fffffffLL / (2 * abs_sum);
    return static_cast<int>(limit < 16383 ? limit : 16383);
}

enum class values { normal, extreme, near_limit, spikes };

void fill(frames::test_frame& f, values kind, int n, std::mt19937& rng) {
    switch (kind) {
        case values::normal: f.fill_random(rng, -4096, 4096); break;
        case values::extreme: f.fill_random(rng, -32768, 32767); break;
        case values::near_limit: {
            // Around the switch: some chunks fit the 32-bit path, some do not.
            const int m = fast_limit(n < 1 ? 1 : n) + 1;
            f.fill_random(rng, -m, m);
            break;
        }
        case values::spikes: {
            // Host-range content with a few full-scale pixels: only the chunks
            // around them leave the fast path.
            f.fill_random(rng, -2048, 2047);
            std::uniform_int_distribution<int> x(0, f.w - 1), r(0, f.h - 1), sign(0, 1);
            for (int i = 0; i < 3 && f.w > 0 && f.h > 0; ++i) {
                ref::pixel& p = f.at(x(rng), r(rng));
                p.cb = sign(rng) ? int16_t{32767} : int16_t{-32768};
                p.cr = sign(rng) ? int16_t{32767} : int16_t{-32768};
            }
            break;
        }
    }
}

#if defined(_WIN32) && defined(__i386__)
// The host calls workers on stacks aligned to 4 bytes only. This executor
// runs each worker at a different offset from 32-byte alignment, so vector
// spills that assume more would fault here.
struct call_args {
    MULTI_THREAD_FUNC fn;
    int t, threads;
    void *p1, *p2;
    int offset;  // bytes below a 32-byte boundary, a multiple of 4
};

__attribute__((noinline)) void call_off_alignment(call_args* args) {
    __asm__ volatile(
        "mov %%esp, %%esi\n\t"
        "and $-32, %%esp\n\t"
        "sub 20(%0), %%esp\n\t"
        "sub $16, %%esp\n\t"
        "mov 4(%0), %%ecx\n\tmov %%ecx, 0(%%esp)\n\t"
        "mov 8(%0), %%ecx\n\tmov %%ecx, 4(%%esp)\n\t"
        "mov 12(%0), %%ecx\n\tmov %%ecx, 8(%%esp)\n\t"
        "mov 16(%0), %%ecx\n\tmov %%ecx, 12(%%esp)\n\t"
        "call *(%0)\n\t"
        "mov %%esi, %%esp"
        : "+a"(args)
        :
        : "ecx", "edx", "esi", "memory", "cc");
}

std::atomic<int> misalign_calls{0};

BOOL VELMORA_CDECL misaligned_exec(MULTI_THREAD_FUNC fn, void* p1, void* p2) {
    const int base = misalign_calls++;
    const int count = harness::thread_count;
    std::vector<call_args> args(count);
    for (int t = 0; t < count; ++t) args[t] = {fn, t, count, p1, p2, 4 * ((base + t) % 8)};
    std::vector<std::thread> threads;
    for (int t = 1; t < count; ++t) threads.emplace_back(call_off_alignment, &args[t]);
    call_off_alignment(&args[0]);
    for (auto& th : threads) th.join();
    return TRUE;
}

auto* const test_exec = misaligned_exec;
#else
auto* const test_exec = harness::threaded_exec;
#endif

const char* const variant_names[] = {"portable", "sse2", "avx2"};

class KernelCheck : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        variant = find_variant(GetParam());
        if (!variant)
            GTEST_SKIP() << "the " << GetParam()
                         << " kernels are not available here: this CPU (or this build's target) "
                            "lacks their instructions";
    }
    void TearDown() override { harness::thread_count = 1; }

    // Runs f through the filter with the variant and with the portable
    // kernels; "" when both agree with each other and with the reference.
    std::string compare(const frames::test_frame& f, int n, int c0, int c1) {
        frames::test_frame mine = f, theirs = f;
        harness::host h(test_exec);
        std::string e;
        {
            forced_kernels k(variant);
            e = harness::run_and_check(h, mine, n, c0, c1);
        }
        if (!e.empty()) return std::string(variant->name) + " vs reference: " + e;
        {
            forced_kernels k(&portable_kernels);
            h.set(n, c0, c1);
            h.run(theirs);
        }
        // The scratch frame too: the 4:2:0 intermediate has one layout.
        e = frames::first_difference(mine.edit, theirs.edit, f.stride);
        if (e.empty()) e = frames::first_difference(mine.temp, theirs.temp, f.stride);
        if (!e.empty())
            e = std::string(variant->name) + " vs portable, " + std::to_string(f.w) + "x" +
                std::to_string(f.h) + " stride " + std::to_string(f.stride) + ", N " +
                std::to_string(n) + ", checks " + std::to_string(c0) + "/" + std::to_string(c1) +
                ": " + e;
        return e;
    }

    const chroma_kernels* variant = nullptr;
};

TEST_P(KernelCheck, MatchesThePortableKernels) {
    // Odd and even sizes around the vector widths and the row chunks,
    // strides wider than w.
    const struct {
        int w, h, extra;
    } sizes[] = {{1, 1, 0},    {2, 1, 1},    {2, 3, 0},    {3, 2, 2},    {5, 7, 1},
                 {8, 4, 0},    {9, 9, 3},    {16, 6, 0},   {17, 17, 5},  {31, 10, 1},
                 {33, 5, 0},   {48, 12, 7},  {65, 3, 2},   {130, 9, 0},  {513, 4, 3},
                 {1100, 5, 1}, {1030, 3, 1}, {516, 35, 0}, {40, 140, 0}, {37, 261, 2}};
    const values kinds[] = {values::normal, values::extreme, values::near_limit, values::spikes};
    const int thread_counts[] = {1, 3, 8};
    std::mt19937 rng(2027);
    int i = 0;
    for (const auto& s : sizes)
        for (int n = 0; n <= 8; ++n)
            for (values kind : kinds)
                for (int c0 : {0, 1}) {
                    harness::thread_count = thread_counts[i++ % 3];
                    frames::test_frame f(s.w, s.h, s.extra);
                    fill(f, kind, n, rng);
                    ASSERT_EQ(compare(f, n, c0, 1 - c0), "")
                        << "values " << static_cast<int>(kind) << ", " << harness::thread_count
                        << " threads";
                }
}

TEST_P(KernelCheck, StepResponsesAtTheFastPathLimit) {
    // A step from -m to m down and across the frame, with m at the limit of
    // the 32-bit path and just past it: the largest sums either path sees.
    harness::thread_count = 2;
    for (int n = 1; n <= 8; ++n)
        for (int m : {fast_limit(n), fast_limit(n) + 1, 32767})
            for (int c0 : {0, 1}) {
                frames::test_frame f(70, 36, 2);
                f.fill([&](int x, int r) {
                    const int16_t v = static_cast<int16_t>(((x / 5) ^ (r / 4)) & 1 ? m : -m);
                    return ref::pixel{static_cast<int16_t>(x), v, static_cast<int16_t>(-v)};
                });
                ASSERT_EQ(compare(f, n, c0, 1 - c0), "") << "m " << m;
            }
}

INSTANTIATE_TEST_SUITE_P(Variants, KernelCheck, testing::ValuesIn(variant_names),
                         [](const testing::TestParamInfo<const char*>& p) {
                             return std::string(p.param);
                         });

// The entries of a table, in order, for comparing tables entry by entry.
std::vector<const void*> entries(const chroma_kernels& k) {
    return {reinterpret_cast<const void*>(k.box422),
            reinterpret_cast<const void*>(k.box420),
            reinterpret_cast<const void*>(k.lanczos422),
            reinterpret_cast<const void*>(k.lanczos420_h),
            reinterpret_cast<const void*>(k.lanczos420_v),
            reinterpret_cast<const void*>(k.lanczos420_sweep),
            reinterpret_cast<const void*>(k.cosited422),
            reinterpret_cast<const void*>(k.cosited420_h),
            reinterpret_cast<const void*>(k.cosited420_v),
            reinterpret_cast<const void*>(k.triangle422),
            reinterpret_cast<const void*>(k.box420_left),
            reinterpret_cast<const void*>(k.box420_topleft),
            reinterpret_cast<const void*>(k.box420_topleft_seam),
            reinterpret_cast<const void*>(k.cosited420_sweep)};
}

TEST(KernelChoice, TablesClimbFromThePortableOneAndTheLastIsUsed) {
    const chroma_kernels* all[8];
    const int count = available_chroma_kernels(all, 8);
    ASSERT_GE(count, 1);
    EXPECT_STREQ(all[0]->name, "portable");
    EXPECT_EQ(entries(*all[0]), entries(portable_kernels));
    for (int i = 0; i < count; ++i) {
        EXPECT_STREQ(all[i]->name, variant_names[i]) << "levels come in order";
        for (const void* e : entries(*all[i])) EXPECT_NE(e, nullptr) << all[i]->name;
    }
    force_chroma_kernels(nullptr);
    EXPECT_EQ(&active_chroma_kernels(), all[count - 1]);
    // Forcing overrides the choice until cleared.
    force_chroma_kernels(&portable_kernels);
    EXPECT_EQ(&active_chroma_kernels(), &portable_kernels);
    force_chroma_kernels(nullptr);
    EXPECT_EQ(&active_chroma_kernels(), all[count - 1]);
    // Built once: the same tables on every call.
    const chroma_kernels* again[8];
    ASSERT_EQ(available_chroma_kernels(again, 8), count);
    for (int i = 0; i < count; ++i) EXPECT_EQ(again[i], all[i]);
}

TEST(KernelChoice, TheEnvironmentCapsTheLevel) {
    const char* cap = std::getenv(chroma_isa_cap_variable);
    if (!cap) GTEST_SKIP() << chroma_isa_cap_variable << " is not set in this run";
    const chroma_kernels* all[8];
    const int count = available_chroma_kernels(all, 8);
    int level = 0;
    while (level < 3 && std::strcmp(variant_names[level], cap) != 0) ++level;
    ASSERT_LT(level, 3) << "unknown level " << cap;
    // At most the cap; exactly it where the CPU has it.
    EXPECT_LE(count, level + 1);
    if (count < level + 1)
        std::printf("this CPU runs only up to %s\n", all[count - 1]->name);
    else
        EXPECT_STREQ(all[count - 1]->name, cap);
}

}  // namespace
