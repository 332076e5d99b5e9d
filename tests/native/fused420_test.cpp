// The one-sweep 4:2:0 Lanczos path against the portable two-pass kernels:
// every kernel variant, every order, heights 1 … 4N and beyond (odd ones
// included), first-call thread counts 1 … 17 with a different count in the
// second call, executors that fail after running some slices, and guard
// zones on all four sides of both buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "chroma/chroma.h"
#include "chroma/frame_dispatch.h"
#include "chroma/kernels.h"

namespace {

constexpr int guard = 3;  // guard rows above and below, guard pixels left and right
const PIXEL_YC sentinel = {0x5A5A, -0x2BCD, 0x3C3C};

bool same(const PIXEL_YC& a, const PIXEL_YC& b) {
    return a.y == b.y && a.cb == b.cb && a.cr == b.cr;
}

// Edit and scratch buffers of w x h with stride w + 2 * guard, each inside
// guard rows and columns of sentinels. The scratch frame may be written in
// its stride * h pixels from ycp_temp on, nowhere else.
struct guarded_frame {
    int w, h, stride;
    std::vector<PIXEL_YC> edit, temp;
    FILTER_PROC_INFO info{};

    guarded_frame(int w_, int h_)
        : w(w_), h(h_), stride(w_ + 2 * guard),
          edit(static_cast<size_t>(stride) * (h_ + 2 * guard), sentinel),
          temp(edit.size(), sentinel) {
        info.ycp_edit = edit.data() + origin();
        info.ycp_temp = temp.data() + origin();
        info.w = w;
        info.h = h;
        info.max_w = stride;
    }
    guarded_frame(const guarded_frame& o) : guarded_frame(o.w, o.h) {
        edit = o.edit;
        temp = o.temp;
    }

    static size_t origin_of(int stride) { return static_cast<size_t>(guard) * stride + guard; }
    size_t origin() const { return origin_of(stride); }
    PIXEL_YC& at(int x, int r) { return edit[origin() + static_cast<size_t>(r) * stride + x]; }

    void fill(std::mt19937& rng, int lo, int hi) {
        std::uniform_int_distribution<int> d(lo, hi);
        for (int r = 0; r < h; ++r)
            for (int x = 0; x < w; ++x)
                at(x, r) = {static_cast<int16_t>(d(rng)), static_cast<int16_t>(d(rng)),
                            static_cast<int16_t>(d(rng))};
    }

    // "" or where a guard of the scratch frame was written.
    std::string temp_guard_damage() const {
        const size_t begin = origin(), end = begin + static_cast<size_t>(stride) * h;
        for (size_t i = 0; i < temp.size(); ++i)
            if ((i < begin || i >= end) && !same(temp[i], sentinel))
                return "scratch guard pixel " + std::to_string(i) + " was written";
        return "";
    }
};

// The edit buffers must agree everywhere, guards included (the expected
// frame's guards are untouched sentinels).
std::string difference(const guarded_frame& got, const guarded_frame& want) {
    for (size_t i = 0; i < got.edit.size(); ++i)
        if (!same(got.edit[i], want.edit[i])) {
            const long k = static_cast<long>(i) - static_cast<long>(got.origin());
            return "edit pixel (" + std::to_string(k % got.stride) + ", " +
                   std::to_string(k / got.stride) + ") is {" + std::to_string(got.edit[i].y) +
                   ", " + std::to_string(got.edit[i].cb) + ", " + std::to_string(got.edit[i].cr) +
                   "}, expected {" + std::to_string(want.edit[i].y) + ", " +
                   std::to_string(want.edit[i].cb) + ", " + std::to_string(want.edit[i].cr) + "}";
        }
    return got.temp_guard_damage();
}

struct forced_kernels {
    explicit forced_kernels(const chroma_kernels* k) { force_chroma_kernels(k); }
    ~forced_kernels() { force_chroma_kernels(nullptr); }
};

// Today's two-pass result: the portable kernels, one thread each pass.
guarded_frame two_pass(const guarded_frame& in, int n) {
    guarded_frame f(in);
    forced_kernels k(&portable_kernels);
    lanczos420_h_worker(0, 1, &n, &f.info);
    lanczos420_v_worker(0, 1, &n, &f.info);
    return f;
}

// An executor whose calls each have their own thread count. A call may run
// only some of its thread ids and then report failure; ids run one after
// the other (forwards or backwards) or on threads of their own.
struct call_plan {
    int threads;
    int run_every;  // runs the ids t with t % run_every == 0; 0 runs none
    bool fail;
};

struct test_executor {
    call_plan calls[2];  // the first call's, then every later call's
    bool backwards = false;
    bool threaded = false;
    int made = 0;

    static BOOL VELMORA_CDECL run(void* ctx, MULTI_THREAD_FUNC fn, void* p1, void* p2) {
        auto* e = static_cast<test_executor*>(ctx);
        const call_plan c = e->calls[e->made++ == 0 ? 0 : 1];
        std::vector<int> ids;
        for (int t = 0; t < c.threads; ++t)
            if (c.run_every > 0 && t % c.run_every == 0) ids.push_back(t);
        if (e->backwards) std::reverse(ids.begin(), ids.end());
        if (e->threaded) {
            std::vector<std::thread> pool;
            for (int t : ids) pool.emplace_back(fn, t, c.threads, p1, p2);
            for (auto& th : pool) th.join();
        } else {
            for (int t : ids) fn(t, c.threads, p1, p2);
        }
        return c.fail ? FALSE : TRUE;
    }
};

guarded_frame one_sweep(const guarded_frame& in, int n, test_executor& e) {
    guarded_frame f(in);
    process_chroma_frame(chroma_settings{n, false}, &f.info,
                         chroma_executor{test_executor::run, &e});
    return f;
}

std::vector<const chroma_kernels*> variants() {
    const chroma_kernels* all[8];
    const int count = available_chroma_kernels(all, 8);
    std::vector<const chroma_kernels*> v;
    for (int i = 0; i < count; ++i) v.push_back(all[i]);
    return v;
}

std::string describe(const chroma_kernels* k, int w, int h, int n, const test_executor& e) {
    std::string s = std::string(k->name) + ", " + std::to_string(w) + "x" + std::to_string(h) +
                    ", N " + std::to_string(n) + ", calls";
    for (const call_plan& c : e.calls)
        s += " {" + std::to_string(c.threads) + " threads, every " + std::to_string(c.run_every) +
             (c.fail ? ", FALSE}" : "}");
    return s;
}

TEST(OneSweep420, MatchesTheTwoPassKernelsForEveryVariantSizeAndThreadCount) {
    std::mt19937 rng(420);
    const int widths[] = {2, 3, 17, 40, 70};
    int i = 0;
    for (const chroma_kernels* k : variants())
        for (int n = 1; n <= lanczos_max_n; ++n) {
            std::vector<int> heights;
            for (int h = 1; h <= 4 * n + 3; ++h) heights.push_back(h);
            for (int h : {8 * n + 1, 37, 64}) heights.push_back(h);
            for (int h : heights)
                for (int t1 = 1; t1 <= 17; ++t1) {
                    const int w = widths[i++ % 5];
                    guarded_frame in(w, h);
                    // Mostly host-range chroma; every fourth frame full scale,
                    // where the vector kernels take their exact paths.
                    if (i % 4 == 0)
                        in.fill(rng, -32768, 32767);
                    else
                        in.fill(rng, -2048, 2047);
                    const guarded_frame want = two_pass(in, n);
                    test_executor e;
                    e.calls[0] = {t1, 1, false};
                    e.calls[1] = {(t1 * 7 + 3) % 17 + 1, 1, false};
                    e.backwards = i % 2 == 0;
                    forced_kernels fk(k);
                    ASSERT_EQ(difference(one_sweep(in, n, e), want), "") << describe(k, w, h, n, e);
                    ASSERT_EQ(e.made, 2);
                }
        }
}

TEST(OneSweep420, AFailedFirstCallRunsExactlyTheSlicesNotDone) {
    std::mt19937 rng(17);
    const struct { int w, h; } sizes[] = {{40, 64}, {33, 61}, {70, 23}, {17, 130}};
    for (const chroma_kernels* k : variants())
        for (int n : {1, 2, 3, 8})
            for (const auto& s : sizes)
                for (int t1 : {2, 3, 5, 8, 17})
                    for (int every : {0, 1, 2, 3}) {
                        guarded_frame in(s.w, s.h);
                        in.fill(rng, -2048, 2047);
                        const guarded_frame want = two_pass(in, n);
                        // Some slices run (or none, or all), then FALSE; the
                        // second call fails too when no slice of the first ran.
                        test_executor e;
                        e.calls[0] = {t1, every, true};
                        e.calls[1] = {t1 + 1, every == 0 ? 0 : 1, every == 0};
                        forced_kernels fk(k);
                        ASSERT_EQ(difference(one_sweep(in, n, e), want), "")
                            << describe(k, s.w, s.h, n, e);
                    }
}

TEST(OneSweep420, SlicesOnThreadsOfTheirOwn) {
    // Concurrent slices of one call: what the thread sanitizer watches.
    std::mt19937 rng(8);
    for (const chroma_kernels* k : variants())
        for (int n : {1, 2, 8})
            for (int t1 : {2, 4, 7, 17}) {
                guarded_frame in(96, 150);
                in.fill(rng, -2048, 2047);
                const guarded_frame want = two_pass(in, n);
                test_executor e;
                e.threaded = true;
                e.calls[0] = {t1, 1, false};
                e.calls[1] = {18 - t1, 1, false};
                forced_kernels fk(k);
                ASSERT_EQ(difference(one_sweep(in, n, e), want), "") << describe(k, 96, 150, n, e);
            }
}

TEST(OneSweep420, TheNullExecutorRunsBothCallsOnTheCallingThread) {
    std::mt19937 rng(1);
    for (int n : {1, 2, 8}) {
        guarded_frame in(41, 33);
        in.fill(rng, -2048, 2047);
        const guarded_frame want = two_pass(in, n);
        guarded_frame got(in);
        process_chroma_frame(chroma_settings{n, false}, &got.info,
                             chroma_executor{nullptr, nullptr});
        ASSERT_EQ(difference(got, want), "") << "N " << n;
    }
}

}  // namespace
