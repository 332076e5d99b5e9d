// What a call of velmora.auf2 costs on each path, on the Direct3D 11
// stand-in editor: bytes the host's data services move between video and
// main memory, and the time the calling thread spends inside
// func_proc_video (wall clock and the thread's own processor time). Under
// Wine the "GPU" is llvmpipe on this processor: its speed says nothing of a
// graphics card, so only the calling thread's side is reported. Not a test
// of speed; `--quick` runs one small case.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/windows64/d3d_standin.h"

using namespace d3dhost;

namespace {

double thread_seconds() {
    FILETIME created, ended, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user);
    auto s = [](const FILETIME& f) {
        return static_cast<double>((static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime) * 1e-7;
    };
    return s(kernel) + s(user);
}

double now_seconds() {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

struct figures {
    double wall = 1e9, thread = 1e9;
    uint64_t to_main = 0, to_video = 0;
    int draws = 0;
};

figures measure(host& h, const plugin& p, const image& in, int runs) {
    bool (*fn)(void*);
    std::memcpy(&fn, static_cast<const uint8_t*>(p.table) + 40, sizeof fn);
    figures best;
    for (int r = 0; r < runs + 1; ++r) {  // the first call compiles and checks
        image obj = in;
        double wall = 0, thread = 0;
        const report rep = h.call(obj, [&](void* video) {
            const double w0 = now_seconds(), t0 = thread_seconds();
            const bool ok = fn(video);
            wall = now_seconds() - w0;
            thread = thread_seconds() - t0;
            return ok;
        });
        if (!rep.result) std::fprintf(stderr, "a call returned false\n");
        if (r == 0) continue;
        best.wall = std::min(best.wall, wall);
        best.thread = std::min(best.thread, thread);
        best.to_main = rep.to_main;
        best.to_video = rep.to_video;
        best.draws = rep.draws;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const char* dll = argc > 1 ? argv[1] : "velmora.auf2";
    const bool quick = argc > 2 && std::string(argv[2]) == "--quick";
    host h;
    if (!h.ok()) {
        std::fprintf(stderr, "no device: %s\n", h.error().c_str());
        return 1;
    }
    plugin p;
    if (!p.load(dll) || !p.initialize(2001500)) {
        std::fprintf(stderr, "cannot load %s\n", dll);
        return 1;
    }
    const struct {
        int w, h;
    } sizes[] = {{1920, 1080}, {3840, 2160}};
    const struct {
        int n, sampling;
        const char* name;
    } cases[] = {{2, 0, "4:2:0 N=2"}, {2, 1, "4:2:2 N=2"}, {0, 0, "4:2:0 box"}};
    std::printf("| object | size | path | case | video -> main MB | main -> video MB | passes | "
                "inside func_proc_video, ms (wall) | calling thread's CPU, ms |\n");
    std::printf("|---|---|---|---|---:|---:|---:|---:|---:|\n");
    for (int format : {fmt_float16, fmt_unorm16})
        for (const auto& sz : sizes) {
            const int w = quick ? 64 : sz.w, hh = quick ? 36 : sz.h;
            image in(w, hh, format);
            for (int y = 0; y < hh; ++y)
                for (int x = 0; x < w; ++x) {
                    const double v[4] = {((x * 7) % 256) / 255.0, ((y * 5) % 256) / 255.0,
                                         ((x + y) % 256) / 255.0, 1.0};
                    in.set(x, y, v);
                }
            for (const auto& c : cases)
                for (int compute : {0, 1}) {
                    p.set_track(u"N", c.n);
                    p.set_select(u"サンプリング", c.sampling);
                    p.set_select(u"色変換", 0);
                    p.set_select(u"演算", compute);
                    const figures f = measure(h, p, in, quick ? 1 : 5);
                    std::printf("| %s | %dx%d | %s | %s | %.1f | %.1f | %d | %.2f | %.2f |\n",
                                format == fmt_float16 ? "R16G16B16A16_FLOAT" : "R16G16B16A16_UNORM",
                                w, hh, compute == 0 ? "GPU" : "CPU", c.name, static_cast<double>(f.to_main) / 1e6,
                                static_cast<double>(f.to_video) / 1e6, f.draws, f.wall * 1e3, f.thread * 1e3);
                }
            if (quick) break;
        }
    p.uninitialize();
    return 0;
}
