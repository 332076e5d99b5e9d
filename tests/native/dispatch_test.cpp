// Frame dispatch: settings to paths, the executor contract and row slices.
#include <gtest/gtest.h>

#include "chroma/frame_dispatch.h"
#include "chroma/row_slice.h"
#include "tests/support/host_harness.h"

namespace {

// The generator is local and seeded on each call, so a frame depends only on its size and seed and
// a failing case can be repeated.
frames::test_frame random_frame(int w, int h, unsigned seed) {
    frames::test_frame f(w, h);
    std::mt19937 rng(seed);
    f.fill_random(rng, -2048, 2047);
    return f;
}

}  // namespace

TEST(RowSlice, SplitsUnitsByTheRule) {
    // The expected slices follow t * units / threads rounded down, with the thread count first
    // capped at the units. Ten units on three threads are cut at 3, 6 and 10; two units on four
    // threads give one each to threads 0 and 1 and nothing to the rest. Zero or negative units
    // give empty slices.
    struct slice_case {
        int t, threads, units, begin, end;
    } cases[] = {
        {0, 1, 10, 0, 10}, {0, 3, 10, 0, 3}, {1, 3, 10, 3, 6}, {2, 3, 10, 6, 10},
        {0, 4, 2, 0, 1},   {1, 4, 2, 1, 2},  {2, 4, 2, 0, 0},  {3, 4, 2, 0, 0},
        {0, 2, 0, 0, 0},   {0, 1, -3, 0, 0}, {4, 5, 5, 4, 5},  {0, 16, 1080, 0, 67},
    };
    for (const auto& c : cases) {
        const row_slice s = slice_units(c.t, c.threads, c.units);
        // Lengths are compared for every case, but the start only for non-empty slices, since an
        // empty slice may sit anywhere without changing which rows are worked on.
        EXPECT_EQ(s.end - s.begin, c.end - c.begin) << c.t << "/" << c.threads << " of " << c.units;
        if (c.end > c.begin) {
            EXPECT_EQ(s.begin, c.begin) << c.t << "/" << c.threads << " of " << c.units;
        }
    }
}

TEST(RowSlice, SlicesAreDisjointAndCoverEverything) {
    for (int units = 0; units < 40; ++units)
        for (int threads = 1; threads < 45; ++threads) {
            // next is the first unit not yet handed out. A gap or an overlap shows as a begin that
            // differs from it, and a lost tail as a final value below units. Thread counts run
            // past the largest unit count, so empty slices occur and are skipped.
            int next = 0;
            for (int t = 0; t < threads; ++t) {
                const row_slice s = slice_units(t, threads, units);
                if (s.begin == s.end) continue;
                ASSERT_EQ(s.begin, next);
                next = s.end;
            }
            ASSERT_EQ(next, units);
        }
}

TEST(Dispatch, TrackAndCheckValuesPickThePath) {
    // Out-of-range N is clamped; any check state but 4:2:2-alone is 4:2:0.
    struct alias_case {
        // The first three values are the settings under test, the last three the plain settings
        // that must give the same frame. A check counts as on when it is non-zero, so -1/0 equals
        // 1/0, while 5/9 has both on and becomes 0/1. The lowest int is written as a subtraction
        // because 2147483648 does not fit in an int.
        int track, c0, c1, same_track, same_c0, same_c1;
    } cases[] = {
        {-5, 1, 0, 0, 1, 0},
        {-5, 0, 1, 0, 0, 1},
        {9, 0, 1, 8, 0, 1},
        {100, 1, 0, 8, 1, 0},
        {3, 1, 1, 3, 0, 1},
        {3, 0, 0, 3, 0, 1},
        {0, 1, 1, 0, 0, 1},
        {2, -1, 0, 2, 1, 0},
        {2, 5, 0, 2, 1, 0},
        {2, 5, 9, 2, 0, 1},
        {-2147483647 - 1, 0, 0, 0, 0, 1},
    };
    harness::thread_count = 2;
    for (const auto& c : cases) {
        harness::host host;
        auto a = random_frame(19, 11, 3);
        // Copied before the first run, so both settings start from identical pixels.
        auto b = a;
        host.set(c.track, c.c0, c.c1);
        host.run(a);
        // Saved now because the second run on the same host sets the flag again.
        const bool exchanged_a = host.exchanged;
        host.set(c.same_track, c.same_c0, c.same_c1);
        host.run(b);
        EXPECT_EQ(frames::first_difference(a.edit, b.edit, a.stride), "")
            << "track " << c.track << " checks " << c.c0 << "/" << c.c1;
        EXPECT_EQ(exchanged_a, host.exchanged);
        EXPECT_EQ(host.track[0], c.same_track) << "the track array is never written";
    }
}

TEST(Dispatch, OnlyThe422LanczosPathExchangesBuffers) {
    harness::thread_count = 4;
    harness::host host;
    // Both conditions are needed for an exchange: 4:2:2 with N = 0 keeps the buffers, and so does
    // 4:2:0 with N = 2.
    const struct {
        int n, c0, c1;
        bool exchanges;
    } cases[] = {
        {0, 1, 0, false}, {0, 0, 1, false}, {2, 0, 1, false}, {1, 1, 0, true}, {8, 1, 0, true}};
    for (const auto& c : cases) {
        auto f = random_frame(16, 8, 5);
        EXPECT_EQ(harness::run_and_check(host, f, c.n, c.c0, c.c1), "");
        EXPECT_EQ(host.exchanged, c.exchanges) << c.n << " " << c.c0 << c.c1;
    }
}

TEST(Dispatch, NullExecutorRunsEachWorkerOnceOnTheCallingThread) {
    harness::host host(nullptr);
    for (int n : {0, 2})
        for (int c0 : {0, 1}) {
            auto f = random_frame(23, 17, 11);
            EXPECT_EQ(harness::run_and_check(host, f, n, c0, 1 - c0), "");
        }
    // No service table at all behaves like an empty executor slot.
    host.filter.exfunc = nullptr;
    auto f = random_frame(23, 17, 12);
    EXPECT_EQ(harness::run_and_check(host, f, 2, 0, 1), "");

    struct call {
        int t, threads;
        void *p1, *p2;
        int runs;
    };
    // The worker is passed as a plain function pointer, so its lambda cannot capture anything; a
    // static local can be used without capture. Since a static keeps its value, it is set
    // explicitly before the call.
    static call seen;
    seen = {-1, -1, nullptr, nullptr, 0};
    int x = 0, y = 0;
    // The fallback must look to the worker like an executor with one thread: id 0 of 1, both
    // pointers handed through unchanged, one run and TRUE as the result.
    EXPECT_EQ(run_single_thread(
                  [](int t, int threads, void* p1, void* p2) {
                      seen = {t, threads, p1, p2, seen.runs + 1};
                  },
                  &x, &y),
              TRUE);
    EXPECT_EQ(seen.t, 0);
    EXPECT_EQ(seen.threads, 1);
    EXPECT_EQ(seen.p1, &x);
    EXPECT_EQ(seen.p2, &y);
    EXPECT_EQ(seen.runs, 1);
}

TEST(Dispatch, ExecutorCallsPerPath) {
    harness::host host;
    harness::thread_count = 3;
    const struct {
        // Only 4:2:0 Lanczos needs two executor calls; both box modes and 4:2:2 Lanczos finish in
        // one.
        int n, c0, c1, calls;
    } cases[] = {{0, 1, 0, 1}, {0, 0, 1, 1}, {4, 1, 0, 1}, {4, 0, 1, 2}};
    for (const auto& c : cases) {
        auto f = random_frame(12, 6, 1);
        // The counter is shared by all frames, so it is cleared before each one to count that
        // frame's passes alone.
        harness::executor_calls = 0;
        host.set(c.n, c.c0, c.c1);
        host.run(f);
        EXPECT_EQ(harness::executor_calls.load(), c.calls);
    }
}

TEST(Dispatch, FailingExecutorStillGivesTheWholeFrame) {
    // A pass the executor reports as not run is run on the calling thread:
    // the frame is whole, the exchange and the executor calls as usual.
    const struct {
        const char* name;
        // Taking the type from the service table's own slot keeps these pointers identical in
        // signature to what the host stores.
        decltype(EXFUNC::exec_multi_thread_func) exec;
    } executors[] = {{"refusing", harness::refusing_exec},
                     {"run then fail", harness::run_then_fail_exec}};
    const struct {
        // calls counts attempts, not successes: a failed pass is not offered to the executor
        // again, so 4:2:0 Lanczos still makes two calls, one per pass.
        int n, c0, calls;
        bool exchanges;
    } paths[] = {{0, 1, 1, false}, {0, 0, 1, false}, {1, 1, 1, true},
                 {3, 1, 1, true},  {2, 0, 2, false}, {8, 0, 2, false}};
    harness::thread_count = 3;
    for (const auto& e : executors) {
        harness::host host(e.exec);
        for (const auto& p : paths)
            for (int w : {1, 7, 40}) {
                auto f = random_frame(w, 13, static_cast<unsigned>(w + p.n));
                harness::executor_calls = 0;
                EXPECT_EQ(harness::run_and_check(host, f, p.n, p.c0, 1 - p.c0), "") << e.name;
                EXPECT_EQ(host.exchanged, p.exchanges) << e.name << ", N " << p.n;
                EXPECT_EQ(harness::executor_calls.load(), p.calls) << e.name << ", N " << p.n;
            }
    }
}

TEST(FrameDispatch, RunsThroughTheExecutorWithItsContextOrOnTheCallingThread) {
    // The core's entry as a front-end calls it: the executor's context comes
    // back with every pass; without a run function the calling thread works.
    struct seen {
        int calls = 0;
        void* ctx = nullptr;
    };
    // The lambda captures nothing and reaches its state through ctx alone, which proves that the
    // context arrives. It runs the four ids one after another on the calling thread.
    auto record = [](void* ctx, MULTI_THREAD_FUNC fn, void* p1, void* p2) -> BOOL {
        auto* s = static_cast<seen*>(ctx);
        ++s->calls;
        s->ctx = ctx;
        for (int t = 0; t < 4; ++t) fn(t, 4, p1, p2);
        return TRUE;
    };
    for (bool with_executor : {true, false})
        for (int n : {-1, 0, 4, 12})
            for (bool mode422 : {true, false}) {
                auto f = random_frame(35, 18, static_cast<unsigned>(n + 20));
                // The expected frame is computed first, because processing may overwrite the edit
                // buffer in place. N values of -1 and 12 lie outside the range and must act like 0
                // and 8.
                const auto want = f.expected(n, mode422 ? 1 : 0, mode422 ? 0 : 1);
                seen s;
                // The unary plus turns the lambda into a function pointer, giving the conditional
                // a pointer type beside nullptr. The context is set in both cases, so the count
                // staying at 0 shows that it is the missing run function that matters.
                const chroma_executor exec = {with_executor ? +record : nullptr, &s};
                FILTER_PROC_INFO fpip = harness::frame_info(f);
                process_chroma_frame(chroma_settings{n, mode422}, &fpip, exec);
                // The exchange is visible only in the pointers of fpip. It must be read before the
                // vectors are swapped, because a swap moves the storage along and f.temp.data()
                // would then name the other buffer. After the swap f.edit holds the result for the
                // comparison.
                const bool exchanged = fpip.ycp_edit == reinterpret_cast<PIXEL_YC*>(f.temp.data());
                EXPECT_EQ(exchanged, mode422 && n > 0);
                if (exchanged) f.edit.swap(f.temp);
                EXPECT_EQ(frames::first_difference(f.edit, want, f.stride), "")
                    << "N " << n << (mode422 ? " 4:2:2" : " 4:2:0");
                EXPECT_EQ(s.calls, with_executor ? (!mode422 && n > 0 ? 2 : 1) : 0);
                if (with_executor) {
                    EXPECT_EQ(s.ctx, &s);
                }
            }
}

TEST(Dispatch, MoreThreadsThanRows) {
    harness::host host;
    // In 4:2:0 the threads share h / 2 row pairs, so height 4 leaves at most two of them with work
    // and height 1 leaves none.
    for (int threads : {5, 17, 64})
        for (int h : {1, 2, 3, 4})
            for (int n : {0, 3})
                for (int c0 : {0, 1}) {
                    harness::thread_count = threads;
                    auto f = random_frame(9, h, static_cast<unsigned>(h * 31 + n));
                    EXPECT_EQ(harness::run_and_check(host, f, n, c0, 1 - c0), "");
                }
}

TEST(Dispatch, EachWorkerWritesExactlyItsOwnRows) {
    // An executor that runs a single thread id shows which rows that thread
    // writes: those of its slice, and no others.
    harness::host host(harness::one_thread_exec);
    const int w = 13, h = 11;
    for (int threads : {1, 3, 4, 12})
        for (int t = 0; t < threads; ++t)
            for (int n : {0, 2})
                for (int c0 : {0, 1}) {
                    harness::thread_count = threads;
                    harness::only_thread = t;
                    const bool mode422 = c0 == 1;
                    // A 4:2:0 unit is a pair of rows. Eleven rows make five units; thread 1 of 3
                    // gets units 1 and 2, which are rows 2 to 5. Row 10 belongs to no unit, so no
                    // thread may change it.
                    const int units = mode422 ? h : h / 2;
                    const int rows_per_unit = mode422 ? 1 : 2;
                    const row_slice s = slice_units(t, threads, units);
                    const int r0 = s.begin * rows_per_unit, r1 = s.end * rows_per_unit;

                    auto f = random_frame(w, h, static_cast<unsigned>(t + 100 * threads));
                    // The 4:2:2 Lanczos result lands in the scratch frame.
                    const auto before = mode422 && n > 0 ? f.temp : f.edit;
                    const auto full = f.expected(n, c0, 1 - c0);
                    host.set(n, c0, 1 - c0);
                    host.run(f);
                    SCOPED_TRACE(testing::Message() << "thread " << t << " of " << threads << ", N "
                                                    << n << ", " << (mode422 ? "4:2:2" : "4:2:0"));
                    // The scan goes past the picture into the margin rows and the columns up to
                    // the stride, so a write outside the image fails too.
                    for (int r = 0; r < h + frames::margin_rows; ++r)
                        for (int x = 0; x < f.stride; ++x) {
                            const size_t i = static_cast<size_t>(r) * f.stride + x;
                            const bool own = r >= r0 && r < r1 && x < w;
                            // 4:2:0 Lanczos rows depend on every thread's first
                            // pass, so only "untouched elsewhere" is checked there.
                            if (!own) {
                                ASSERT_TRUE(f.edit[i] == before[i])
                                    << "row " << r << " column " << x;
                            } else if (mode422 || n == 0) {
                                ASSERT_TRUE(f.edit[i] == full[i]) << "row " << r << " column " << x;
                            }
                        }
                }
    // The selected id is shared harness state that outlives this test, so it is put back for the
    // tests that follow.
    harness::only_thread = -1;
}

TEST(Dispatch, NonsenseSizesWriteNothing) {
    // A negative width or height describes no pixels at all.
    harness::thread_count = 3;
    harness::host host;
    const struct {
        int w, h;
    } sizes[] = {{-3, 4}, {4, -3}, {-1, -1}, {-2147483647 - 1, 2}, {5, -2147483647 - 1}};
    for (const auto& s : sizes)
        for (int n : {0, 1, 8})
            for (int c0 : {0, 1}) {
                // The frame pointers start in the middle of 64-pixel buffers, so a stray write up
                // to 32 pixels before the start, as a negative size might cause, lands inside the
                // vector and shows up in the comparison below.
                std::vector<ref::pixel> edit(64, ref::pixel{1, 2, 3}), temp(64, frames::sentinel);
                FILTER_PROC_INFO fpip{};
                fpip.ycp_edit = reinterpret_cast<PIXEL_YC*>(edit.data() + 32);
                fpip.ycp_temp = reinterpret_cast<PIXEL_YC*>(temp.data() + 32);
                fpip.w = s.w;
                fpip.h = s.h;
                fpip.max_w = 4;
                host.set(n, c0, 1 - c0);
                // Called directly because the frame description is built by hand. A frame without
                // pixels is still a success, so the result must be TRUE.
                EXPECT_EQ(host.filter.func_proc(&host.filter, &fpip), TRUE);
                for (size_t i = 0; i < edit.size(); ++i) {
                    ASSERT_TRUE(edit[i] == (ref::pixel{1, 2, 3}))
                        << s.w << "x" << s.h << " N " << n;
                    ASSERT_TRUE(temp[i] == frames::sentinel) << s.w << "x" << s.h << " N " << n;
                }
            }
}
