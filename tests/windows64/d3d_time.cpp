// velmora.auf2 on the Direct3D 11 stand-in: per call of func_proc_video at
// 1920 x 1080 and 3840 x 2160, on each object format and each road the
// plug-in offers (the "演算" item's values when it has one), the bytes moved
// between video and main memory and the time the calling thread spends in
// the call (and, of that, inside the host's services). Under Wine the
// "GPU" is llvmpipe on this CPU: its times say nothing of a graphics card;
// the bytes are what carries over. The first call of each case is shown on
// its own (a road may check itself once), then the median of --runs calls.
// Prints a Markdown table; then a second one, for GPU variants met one
// after another in a fresh session: the time inside D3DCompile for each
// variant (all its passes), and its first call against the call after it
// (the first call's extra time is the compile and the self-check).
//
//   velmora_d3d_time [PATH-TO-velmora.auf2] [--runs=R] [--quick] [--reconstruct=V]
// (V: the 再構成 item's value, 0 replicate by default.)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/windows64/d3d_standin.h"

namespace {

using namespace d3dhost;

struct road {
    const char* name;
    int value;  // of 演算; -1: the item is not there, the plug-in as it is
};

const char* format_label(int f) {
    return f == fmt_float16 ? "half float" : f == fmt_unorm16 ? "16-bit UNORM" : "8-bit UNORM";
}

// An opaque picture with colour detail, premultiplied like the host's.
image picture(int w, int h, int format) {
    image im(w, h, format);
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(0, 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double a = (x + y) % 7 == 0 ? 0.5 : 1.0;
            const double v[4] = {a * u(rng), a * ((x / 3) % 2), a * (y % 5) / 4.0, a};
            im.set(x, y, v);
        }
    return im;
}

struct variant {
    int n, sampling, siting, view;
};

std::string variant_label(const variant& v) {
    const char* sitings[] = {"centred", "left", "top-left"};
    const char* views[] = {"result", "difference", "split"};
    return "N = " + std::to_string(v.n) + (v.sampling ? ", 4:2:2" : ", 4:2:0") + ", " +
           sitings[v.siting] + ", " + views[v.view];
}

// The compile table: each variant's first call and the next one on the
// same object, in a session of its own plug-in with the compiler hook
// timing D3DCompile.
int compile_table(host& gpu, const std::string& path, bool quick) {
    plugin p;
    if (!p.load(path.c_str()) || !compiler_hook::install(p.dll) || !p.start(2010500)) {
        std::fprintf(stderr, "cannot load, hook or start %s\n", path.c_str());
        return 1;
    }
    std::vector<variant> variants;
    for (int n = 0; n <= 8; ++n) variants.push_back({n, 0, 0, 0});
    for (int n : {0, 2, 8}) variants.push_back({n, 1, 0, 0});
    variants.push_back({8, 0, 1, 0});
    variants.push_back({8, 0, 2, 0});
    variants.push_back({8, 0, 0, 1});
    variants.push_back({8, 0, 0, 2});
    int w = 1920, h = 1080;
    if (quick) {
        variants = {{2, 0, 0, 0}, {8, 1, 0, 0}};
        w = 64;
        h = 36;
    }
    const image start = picture(w, h, fmt_float16);
    std::printf("\n| variant (%d × %d, half float, BT.709) | passes | ms in D3DCompile | first call, "
                "ms | next call, ms | first call's extra, ms |\n|---|---|---|---|---|---|\n",
                w, h);
    int status = 0;
    p.set_select(u"演算", 0);
    p.set_select(u"色変換", 0);
    for (const variant& v : variants) {
        p.set_track(u"N", v.n);
        p.set_select(u"サンプリング", v.sampling);
        p.set_select(u"位置", v.siting);
        p.set_select(u"表示", v.view);
        const compiler_hook::tally before = compiler_hook::counts();
        image first = start, next = start;
        const report a = p.proc(gpu, first, modes());
        const compiler_hook::tally after = compiler_hook::counts();
        const report b = p.proc(gpu, next, modes());
        if (!a.result || !b.result || b.draws == 0) {
            std::fprintf(stderr, "%s: %s\n", variant_label(v).c_str(),
                         b.draws == 0 ? "not on the GPU" : "returned false");
            status = 1;
        }
        std::printf("| %s | %d | %.0f | %.0f | %.0f | %.0f |\n", variant_label(v).c_str(),
                    after.compiles - before.compiles,
                    1e3 * (after.compile_seconds - before.compile_seconds), 1e3 * a.seconds,
                    1e3 * b.seconds, 1e3 * (a.seconds - b.seconds));
    }
    p.uninitialize();
    p.unload();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = "velmora.auf2";
    int runs = 5;
    int reconstruct = 0;
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick")
            quick = true;
        else if (a.rfind("--runs=", 0) == 0)
            runs = std::max(1, std::atoi(a.c_str() + 7));
        else if (a.rfind("--reconstruct=", 0) == 0)
            reconstruct = std::atoi(a.c_str() + 14);
        else
            path = a;
    }
    host gpu;
    if (!gpu.ok()) {
        std::fprintf(stderr, "no Direct3D 11 device: %s\n", gpu.error().c_str());
        return 1;
    }
    plugin p;
    if (!p.load(path.c_str()) || !p.initialize || !p.start(2010500)) {
        std::fprintf(stderr, "cannot load or initialise %s\n", path.c_str());
        return 1;
    }
    p.set_track(u"N", 2);
    p.set_select(u"サンプリング", 0);
    p.set_select(u"色変換", 0);
    if (reconstruct != 0 && !p.set_select(u"再構成", reconstruct)) {
        std::fprintf(stderr, "%s has no 再構成 item\n", path.c_str());
        return 1;
    }
    std::vector<road> roads;
    if (p.set_select(u"演算", 0)) {
        roads.push_back({"GPU", 0});
        roads.push_back({"CPU", 1});
    } else {
        roads.push_back({"as built (no 演算 item)", -1});
    }
    struct size {
        int w, h;
    };
    std::vector<size> sizes = {{1920, 1080}, {3840, 2160}};
    if (quick) {
        sizes = {{64, 36}};
        runs = 1;
    }

    std::printf(
        "| size | object | road | call | to main memory | to video memory | passes | "
        "ms in the call | of which in services |\n|---|---|---|---|---|---|---|---|---|\n");
    int status = 0;
    for (const size& s : sizes)
        for (int format : {fmt_float16, fmt_unorm16, fmt_unorm8})
            for (const road& r : roads) {
                if (r.value >= 0) p.set_select(u"演算", r.value);
                const image start = picture(s.w, s.h, format);
                std::vector<double> ms, in_services;
                report last;
                for (int i = 0; i <= runs; ++i) {
                    image obj = start;
                    last = p.proc(gpu, obj, modes());
                    if (!last.result || !last.faults.empty()) {
                        std::fprintf(
                            stderr, "%dx%d %s %s: %s\n", s.w, s.h, format_label(format), r.name,
                            last.faults.empty() ? "returned false" : last.faults[0].c_str());
                        status = 1;
                    }
                    if (i == 0) {
                        std::printf(
                            "| %d × %d | %s | %s | first | %llu | %llu | %d | %.1f | %.1f |\n", s.w,
                            s.h, format_label(format), r.name,
                            static_cast<unsigned long long>(last.to_main),
                            static_cast<unsigned long long>(last.to_video), last.draws,
                            1e3 * last.seconds, 1e3 * last.service_seconds);
                        continue;
                    }
                    ms.push_back(1e3 * last.seconds);
                    in_services.push_back(1e3 * last.service_seconds);
                }
                std::sort(ms.begin(), ms.end());
                std::sort(in_services.begin(), in_services.end());
                std::printf(
                    "| %d × %d | %s | %s | median of %d | %llu | %llu | %d | %.1f | %.1f |\n", s.w,
                    s.h, format_label(format), r.name, runs,
                    static_cast<unsigned long long>(last.to_main),
                    static_cast<unsigned long long>(last.to_video), last.draws, ms[ms.size() / 2],
                    in_services[in_services.size() / 2]);
            }
    p.uninitialize();
    p.unload();
    return compile_table(gpu, path, quick) | status;
}
