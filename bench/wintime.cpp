// Times the 32-bit velmora.auf the way the host drives it: LoadLibrary,
// GetFilterTable, a live FILTER copied from the record with the host's
// track, check and service-table pointers filled in, and func_proc on a
// frame of the benchmark's size and contents (bench/config.h), once with the
// executor slot null (the filter runs on the calling thread) and once with a
// pool of Windows threads behind it (every case's runs interleaved);
// --threads=K runs only K (0 = null).
// Prints CSV on stdout:
//   mode,n,width,height,threads,ms_min,ms_median,frames,ms_best
// ms_min is the minimum over --runs runs of the mean frame time of a run,
// ms_median the median of those means, ms_best the fastest single frame (the
// same statistics as velmora_bench).
//
//   velmora_wintime [--dll=PATH] [--threads=K] [--runs=R] [--min-run-ms=MS] [--quick]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/config.h"
#include "bench/content.h"
#include "host/aviutl_filter.h"

namespace {

// ---- a pool of Windows threads behind the executor slot ---------------------

struct pool {
    int size = 0;
    std::vector<HANDLE> threads, start, done;
    MULTI_THREAD_FUNC fn = nullptr;
    void* p1 = nullptr;
    void* p2 = nullptr;
    volatile LONG stopping = 0;
    struct arg {
        pool* p;
        int id;
    };
    std::vector<arg> args;

    static DWORD WINAPI serve(LPVOID a) {
        auto* self = static_cast<arg*>(a);
        pool& p = *self->p;
        for (;;) {
            WaitForSingleObject(p.start[self->id], INFINITE);
            if (p.stopping) return 0;
            p.fn(self->id, p.size, p.p1, p.p2);
            SetEvent(p.done[self->id]);
        }
    }

    explicit pool(int n) : size(n), args(n) {
        for (int t = 1; t < n; ++t) {
            args[t] = {this, t};
            start.push_back(CreateEventA(nullptr, FALSE, FALSE, nullptr));
            done.push_back(CreateEventA(nullptr, FALSE, FALSE, nullptr));
        }
        // start/done are indexed by thread id; id 0 (the caller) has none.
        start.insert(start.begin(), nullptr);
        done.insert(done.begin(), nullptr);
        for (int t = 1; t < n; ++t)
            threads.push_back(CreateThread(nullptr, 0, serve, &args[t], 0, nullptr));
    }
    ~pool() {
        stopping = 1;
        for (int t = 1; t < size; ++t) SetEvent(start[t]);
        if (!threads.empty())
            WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE,
                                   INFINITE);
        for (HANDLE h : threads) CloseHandle(h);
        for (int t = 1; t < size; ++t) {
            CloseHandle(start[t]);
            CloseHandle(done[t]);
        }
    }
    void run(MULTI_THREAD_FUNC f, void* a, void* b) {
        fn = f;
        p1 = a;
        p2 = b;
        for (int t = 1; t < size; ++t) SetEvent(start[t]);
        f(0, size, a, b);
        if (size > 1)
            WaitForMultipleObjects(static_cast<DWORD>(size - 1), done.data() + 1, TRUE, INFINITE);
    }
};

pool* the_pool = nullptr;

BOOL VELMORA_CDECL pool_exec(MULTI_THREAD_FUNC fn, void* p1, void* p2) {
    the_pool->run(fn, p1, p2);
    return TRUE;
}

BOOL VELMORA_CDECL window_update(FILTER*) { return TRUE; }

double now_ms() {
    static LARGE_INTEGER freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) * 1000.0 / static_cast<double>(freq.QuadPart);
}

bool take(const char* arg, const char* flag, std::string* value) {
    const size_t len = std::strlen(flag);
    if (std::strncmp(arg, flag, len) != 0 || arg[len] != '=') return false;
    *value = arg + len + 1;
    return true;
}

struct run_options {
    int runs;
    double min_run_ms;
};

// One path on one thread count, and its figures so far.
struct path_case {
    int threads = 0;  // 0: executor slot null
    bool yuv420 = false;
    int n = 0;
    pool* threads_pool = nullptr;
    int per_run = 1;  // frames a run
    std::vector<double> means;
    double best = 1e300;
};

// Every path on every thread count, one CSV row each. The runs of all cases
// are interleaved in a shuffled order, so that load from elsewhere on the
// machine spreads over every case alike rather than hitting a few.
void time_paths(FILTER& filter, int* track, int* check, EXFUNC& exfunc,
                const std::vector<int>& thread_counts, const run_options& o) {
    std::vector<std::unique_ptr<pool>> pools;
    std::vector<path_case> cases;
    for (int t : thread_counts) {
        pools.push_back(t > 0 ? std::make_unique<pool>(t) : nullptr);
        for (bool yuv420 : {false, true})
            for (int n : bench::orders) {
                path_case c;
                c.threads = t;
                c.yuv420 = yuv420;
                c.n = n;
                c.threads_pool = pools.back().get();
                cases.push_back(c);
            }
    }

    const int w = bench::fhd.w, h = bench::fhd.h;
    const size_t pixels = bench::fhd.pixels();
    std::vector<PIXEL_YC> src(pixels), edit(pixels), temp(pixels);
    bench::fill_frame(src.data(), w, h, w);

    auto select = [&](const path_case& c) {
        the_pool = c.threads_pool;
        exfunc.exec_multi_thread_func = c.threads_pool ? pool_exec : nullptr;
        check[0] = c.yuv420 ? 0 : 1;  // the host's check-box values
        check[1] = c.yuv420 ? 1 : 0;
        track[0] = c.n;
    };
    auto frame = [&]() {
        FILTER_PROC_INFO info;
        std::memset(&info, 0, sizeof info);
        info.ycp_edit = edit.data();
        info.ycp_temp = temp.data();
        info.w = w;
        info.h = h;
        info.max_w = w;
        std::memcpy(edit.data(), src.data(), bench::fhd.frame_bytes());  // untimed
        const double t0 = now_ms();
        filter.func_proc(&filter, &info);
        return now_ms() - t0;
    };

    for (path_case& c : cases) {
        select(c);
        frame();  // warm-up
        c.per_run = std::max(1, static_cast<int>(o.min_run_ms / std::max(frame(), 0.01)));
    }
    std::vector<size_t> order(cases.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    bench::noise shuffle(7);
    for (int r = 0; r < o.runs; ++r) {
        for (size_t i = order.size(); i > 1; --i)
            std::swap(order[i - 1], order[shuffle.next() % i]);
        for (size_t i : order) {
            path_case& c = cases[i];
            select(c);
            frame();  // the path's first frame after another path's
            double sum = 0;
            for (int k = 0; k < c.per_run; ++k) {
                const double t = frame();
                sum += t;
                c.best = std::min(c.best, t);
            }
            c.means.push_back(sum / c.per_run);
        }
    }

    for (path_case& c : cases) {
        std::sort(c.means.begin(), c.means.end());
        std::printf("%s,%d,%d,%d,%d,%.4f,%.4f,%d,%.4f\n", c.yuv420 ? "420" : "422", c.n, w, h,
                    c.threads, c.means.front(), c.means[c.means.size() / 2], c.per_run * o.runs,
                    c.best);
    }
    std::fflush(stdout);
    exfunc.exec_multi_thread_func = nullptr;
    the_pool = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dll_path = "velmora.auf", v;
    std::vector<int> thread_counts(std::begin(bench::wine_thread_counts),
                                   std::end(bench::wine_thread_counts));
    run_options o{bench::wine_run.repetitions, bench::wine_run.min_seconds * 1000};
    for (int i = 1; i < argc; ++i) {
        if (take(argv[i], "--dll", &v))
            dll_path = v;
        else if (take(argv[i], "--threads", &v))
            thread_counts = {std::max(0, std::atoi(v.c_str()))};
        else if (take(argv[i], "--runs", &v))
            o.runs = std::max(1, std::atoi(v.c_str()));
        else if (take(argv[i], "--min-run-ms", &v))
            o.min_run_ms = std::atof(v.c_str());
        else if (std::strcmp(argv[i], "--quick") == 0)
            o = {bench::quick_run.repetitions, bench::quick_run.min_seconds * 1000};
        else {
            std::fprintf(stderr,
                         "usage: velmora_wintime [--dll=PATH] [--threads=K] [--runs=R] "
                         "[--min-run-ms=MS] [--quick]\n");
            return 2;
        }
    }

    HMODULE dll = LoadLibraryA(dll_path.c_str());
    if (!dll) {
        std::fprintf(stderr, "velmora_wintime: cannot load %s (error %lu)\n", dll_path.c_str(),
                     GetLastError());
        return 1;
    }
    auto get = reinterpret_cast<FILTER_DLL*(VELMORA_CDECL*)()>(
        reinterpret_cast<void*>(GetProcAddress(dll, "GetFilterTable")));
    if (!get || !get()) {
        std::fprintf(stderr, "velmora_wintime: no GetFilterTable in %s\n", dll_path.c_str());
        return 1;
    }

    // The live filter, as the host makes it from the record.
    FILTER filter = *get();
    int track[1] = {filter.track_default ? filter.track_default[0] : 0};
    int check[2] = {0, 1};
    static EXFUNC exfunc;
    std::memset(&exfunc, 0, sizeof exfunc);
    exfunc.filter_window_update = window_update;
    filter.track = track;
    filter.check = check;
    filter.exfunc = &exfunc;
    if (!filter.func_proc) {
        std::fprintf(stderr, "velmora_wintime: the record has no func_proc\n");
        return 1;
    }

    std::printf("mode,n,width,height,threads,ms_min,ms_median,frames,ms_best\n");
    time_paths(filter, track, check, exfunc, thread_counts, o);
    FreeLibrary(dll);
    return 0;
}
