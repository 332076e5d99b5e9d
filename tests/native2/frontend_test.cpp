// The front-end's own parts, natively: settings, the worker pool, the buffer
// sets, and what no DLL test can reach (all 2^24 flat colours, running out
// of memory, a pool without threads).
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plugin2/buffer_sets.h"
#include "plugin2/gpu_path.h"
#include "plugin2/host_log.h"
#include "plugin2/plugin2.h"
#include "plugin2/thread_pool.h"
#include "tests/windows64/exedit2_standin.h"

namespace {

// A host that offers only the 8-bit image services.
FILTER_PROC_VIDEO rgba_only(const OBJECT_INFO* object, void (*get)(PIXEL_RGBA*),
                            void (*set)(PIXEL_RGBA*, int32_t, int32_t)) {
    // Value-initialising leaves the fields not set below null or zero. The object pointer is
    // stored as given, so the caller's OBJECT_INFO has to outlive the returned struct.
    FILTER_PROC_VIDEO v = {};
    v.object = object;
    v.get_image_data = get;
    v.set_image_data = set;
    return v;
}

TEST(Settings, TrackValueIsRoundedToNearestAndClamped) {
    const double inf = std::numeric_limits<double>::infinity();
    // The halves pin the rounding: 0.5 gives 1, where rounding half to even would give 0, and 7.5
    // gives 8. Out-of-range values and infinities land on the nearer end of 0 to 8, and NaN has to
    // give 0.
    const struct {
        double track;
        int n;
    } cases[] = {{2.0, 2},    {-5.0, 0},  {-0.4, 0},
                 {0.49, 0},   {0.5, 1},   {1.5, 2},
                 {2.4999, 2}, {7.5, 8},   {8.0, 8},
                 {9.7, 8},    {1e300, 8}, {-1e300, 0},
                 {inf, 8},    {-inf, 0},  {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const auto& c : cases) EXPECT_EQ(order_of_track(c.track), c.n) << c.track;
}

TEST(Settings, ReadOnceFromTheItemsUnknownSelectValuesMeanTheDefault) {
    const struct {
        int32_t sampling, matrix;
        bool mode422;
        velmora_map::rgb_matrix m;
    } cases[] = {{0, 0, false, velmora_map::rgb_matrix::bt709},
                 {1, 1, true, velmora_map::rgb_matrix::bt601},
                 {2, 2, false, velmora_map::rgb_matrix::bt709},
                 {-1, -1, false, velmora_map::rgb_matrix::bt709}};
    // The items are globals that read_settings takes its values from, so their state is copied
    // here and put back after the loop; otherwise later tests would see the last case's values.
    const FILTER_ITEM_TRACK n0 = item_n;
    const FILTER_ITEM_SELECT s0 = item_sampling, m0 = item_matrix;
    for (const auto& c : cases) {
        // 6.6 rounds to 7, which shows that the track goes through the same rounding as
        // order_of_track.
        item_n.value = 6.6;
        item_sampling.value = c.sampling;
        item_matrix.value = c.matrix;
        const frame_settings s = read_settings();
        EXPECT_EQ(s.chroma.n, 7);
        EXPECT_EQ(s.chroma.mode422, c.mode422) << c.sampling;
        EXPECT_EQ(s.matrix, c.m) << c.matrix;
    }
    item_n = n0;
    item_sampling = s0;
    item_matrix = m0;
}

// 再構成: its three values; any other (a project from a later version, a
// careless host) means replicate, the picture of 1.0 and 1.1.
TEST(Settings, ReconstructionUnknownValuesMeanReplicate) {
    const struct {
        int32_t value;
        chroma_reconstruct want;
    } cases[] = {{0, chroma_reconstruct::replicate},  {1, chroma_reconstruct::bilinear},
                 {2, chroma_reconstruct::lanczos3},   {3, chroma_reconstruct::replicate},
                 {-1, chroma_reconstruct::replicate}, {INT32_MAX, chroma_reconstruct::replicate}};
    const FILTER_ITEM_SELECT r0 = item_reconstruct;
    EXPECT_EQ(item_reconstruct.value, reconstruct_replicate) << "the default";
    EXPECT_EQ(read_settings().chroma.reconstruct, chroma_reconstruct::replicate);
    for (const auto& c : cases) {
        item_reconstruct.value = c.value;
        EXPECT_EQ(read_settings().chroma.reconstruct, c.want) << c.value;
    }
    item_reconstruct = r0;
}

TEST(Settings, ViewItemsAreClampedUnknownViewsMeanTheResult) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Gain is rounded and held to 1 to 64: 2.5 gives 3, 63.49 gives 63 and 65 gives 64. The split
    // is a percentage kept in tenths: 33.34 becomes 333, 33.35 becomes 334, and 150 is held at
    // 1000. NaN gives 8 and 500 here rather than the low end of the range, unlike the order track.
    const struct {
        int32_t view;
        double gain, split;
        view_kind kind;
        int want_gain, want_tenths;
    } cases[] = {{0, 8, 50, view_kind::result, 8, 500},
                 {1, 0, -5, view_kind::difference, 1, 0},
                 {2, 65, 150, view_kind::split, 64, 1000},
                 {2, 2.5, 33.34, view_kind::split, 3, 333},
                 {2, 63.49, 33.35, view_kind::split, 63, 334},
                 {3, nan, nan, view_kind::result, 8, 500},
                 {-1, 1e300, -1e300, view_kind::result, 64, 0}};
    const FILTER_ITEM_SELECT v0 = item_view;
    const FILTER_ITEM_TRACK g0 = item_gain, p0 = item_split;
    for (const auto& c : cases) {
        item_view.value = c.view;
        item_gain.value = c.gain;
        item_split.value = c.split;
        const frame_settings s = read_settings();
        EXPECT_EQ(s.view.kind, c.kind) << c.view;
        EXPECT_EQ(s.view.gain, c.want_gain) << c.gain;
        EXPECT_EQ(s.view.split_tenths, c.want_tenths) << c.split;
    }
    // The checks above are EXPECTs, which do not leave the function, so this restore is reached
    // even when a case fails.
    item_view = v0;
    item_gain = g0;
    item_split = p0;
}

// ---- worker pool -------------------------------------------------------------

struct piece_log {
    // Pieces run on several threads at once, so both containers are changed only under this lock.
    std::mutex lock;
    // A multiset, so that a piece run twice shows up as a second copy of its id.
    std::multiset<int> ids;
    // A set, so that one element at the end proves that all the pieces were told the same count.
    std::set<int> counts;
};

void VELMORA_CDECL log_piece(int id, int count, void* p1, void*) {
    auto* log = static_cast<piece_log*>(p1);
    std::lock_guard<std::mutex> hold(log->lock);
    log->ids.insert(id);
    log->counts.insert(count);
}

TEST(Pool, RunsEveryPieceOnceWithOneCount) {
    for (int workers : {0, 1, 3, 8}) {
        worker_pool pool;
        // start returns how many threads it got. The calling thread works too, so thread_count is
        // one more: 3 workers make 4 pieces, with ids 0 to 3.
        EXPECT_EQ(pool.start(workers), workers);
        EXPECT_EQ(pool.thread_count(), workers + 1);
        // Repeated rounds hand new jobs to threads that have already finished one. Each log lives
        // on the stack and is read without its lock, which holds only because run returns after
        // its last piece is done.
        for (int round = 0; round < 50; ++round) {
            piece_log log;
            pool.run(log_piece, &log, nullptr);
            ASSERT_EQ(log.counts, std::set<int>{workers + 1});
            ASSERT_EQ(log.ids.size(), static_cast<size_t>(workers + 1));
            for (int t = 0; t <= workers; ++t) ASSERT_EQ(log.ids.count(t), 1u) << t;
        }
        pool.stop();
        EXPECT_EQ(pool.thread_count(), 1);
        piece_log after;
        pool.run(log_piece, &after, nullptr);  // without threads: on the caller
        EXPECT_EQ(after.ids, std::multiset<int>{0});
    }
}

// A job whose pieces block until released.
struct gate {
    std::mutex lock;
    // Shared by both directions of waiting: the test waits for pieces to arrive, and the pieces
    // wait for the gate to open. That is why notify_all is used rather than notify_one, which
    // might wake the wrong waiter.
    std::condition_variable cv;
    bool open = false;
    int waiting = 0;
};

void VELMORA_CDECL wait_at_gate(int, int, void* p1, void*) {
    auto* g = static_cast<gate*>(p1);
    std::unique_lock<std::mutex> hold(g->lock);
    ++g->waiting;
    g->cv.notify_all();
    // Waiting releases the lock, so the other pieces can enter and be counted. The predicate makes
    // a piece that arrives after the opening pass straight through.
    g->cv.wait(hold, [g] { return g->open; });
}

TEST(Pool, ACallDoesNotWaitForAnotherCallsWork) {
    worker_pool pool;
    // Checked before the thread below exists: with fewer workers the count of 3 might never be
    // reached, and leaving the test with a joinable thread would end the program.
    ASSERT_EQ(pool.start(2), 2);
    gate g;
    // Caller A's three pieces hold both workers and A itself.
    std::thread a([&] { pool.run(wait_at_gate, &g, nullptr); });
    {
        std::unique_lock<std::mutex> hold(g.lock);
        // From here on both workers and caller A are known to be inside the gate, so the next run
        // can get no help from them.
        g.cv.wait(hold, [&] { return g.waiting == 3; });
    }
    // Caller B finishes its own job alone meanwhile.
    piece_log log;
    // The gate opens only after this returns. If run waited for a busy worker, the test would hang
    // here instead of failing a check.
    pool.run(log_piece, &log, nullptr);
    // This has to stay an EXPECT: an early return would leave the gate shut and thread a unjoined.
    EXPECT_EQ(log.ids.size(), 3u);
    {
        std::lock_guard<std::mutex> hold(g.lock);
        // Set under the lock so that a piece cannot test the flag, miss the notification and then
        // sleep for good.
        g.open = true;
    }
    g.cv.notify_all();
    // Thread a uses the gate and the pool by reference, so it is joined before either goes away.
    a.join();
    pool.stop();
}

TEST(Pool, ManyCallersAtOnce) {
    worker_pool pool;
    pool.start(3);
    // Atomic because the four caller threads may all add to it. They count here, and the check is
    // made once after the joins.
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                piece_log log;
                pool.run(log_piece, &log, nullptr);
                // Three workers and the caller make ids 0 to 3. A piece that went to another
                // caller's log would leave one id missing here and a duplicate there.
                if (log.ids != std::multiset<int>{0, 1, 2, 3}) ++wrong;
            }
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(wrong.load(), 0);
    pool.stop();
}

OBJECT_INFO object_of(int w, int h) {
    OBJECT_INFO o = {};
    o.width = w;
    o.height = h;
    return o;
}

// ---- buffer sets -------------------------------------------------------------

// Each call in flight has a set of its own; between calls one spare is
// kept, the one given back last, and it is lent only to a call it fits
// without being far too large.
TEST(Buffers, CallsInFlightHaveTheirOwnSetsAndOneSpareIsKept) {
    buffer_sets sets;
    buffer_set* a = sets.take(100);
    ASSERT_NE(a, nullptr);
    buffer_set* b = sets.take(80);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_NE(a->rgba, b->rgba);
    sets.give_back(a);
    EXPECT_EQ(sets.kept(), 1);
    sets.give_back(b);  // a is freed: b is the most recent
    EXPECT_EQ(sets.kept(), 1);
    EXPECT_EQ(sets.kept_bytes(), b->bytes());
    // The spare serves a call it fits.
    buffer_set* again = sets.take(60);
    EXPECT_EQ(again, b);
    EXPECT_EQ(sets.kept(), 0);
    sets.give_back(again);
    // Too small: it grows.
    buffer_set* grown = sets.take(1000);
    EXPECT_EQ(grown, b);
    EXPECT_GE(grown->pixels, 1000u);
    sets.give_back(grown);
    // Far too large for a small call: freed, the call gets its own size.
    buffer_set* small = sets.take(300);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->pixels, 300u);
    EXPECT_EQ(sets.kept(), 0);
    sets.give_back(small);
    // A full-precision part far larger than the call's is let go alone.
    buffer_set* wide = sets.take(300, 300);
    ASSERT_NE(wide, nullptr);
    EXPECT_GE(wide->wide_pixels, 300u);
    sets.give_back(wide);
    buffer_set* narrow = sets.take(300, 0);
    EXPECT_EQ(narrow, wide);
    EXPECT_EQ(narrow->wide_pixels, 0u);
    EXPECT_EQ(narrow->wide, nullptr);
    sets.give_back(narrow);
    sets.free_all();
    EXPECT_EQ(sets.kept(), 0);
}

// A burst of calls at once leaves one set, of the last call's size, once
// smaller calls follow.
TEST(Buffers, ABurstLeavesOneSpareOfTheRecentSize) {
    buffer_sets sets;
    std::vector<buffer_set*> burst;
    for (int i = 0; i < 16; ++i) burst.push_back(sets.take(4000, 4000));
    for (buffer_set* s : burst) {
        ASSERT_NE(s, nullptr);
        sets.give_back(s);
    }
    EXPECT_EQ(sets.kept(), 1);
    for (int i = 0; i < 5; ++i) {
        buffer_set* s = sets.take(100, 100);
        ASSERT_NE(s, nullptr);
        sets.give_back(s);
    }
    EXPECT_EQ(sets.kept(), 1);
    buffer_set recent;
    recent.pixels = recent.wide_pixels = 100;
    EXPECT_LE(sets.kept_bytes(), recent.bytes());
}

std::atomic<int> allocations_left{0};
void* failing_allocate(size_t bytes) {
    // fetch_sub returns the old value, so a start of 1 lets one call through and fails the next.
    // The counter then goes below zero and later calls keep failing.
    return allocations_left.fetch_sub(1) > 0 ? std::malloc(bytes) : nullptr;
}

TEST(Buffers, RunningOutOfMemoryFailsTheCallWithNothingWritten) {
    using namespace standin2;
    worker_pool pool;
    pool.start(2);
    for (int left : {0, 1, 2}) {
        // A new object for each round, so no buffer kept from an earlier round can stand in for a
        // failed allocation.
        buffer_sets sets(failing_allocate);
        allocations_left = left;
        const OBJECT_INFO object = object_of(64, 32);
        // The image services are plain function pointers, so the lambdas cannot capture and reach
        // their counter through a static. It is set to 0 by hand each round, since a static is
        // initialised only once.
        static int sets_called;
        sets_called = 0;
        FILTER_PROC_VIDEO video = rgba_only(&object, [](PIXEL_RGBA*) { ++sets_called; },
                                            [](PIXEL_RGBA*, int32_t, int32_t) { ++sets_called; });
        EXPECT_FALSE(process_video(&video, read_settings(), pool, sets)) << left;
        EXPECT_EQ(sets_called, 0) << "no image service is called without buffers";
        EXPECT_EQ(sets.kept(), 0) << "nothing is held after a failure";
    }
    pool.stop();
}

// ---- whole calls -------------------------------------------------------------

// Threads that cannot start leave the calling thread to do all: same result.
TEST(Calls, APoolWithoutThreadsGivesTheSameResult) {
    using namespace standin2;
    // The first pool is never started, so its runs stay on the calling thread; the second splits
    // the work into six pieces. Both use the same buffer sets.
    worker_pool none, some;
    some.start(5);
    buffer_sets sets;
    std::mt19937 rng(9);
    const int w = 123, h = 77;
    for (const settings& s : {settings{2, 0, 0}, settings{3, 1, 1}, settings{0, 0, 1}}) {
        const auto img = random_image(rng, w, h);
        const OBJECT_INFO object = object_of(w, h);
        std::vector<uint8_t> out[2];
        for (int i = 0; i < 2; ++i) {
            static std::vector<uint8_t>* image;
            static const std::vector<uint8_t>* source;
            // Captureless lambdas reach the buffers through these statics, which are pointed at
            // the current run's output and input before each call.
            image = &out[i];
            source = &img;
            FILTER_PROC_VIDEO video = rgba_only(
                &object,
                [](PIXEL_RGBA* b) { std::memcpy(b, source->data(), source->size()); },
                [](PIXEL_RGBA* b, int32_t, int32_t) {
                    image->assign(reinterpret_cast<uint8_t*>(b),
                                  reinterpret_cast<uint8_t*>(b) + source->size());
                });
            frame_settings fs;
            fs.chroma = {order_of_track(s.track), s.sampling == 1};
            fs.matrix =
                s.matrix == 1 ? velmora_map::rgb_matrix::bt601 : velmora_map::rgb_matrix::bt709;
            ASSERT_TRUE(process_video(&video, fs, i ? some : none, sets));
        }
        // The two outputs are compared byte for byte, so checking just the first against the model
        // covers both.
        EXPECT_EQ(out[0], out[1]);
        EXPECT_EQ(standin2::off_model(out[0], expected(img, w, h, s), w), "");
    }
    some.stop();
}

// On the pool, every pass of the core and frames with fewer rows or row
// pairs than pieces (one row, one pair, an odd last row) give the model's
// picture.
TEST(Calls, SmallFramesOnThePoolMatchTheModel) {
    using namespace standin2;
    worker_pool pool;
    pool.start(5);
    buffer_sets sets;
    std::mt19937 rng(31);
    // Five workers and the caller make six pieces, so the heights 1 to 4 leave some without a row.
    // The 11 rows are five pairs and an odd last row.
    const int sizes[][2] = {{1, 1}, {6, 1}, {1, 2}, {7, 3}, {9, 4}, {5, 11}, {40, 13}, {64, 40}};
    const settings all[] = {{2, 0, 0}, {8, 0, 1}, {0, 0, 0}, {0, 1, 1}, {3, 1, 0}};
    for (const auto& size : sizes)
        for (const settings& s : all) {
            const int w = size[0], h = size[1];
            const auto img = random_image(rng, w, h);
            const OBJECT_INFO object = object_of(w, h);
            static std::vector<uint8_t> out;
            static const std::vector<uint8_t>* source;
            // Set again for each case, because the image it points at lives for one iteration
            // only.
            source = &img;
            FILTER_PROC_VIDEO video = rgba_only(
                &object,
                [](PIXEL_RGBA* b) { std::memcpy(b, source->data(), source->size()); },
                [](PIXEL_RGBA* b, int32_t, int32_t) {
                    out.assign(reinterpret_cast<uint8_t*>(b),
                               reinterpret_cast<uint8_t*>(b) + source->size());
                });
            frame_settings fs;
            fs.chroma = {order_of_track(s.track), s.sampling == 1};
            fs.matrix =
                s.matrix == 1 ? velmora_map::rgb_matrix::bt601 : velmora_map::rgb_matrix::bt709;
            ASSERT_TRUE(process_video(&video, fs, pool, sets));
            EXPECT_EQ(off_model(out, expected(img, w, h, s), w), "")
                << w << " x " << h << " N " << s.track << " sampling " << s.sampling;
        }
    pool.stop();
}

}  // namespace

namespace {

// The largest image taken, 16384 x 16384, for real: about 5 GiB between
// the stand-in host's image and the call's buffers, too much to run with
// every test on a shared machine, so it is run by hand:
//   velmora_auf2_tests --gtest_also_run_disabled_tests --gtest_filter=*Largest*
// It must either filter (a flat picture then comes back unchanged) or fail
// with nothing written.
TEST(Calls, DISABLED_LargestImageWorksOrFailsCleanly) {
    using namespace standin2;
    const host hst(static_cast<const void*>(GetFilterPluginTable()));
    call c;
    c.w = c.h = max_image_side;
    const uint8_t colour[4] = {201, 37, 118, 99};
    // The cast comes first so that the whole product is computed in size_t: 16384 x 16384 x 4 is
    // 2^30 bytes.
    c.image.resize(static_cast<size_t>(c.w) * c.h * 4);
    for (size_t i = 0; i < c.image.size(); ++i) c.image[i] = colour[i % 4];
    for (const settings& s : {settings{2, 0, 0}, settings{8, 1, 1}}) {
        const bool r = hst.run(c, s);
        EXPECT_EQ(c.fault, "");
        EXPECT_EQ(c.sets, r ? 1 : 0);
        // The same comparison serves both outcomes, and it leaves the image flat for the second
        // setting. The ASSERT stops at the first wrong byte instead of reporting up to 2^30 of
        // them.
        for (size_t i = 0; i < c.image.size(); ++i)
            ASSERT_EQ(c.image[i], colour[i % 4]) << "byte " << i << (r ? "" : " after a failure");
        std::printf("16384 x 16384, N %g, sampling %d: %s\n", s.track, s.sampling,
                    r ? "filtered" : "refused");
        // The call object is reused, so its counters start again from zero; otherwise a second
        // success would show 2 sets.
        c.sets = c.gets = 0;
    }
}

// ---- the host's version and log -------------------------------------------------

std::vector<std::u16string> logged;
void note_info(LOG_HANDLE*, const char16_t* m) { logged.push_back(u"info " + std::u16string(m)); }
void note_warn(LOG_HANDLE*, const char16_t* m) { logged.push_back(u"warn " + std::u16string(m)); }

int poison_calls = 0;
uintptr_t poison() {
    ++poison_calls;
    return 0;
}
int eight_bit_calls = 0;
void count_get(PIXEL_RGBA*) { ++eight_bit_calls; }
void count_set(PIXEL_RGBA*, int32_t, int32_t) { ++eight_bit_calls; }

// Whatever lies past the struct a version had is never called: every slot
// from the version's end on holds a pointer that counts its calls.
TEST(HostVersions, NothingPastTheVersionsStructIsCalled) {
    const struct {
        uint32_t version;
        int end;  // bytes the host's struct has
    } cases[] = {{0, 152}, {1999999, 224}, {2004700, 152}, {2004800, 264}, {2010399, 288}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        ASSERT_TRUE(InitializePlugin(c.version));
        const OBJECT_INFO object = object_of(16, 8);
        alignas(8) uint8_t raw[sizeof(FILTER_PROC_VIDEO)];
        FILTER_PROC_VIDEO base = rgba_only(&object, count_get, count_set);
        std::memcpy(raw, &base, sizeof raw);  // null services
        // Below 2004800 even the slots the struct has from 144 on are not
        // the version's to use; later, only those past its end.
        const int first_poison = c.version < host_version_image_services ? 32 : c.end;
        for (size_t at = static_cast<size_t>(first_poison); at < sizeof raw; at += 8) {
            void* f = reinterpret_cast<void*>(poison);
            std::memcpy(raw + at, &f, 8);
        }
        poison_calls = eight_bit_calls = 0;
        item_compute.value = compute_cpu;
        EXPECT_TRUE(func_proc_video(reinterpret_cast<FILTER_PROC_VIDEO*>(raw)));
        item_compute.value = compute_gpu;
        EXPECT_TRUE(func_proc_video(reinterpret_cast<FILTER_PROC_VIDEO*>(raw)));
        EXPECT_EQ(poison_calls, 0);
        EXPECT_EQ(eight_bit_calls, 4);  // no other road offered here
        UninitializePlugin();
    }
}

TEST(HostLog, OncePerCauseSixteenInAllNoneWithoutAHandle) {
    LOG_HANDLE handle = {nullptr, note_info, note_warn, nullptr, nullptr};
    logged.clear();
    InitializeLogger(&handle);
    ASSERT_TRUE(InitializePlugin(2010500));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].rfind(u"info Velmora " VELMORA_TEST_VERSION u": host version 2010500; "),
              0u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(host_log_warn_once("a", u"first"), i == 0);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1], u"warn Velmora " VELMORA_TEST_VERSION u": first");
    for (int i = 0; i < 40; ++i) host_log_warn_once("cause " + std::to_string(i), u"more");
    EXPECT_EQ(logged.size(), static_cast<size_t>(host_log_max_lines));
    // A new session tells again.
    UninitializePlugin();
    InitializeLogger(&handle);
    ASSERT_TRUE(InitializePlugin(2004700));
    EXPECT_EQ(logged.size(), static_cast<size_t>(host_log_max_lines) + 1);
    EXPECT_NE(logged.back().find(u"8 bits only"), std::u16string::npos);
    EXPECT_TRUE(host_log_warn_once("a", u"again"));
    UninitializePlugin();
    // The handle is let go with the session: a host that gives none next
    // time hears nothing.
    const size_t before = logged.size();
    ASSERT_TRUE(InitializePlugin(2010500));
    host_log_warn_once("b", u"unheard");
    EXPECT_EQ(logged.size(), before);
    UninitializePlugin();
}

TEST(HostLog, TextBecomesUtf16) {
    EXPECT_EQ(utf16_of("plain"), u"plain");
    EXPECT_EQ(utf16_of("\xe8\x89\xb2 \xf0\x9f\x98\x80"), u"色 \U0001F600");
    EXPECT_EQ(utf16_of("bad \xff byte"), u"bad \u00ff byte");
    EXPECT_EQ(utf16_of("cut \xe8\x89"), u"cut \u00e8\u0089");
}

TEST(HostLog, AVariantInTheItemsWords) {
    gpu_variant v;
    v.n = 8;
    v.mode422 = true;
    v.siting = gpu_siting::top_left;
    v.matrix = velmora_map::rgb_matrix::bt601;
    v.view = gpu_view::difference;
    v.reconstruct = gpu_reconstruct::lanczos3;
    v.object = gpu_object::unorm16;
    EXPECT_EQ(gpu_variant_words(v), u"N=8, サンプリング=YUV422(YUY2相当), 位置=左上, 再構成=Lanczos3, "
                                    u"色変換=BT.601, 表示=差分, object R16G16B16A16_UNORM");
    EXPECT_EQ(gpu_variant_words(gpu_variant()), u"N=2, サンプリング=YUV420(YV12相当), 位置=中央, "
                                                u"再構成=複製, 色変換=BT.709, 表示=結果, object "
                                                u"R16G16B16A16_FLOAT");
}

}  // namespace
