// Loads the built velmora.auf the way the host does and checks it from the
// outside: the exports, every word of the record by raw byte offset (not
// through the module's own declarations, so a slip there cannot hide), and
// frames through func_proc on real Windows threads, against the reference.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/raw_filter.h"

namespace {

std::string dll_path = "velmora.auf";
HMODULE dll = nullptr;
const uint8_t* record = nullptr;

using raw::ptr;
using raw::word;
using raw::worker_fn;

typedef int(__cdecl* proc_fn)(void* fp, void* fpip);
typedef int(__cdecl* update_fn)(void* fp, int status);
typedef int(__cdecl* exec_fn)(worker_fn, void*, void*);

// ---- a host made of raw words -------------------------------------------

int thread_count = 1;
int exec_calls = 0;
int window_updates = 0;

struct thread_job {
    worker_fn fn;
    int id, count;
    void *p1, *p2;
};

DWORD WINAPI thread_main(LPVOID arg) {
    auto* job = static_cast<thread_job*>(arg);
    job->fn(job->id, job->count, job->p1, job->p2);
    return 0;
}

// Runs fn on `count` Windows threads and returns when all are done.
void run_on_threads(worker_fn fn, void* p1, void* p2, int count) {
    thread_job jobs[64];
    HANDLE threads[64];
    for (int t = 0; t < count; ++t) {
        jobs[t] = {fn, t, count, p1, p2};
        threads[t] = CreateThread(nullptr, 0, thread_main, &jobs[t], 0, nullptr);
        if (!threads[t]) std::abort();
    }
    WaitForMultipleObjects(static_cast<DWORD>(count), threads, TRUE, INFINITE);
    for (int t = 0; t < count; ++t) CloseHandle(threads[t]);
}

int __cdecl windows_exec(worker_fn fn, void* p1, void* p2) {
    ++exec_calls;
    run_on_threads(fn, p1, p2, thread_count);
    return 1;
}

// Executors that report failure: one that never runs the worker (the host
// could not start its threads), one that runs it and still says it did not.
int __cdecl refusing_exec(worker_fn, void*, void*) {
    ++exec_calls;
    return 0;
}

int __cdecl run_then_fail_exec(worker_fn fn, void* p1, void* p2) {
    windows_exec(fn, p1, p2);
    return 0;
}

int __cdecl window_update(void*) {
    ++window_updates;
    return 1;
}

struct raw_host : raw::live_filter {
    explicit raw_host(exec_fn exec)
        : live_filter(record, reinterpret_cast<void*>(window_update),
                      reinterpret_cast<void*>(exec)) {}

    // One frame through func_proc; the result is taken from ycp_edit.
    void run(frames::test_frame& f) {
        raw::frame_info info(f);
        ASSERT_NE(func_proc(), nullptr);
        ASSERT_EQ(reinterpret_cast<proc_fn>(func_proc())(filter, info.words), 1);
        ASSERT_TRUE(info.take_result(f)) << "ycp_edit points to neither buffer";
    }
};

std::string check_frame(raw_host& host, frames::test_frame& f, int n, int c0, int c1) {
    const auto want = f.expected(n, c0, c1);
    host.track[0] = n;
    host.check[0] = c0;
    host.check[1] = c1;
    host.run(f);
    std::string e = frames::first_difference(f.edit, want, f.stride);
    if (e.empty()) e = frames::margin_damage(f, f.edit);
    const bool lanczos420 = n > 0 && !(c0 != 0 && c1 == 0);
    if (e.empty())
        e = lanczos420 ? frames::rows_below_damage(f, f.temp) : frames::margin_damage(f, f.temp);
    if (!e.empty())
        e = std::to_string(f.w) + "x" + std::to_string(f.h) + " N " + std::to_string(n) +
            " checks " + std::to_string(c0) + "/" + std::to_string(c1) + ", " +
            std::to_string(thread_count) + " threads: " + e;
    return e;
}

}  // namespace

TEST(Dll, ExportsBothNamesForOneEntry) {
    FARPROC a = GetProcAddress(dll, "GetFilterTable");
    FARPROC b = GetProcAddress(dll, "GetFilterTable@0");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(a), reinterpret_cast<void*>(b));
    auto get = reinterpret_cast<const uint8_t*(__cdecl*)()>(a);
    EXPECT_EQ(get(), record);
    EXPECT_EQ(get(), get());
}

TEST(Dll, RecordWordsByOffset) {
    EXPECT_EQ(word(record, 0), 0x00041000u);
    EXPECT_EQ(word(record, 4), 0u);
    EXPECT_EQ(word(record, 8), 0u);
    EXPECT_STREQ(ptr<const char>(record, 12), "Velmora");
    EXPECT_EQ(word(record, 16), 1u);
    EXPECT_STREQ(ptr<const char*>(record, 20)[0], "N");
    EXPECT_EQ(ptr<int>(record, 24)[0], 2);
    EXPECT_EQ(ptr<int>(record, 28)[0], 0);
    EXPECT_EQ(ptr<int>(record, 32)[0], 8);
    EXPECT_EQ(word(record, 36), 2u);
    const unsigned char box422[] = {'Y', 'U', 'V',  '4',  '2',  '2',  '(', 'Y', 'U',
                                    'Y', '2', 0x91, 0x8A, 0x93, 0x96, ')', 0};
    const unsigned char box420[] = {'Y', 'U', 'V',  '4',  '2',  '0',  '(', 'Y', 'V',
                                    '1', '2', 0x91, 0x8A, 0x93, 0x96, ')', 0};
    EXPECT_EQ(std::memcmp(ptr<const char*>(record, 40)[0], box422, sizeof box422), 0);
    EXPECT_EQ(std::memcmp(ptr<const char*>(record, 40)[1], box420, sizeof box420), 0);
    EXPECT_EQ(ptr<int>(record, 44)[0], 0);
    EXPECT_EQ(ptr<int>(record, 44)[1], 1);

    // Callbacks point into the module.
    const uintptr_t lo = reinterpret_cast<uintptr_t>(dll);
    for (int offset : {48, 60}) {
        EXPECT_GT(word(record, offset), lo) << offset;
        EXPECT_LT(word(record, offset), lo + 0x1000000u) << offset;
    }
    // The information text.
    const char* info = ptr<const char>(record, 84);
    ASSERT_NE(info, nullptr);
    EXPECT_NE(std::strstr(info, "Velmora"), nullptr);
    // Everything else is zero.
    for (int offset = 52; offset < 140; offset += 4)
        if (offset != 60 && offset != 84)
            EXPECT_EQ(word(record, offset), 0u) << "offset " << offset;
}

TEST(Dll, CheckBoxesStayExclusive) {
    raw_host host(windows_exec);
    auto update = reinterpret_cast<update_fn>(host.func_update());
    const struct {
        int status, c0, c1, out0, out1, refreshes;
    } cases[] = {{0x20000, 1, 1, 1, 0, 1},
                 {0x20001, 0, 0, 1, 0, 1},
                 {0x20001, 5, 0, 5, 0, 0},
                 {0x20000, 0, 0, 0, 1, 1},
                 {0x10000, 1, 1, 1, 1, 0}};
    for (const auto& c : cases) {
        host.check[0] = c.c0;
        host.check[1] = c.c1;
        window_updates = 0;
        EXPECT_EQ(update(host.filter, c.status), 1);
        EXPECT_EQ(host.check[0], c.out0);
        EXPECT_EQ(host.check[1], c.out1);
        EXPECT_EQ(window_updates, c.refreshes);
    }
}

TEST(Dll, FreshFilterRunsLanczos2In420) {
    raw_host host(windows_exec);
    thread_count = 2;
    frames::test_frame f(30, 20);
    std::mt19937 rng(3);
    f.fill_random(rng, -2048, 2047);
    const auto want = f.expected(2, 0, 1);
    exec_calls = 0;
    host.run(f);
    EXPECT_EQ(frames::first_difference(f.edit, want, f.stride), "");
    EXPECT_EQ(exec_calls, 2);
}

TEST(Dll, FramesMatchTheReferenceOnWindowsThreads) {
    std::mt19937 rng(77);
    std::uniform_int_distribution<int> size(1, 200), extra(0, 7), order(-2, 10);
    const int thread_counts[] = {1, 2, 3, 4, 8, 17};
    for (int i = 0; i < 72; ++i) {
        thread_count = thread_counts[i % 6];
        raw_host host(windows_exec);
        frames::test_frame f(i < 6 ? i : size(rng), i < 6 ? 6 - i : size(rng) / 2 + 1, extra(rng));
        const bool extreme = i % 4 == 0;
        f.fill_random(rng, extreme ? -32768 : -2048, extreme ? 32767 : 2047);
        const int c0 = (i / 6) & 1;
        ASSERT_EQ(check_frame(host, f, order(rng), c0, 1 - c0), "") << "case " << i;
    }
}

TEST(Dll, NullExecutorSlotRunsOnTheCallingThread) {
    raw_host host(nullptr);
    std::mt19937 rng(5);
    for (int n : {0, 1, 2, 8})
        for (int c0 : {0, 1}) {
            frames::test_frame f(45, 31, 2);
            f.fill_random(rng, -2048, 2047);
            EXPECT_EQ(check_frame(host, f, n, c0, 1 - c0), "");
        }
}

TEST(Dll, FailingExecutorStillGivesTheWholeFrame) {
    // A pass the executor reports as not run is run on the calling thread:
    // the frame is whole, and each pass still goes to the executor once.
    const struct {
        const char* name;
        exec_fn exec;
    } executors[] = {{"refusing", refusing_exec}, {"run then fail", run_then_fail_exec}};
    const struct {
        int n, c0, calls;
    } paths[] = {{0, 1, 1}, {0, 0, 1}, {1, 1, 1}, {3, 1, 1}, {2, 0, 2}, {8, 0, 2}};
    std::mt19937 rng(8);
    thread_count = 3;
    for (const auto& e : executors) {
        raw_host host(e.exec);
        for (const auto& p : paths) {
            frames::test_frame f(41, 23, 2);
            f.fill_random(rng, -2048, 2047);
            exec_calls = 0;
            EXPECT_EQ(check_frame(host, f, p.n, p.c0, 1 - p.c0), "") << e.name;
            EXPECT_EQ(exec_calls, p.calls) << e.name << ", N " << p.n;
        }
    }
}

// Runs only the even thread ids of the call, then reports failure: on the
// one-sweep 4:2:0 path the first call has then written some slices of the
// frame in place, and the filter must run exactly the others.
int __cdecl run_some_then_fail_exec(worker_fn fn, void* p1, void* p2) {
    ++exec_calls;
    for (int t = 0; t < thread_count; t += 2) fn(t, thread_count, p1, p2);
    return 0;
}

TEST(Dll, AnExecutorThatRunsSomeSlicesAndFailsStillGivesTheWholeFrame) {
    std::mt19937 rng(10);
    raw_host host(run_some_then_fail_exec);
    for (int threads : {2, 3, 5, 8, 17})
        for (int n : {1, 2, 8})
            for (int h : {23, 64, 61}) {
                thread_count = threads;
                frames::test_frame f(41, h, 2);
                f.fill_random(rng, -2048, 2047);
                exec_calls = 0;
                EXPECT_EQ(check_frame(host, f, n, 0, 1), "");
                EXPECT_EQ(exec_calls, 2);
            }
    thread_count = 1;
}

// Two Windows threads per pass, with no shared counters.
int __cdecl two_thread_exec(worker_fn fn, void* p1, void* p2) {
    run_on_threads(fn, p1, p2, 2);
    return 1;
}

// Frames through one live filter of the record; "" when every one matched
// the reference, otherwise the first that did not.
std::string drive(int which, int frame_count) {
    raw_host host(which == 0 ? two_thread_exec : nullptr);
    std::mt19937 rng(static_cast<unsigned>(which + 1));
    std::uniform_int_distribution<int> width(1, 72), height(1, 30), extra(0, 4);
    for (int k = 0; k < frame_count; ++k) {
        // The two filters never share an order and, but for the box frames,
        // never a mode.
        const int n = k % 97 == 0 ? 0 : which == 0 ? 1 + k % 8 : 8 - k % 8;
        const int c0 = (k / 50 + which) % 2;
        frames::test_frame f(width(rng), height(rng), extra(rng));
        f.fill_random(rng, -2048, 2047);
        const auto want = f.expected(n, c0, 1 - c0);
        host.track[0] = n;
        host.check[0] = c0;
        host.check[1] = 1 - c0;
        raw::frame_info info(f);
        reinterpret_cast<proc_fn>(host.func_proc())(host.filter, info.words);
        std::string e = info.take_result(f) ? frames::first_difference(f.edit, want, f.stride)
                                            : "ycp_edit points to neither buffer";
        if (e.empty()) e = frames::margin_damage(f, f.edit);
        if (!e.empty())
            return "filter " + std::to_string(which) + ", frame " + std::to_string(k) + " (" +
                   std::to_string(f.w) + "x" + std::to_string(f.h) + ", N " + std::to_string(n) +
                   ", checks " + std::to_string(c0) + "/" + std::to_string(1 - c0) + "): " + e;
    }
    return "";
}

struct drive_job {
    int which, frame_count;
    std::string error;
};

DWORD WINAPI drive_main(LPVOID arg) {
    auto* job = static_cast<drive_job*>(arg);
    job->error = drive(job->which, job->frame_count);
    return 0;
}

TEST(Dll, TwoFiltersOnTwoThreadsEachGetTheirOwnFrames) {
    // Two live filters made from the one record, driven at the same time from
    // two Windows threads with different orders and modes.
    drive_job jobs[2] = {{0, 2000, ""}, {1, 2000, ""}};
    HANDLE other = CreateThread(nullptr, 0, drive_main, &jobs[1], 0, nullptr);
    ASSERT_NE(other, nullptr);
    drive_main(&jobs[0]);
    WaitForSingleObject(other, INFINITE);
    CloseHandle(other);
    EXPECT_EQ(jobs[0].error, "");
    EXPECT_EQ(jobs[1].error, "");
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc > 1) dll_path = argv[1];
    dll = LoadLibraryA(dll_path.c_str());
    if (!dll) {
        std::fprintf(stderr, "cannot load %s (error %lu)\n", dll_path.c_str(), GetLastError());
        return 1;
    }
    auto get = reinterpret_cast<const uint8_t*(__cdecl*)()>(GetProcAddress(dll, "GetFilterTable"));
    if (!get) {
        std::fprintf(stderr, "%s exports no GetFilterTable\n", dll_path.c_str());
        return 1;
    }
    record = get();
    return RUN_ALL_TESTS();
}
