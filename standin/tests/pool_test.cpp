// The stand-in host's executor: a pool of threads started once, running the
// filter's real workers. Results must equal the plain reference model for
// any thread count; under ThreadSanitizer (tsan preset) the same runs show
// any race between the pool, the workers and the calling thread.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "standin/filter_host.h"
#include "standin/thread_pool.h"
#include "tests/support/frames.h"

namespace {

struct tally {
    std::vector<std::atomic<int>> runs;
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::atomic<int> bad_count{0};
    explicit tally(int n) : runs(n) {}
};

void VELMORA_CDECL count_worker(int thread_id, int thread_num, void* p1, void* p2) {
    auto* t = static_cast<tally*>(p1);
    if (thread_num != static_cast<int>(t->runs.size()) || p2 != p1) t->bad_count++;
    t->runs[thread_id]++;
    std::lock_guard<std::mutex> lock(t->mutex);
    t->threads.insert(std::this_thread::get_id());
}

TEST(ThreadPool, RunsEveryThreadIdOncePerCallOnThreadsStartedOnce) {
    for (int size : {1, 2, 7}) {
        standin::thread_pool pool(size);
        tally t(size);
        constexpr int calls = 200;
        for (int c = 0; c < calls; ++c) pool.run(count_worker, &t, &t);
        for (int id = 0; id < size; ++id)
            EXPECT_EQ(t.runs[id].load(), calls) << "size " << size << " id " << id;
        EXPECT_EQ(t.bad_count.load(), 0);
        EXPECT_EQ(t.threads.size(), static_cast<size_t>(size))
            << "threads are reused, caller is thread 0";
        EXPECT_TRUE(t.threads.count(std::this_thread::get_id()));
    }
}

// A run on fewer workers than the pool has: ids 0 ... workers - 1 once
// each, told that count, the rest left asleep; one worker is the caller
// alone. Runs of different widths follow each other on the same pool.
struct narrow_tally {
    std::vector<std::atomic<int>> runs;
    std::atomic<int> bad_count{0};
    std::atomic<int> off_caller{0};
    int expected_num = 0;
    std::thread::id caller;
    explicit narrow_tally(int n) : runs(n) {}
};

void VELMORA_CDECL narrow_worker(int thread_id, int thread_num, void* p1, void*) {
    auto* t = static_cast<narrow_tally*>(p1);
    if (thread_num != t->expected_num || thread_id < 0 || thread_id >= thread_num) t->bad_count++;
    if (std::this_thread::get_id() != t->caller) t->off_caller++;
    t->runs[thread_id]++;
}

TEST(ThreadPool, RunsOnlyTheWorkersAsked) {
    standin::thread_pool pool(7);
    struct {
        int asked, runs_on;
    } cases[] = {{1, 1}, {2, 2}, {7, 7}, {5, 5}, {0, 1}, {-3, 1}, {9, 7}, {3, 3}, {1, 1}, {7, 7}};
    for (int round = 0; round < 50; ++round)
        for (const auto& c : cases) {
            narrow_tally t(7);
            t.expected_num = c.runs_on;
            t.caller = std::this_thread::get_id();
            pool.run(narrow_worker, &t, nullptr, c.asked);
            for (int id = 0; id < 7; ++id)
                ASSERT_EQ(t.runs[id].load(), id < c.runs_on ? 1 : 0)
                    << "asked " << c.asked << ", id " << id;
            ASSERT_EQ(t.bad_count.load(), 0) << "asked " << c.asked;
            ASSERT_EQ(t.off_caller.load(), c.runs_on - 1) << "asked " << c.asked;
        }
}

// Work cut into more pieces than workers: every piece once, told the count,
// on no more threads than the workers asked.
struct piece_tally {
    std::vector<std::atomic<int>> runs;
    std::atomic<int> bad_count{0};
    std::mutex mutex;
    std::set<std::thread::id> threads;
    int expected_num = 0;
    explicit piece_tally(int n) : runs(n) {}
};

void VELMORA_CDECL piece_worker(int thread_id, int thread_num, void* p1, void*) {
    auto* t = static_cast<piece_tally*>(p1);
    if (thread_num != t->expected_num || thread_id < 0 || thread_id >= thread_num) {
        t->bad_count++;
        return;
    }
    t->runs[thread_id]++;
    std::lock_guard<std::mutex> lock(t->mutex);
    t->threads.insert(std::this_thread::get_id());
}

TEST(ThreadPool, SharesPiecesAmongTheWorkersAsked) {
    standin::thread_pool pool(6);
    struct {
        int workers, pieces, ids, threads_at_most;
    } cases[] = {{6, 24, 24, 6}, {3, 7, 7, 3}, {4, 4, 4, 4},  {2, 3, 3, 2},
                 {6, 2, 6, 6},   {1, 9, 1, 1}, {9, 40, 40, 6}};
    for (int round = 0; round < 30; ++round)
        for (const auto& c : cases) {
            piece_tally t(c.ids);
            t.expected_num = c.ids;
            pool.run(piece_worker, &t, nullptr, c.workers, c.pieces);
            for (int id = 0; id < c.ids; ++id)
                ASSERT_EQ(t.runs[id].load(), 1)
                    << c.workers << " workers, " << c.pieces << " pieces";
            ASSERT_EQ(t.bad_count.load(), 0) << c.workers << " workers, " << c.pieces << " pieces";
            ASSERT_LE(t.threads.size(), static_cast<size_t>(c.threads_at_most));
        }
}

// A thread held up in a piece does not hold up the pieces after it in its
// run: other threads take them. Piece 0 waits until pieces 1 ... 3 (the
// rest of the first thread's run) are done, which only another thread can
// do while it waits; with pieces bound to threads it would wait in vain.
struct held_up {
    std::atomic<int> others_done{0};
    std::atomic<bool> gave_up{false};
};

void VELMORA_CDECL held_up_worker(int thread_id, int, void* p1, void*) {
    auto* h = static_cast<held_up*>(p1);
    if (thread_id == 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (h->others_done.load() < 3)
            if (std::chrono::steady_clock::now() > until) {
                h->gave_up = true;
                return;
            }
        return;
    }
    if (thread_id <= 3) h->others_done++;
}

TEST(ThreadPool, OthersTakeThePiecesOfAThreadHeldUp) {
    standin::thread_pool pool(4);
    for (int round = 0; round < 5; ++round) {
        held_up h;
        pool.run(held_up_worker, &h, nullptr, 4, 16);
        EXPECT_FALSE(h.gave_up.load());
        EXPECT_EQ(h.others_done.load(), 3);
    }
}

// Under a process limit the pool starts what it can, down to the calling
// thread alone, says why, and still runs every id of its size once. The
// limit binds no root process, so as root the child becomes nobody first.
[[noreturn]] void run_pool_under_process_limit(int limit) {
    if (getuid() == 0) {
        const passwd* pw = getpwnam("nobody");
        if (!pw || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0) _exit(3);
    }
    rlimit rl{};
    rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(limit);
    if (setrlimit(RLIMIT_NPROC, &rl) != 0) _exit(4);
    standin::thread_pool pool(8);
    tally t(pool.size());
    pool.run(count_worker, &t, &t);
    bool ok = pool.size() <= limit && !pool.start_error().empty() && t.bad_count.load() == 0;
    for (int id = 0; id < pool.size(); ++id) ok = ok && t.runs[id].load() == 1;
    _exit(ok ? 0 : 1);
}

TEST(ThreadPool, StartsWhatAProcessLimitAllows) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int limit : {1, 3})
        EXPECT_EXIT(run_pool_under_process_limit(limit), ::testing::ExitedWithCode(0), "")
            << "limit " << limit;
}

struct setting {
    int n;
    standin::chroma_mode mode;
};

// One random frame through the host, against the reference model.
void expect_reference(standin::filter_host& host, int n, int w, int h, std::mt19937& rng) {
    frames::test_frame f(w, h);
    f.fill_random(rng, -2048, 2048);
    const auto want = f.expected(n, host.checks()[0], host.checks()[1]);
    PIXEL_YC* edit = reinterpret_cast<PIXEL_YC*>(f.edit.data());
    PIXEL_YC* got =
        host.process(edit, reinterpret_cast<PIXEL_YC*>(f.temp.data()), f.w, f.h, f.stride);
    const auto& result = got == edit ? f.edit : f.temp;
    for (int r = 0; r < f.h; ++r)
        for (int x = 0; x < f.w; ++x) {
            const size_t i = static_cast<size_t>(r) * f.stride + x;
            ASSERT_TRUE(result[i] == want[i])
                << "N " << n << ", " << f.w << " x " << f.h << ", pixel (" << x << ", " << r << ")";
        }
}

TEST(FilterHost, PoolOfAnySizeGivesTheReferenceResult) {
    const setting settings[] = {{0, standin::chroma_mode::yuv422},
                                {3, standin::chroma_mode::yuv422},
                                {0, standin::chroma_mode::yuv420},
                                {2, standin::chroma_mode::yuv420},
                                {8, standin::chroma_mode::yuv420}};
    const int sizes[][2] = {{37, 23}, {64, 48}, {5, 3}, {2, 1}};
    std::mt19937 rng(4);
    for (int threads : {2, 5, 16}) {
        standin::filter_host host(threads);
        for (const setting& s : settings) {
            host.set_n(s.n);
            host.select_mode(s.mode);
            for (const auto& wh : sizes)
                for (int frame = 0; frame < 3; ++frame) {
                    SCOPED_TRACE(std::to_string(threads) + " threads");
                    expect_reference(host, s.n, wh[0], wh[1], rng);
                }
        }
    }
}

// With a share of pixels set, a frame gets a thread for every share and
// every two rows, within the pool; without one, all of them; without a
// pool, one.
TEST(FilterHost, WorkersPerFrameFollowPixelsAndRows) {
    standin::filter_host host(8);
    EXPECT_EQ(host.workers_for(2, 2), 8);
    host.set_pixels_per_worker(1000);
    struct {
        int w, h, workers;
    } cases[] = {{2, 2, 1},     {31, 32, 1},   {32, 32, 1}, {1000, 2, 1}, {1000, 3, 2},
                 {1000, 4, 2},  {100, 30, 3},  {50, 40, 2}, {100, 80, 8}, {1920, 1080, 8},
                 {16384, 1, 1}, {1, 16384, 8}, {0, 0, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(host.workers_for(c.w, c.h), c.workers) << c.w << " x " << c.h;
    standin::filter_host alone(0);
    alone.set_pixels_per_worker(1000);
    EXPECT_EQ(alone.workers_for(1920, 1080), 1);
}

// Frames on either side of the share give the reference result.
TEST(FilterHost, FewerWorkersPerFrameGiveTheReferenceResult) {
    std::mt19937 rng(5);
    for (int pieces : {1, 3}) {
        SCOPED_TRACE(std::to_string(pieces) + " pieces per thread");
        standin::filter_host host(6);
        host.set_pixels_per_worker(300);
        host.set_pieces_per_worker(pieces);
        const int sizes[][2] = {{17, 17}, {40, 16}, {61, 29}, {8, 300}, {300, 3}};
        for (const setting& s :
             {setting{2, standin::chroma_mode::yuv420}, setting{0, standin::chroma_mode::yuv420},
              setting{3, standin::chroma_mode::yuv422}}) {
            host.set_n(s.n);
            host.select_mode(s.mode);
            for (const auto& wh : sizes) expect_reference(host, s.n, wh[0], wh[1], rng);
        }
    }
}

TEST(FilterHost, SettingsReachTheFilterAsClicks) {
    standin::filter_host host(3);
    EXPECT_EQ(host.mode(), standin::chroma_mode::yuv420);
    host.select_mode(standin::chroma_mode::yuv422);
    EXPECT_EQ(host.checks()[0], 1);
    EXPECT_EQ(host.checks()[1], 0);  // the filter cleared the other box
    EXPECT_EQ(host.window_updates(), 1);
    host.select_mode(standin::chroma_mode::yuv420);
    EXPECT_EQ(host.checks()[0], 0);
    EXPECT_EQ(host.checks()[1], 1);
    host.set_n(5);  // a track-bar move: func_update runs and changes nothing
    EXPECT_EQ(host.n(), 5);
    EXPECT_EQ(host.window_updates(), 2);
}

}  // namespace
