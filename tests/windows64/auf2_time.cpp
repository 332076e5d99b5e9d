// Times velmora.auf2 on a 1920 x 1080 object: a whole call of func_proc_video
// (RGBA in, RGBA out, the host's two image copies included) next to the core
// alone (process_chroma_frame on the same frame, already in host format),
// each with one thread and with the front-end's pool (as many threads as
// the machine has, the caller among them).
//   "call, pool"       the loaded DLL's func_proc_video, as the host calls it;
//   "call, 1 thread"   the same road (process_video) with a pool of no threads;
//   "core"             the core with the same executors;
//   "host copies"      the stand-in host's get/set copies alone;
//   and the two conversions alone, on one thread;
// then the full-precision road (HF64 and PA64 objects through the
// image-resource services) beside the 8-bit one at 1920 x 1080 and
// 3840 x 2160, each call's time split into the host's image copies and the
// plug-in's own time.
// Times are the minimum over --runs runs of the mean per call (median after
// the slash). Prints a Markdown table.
//
//   velmora_auf2_time [PATH-TO-velmora.auf2] [--runs=R] [--min-run-ms=MS] [--quick]
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "chroma/frame_dispatch.h"
#include "chroma/row_slice.h"
#include "plugin2/buffer_sets.h"
#include "plugin2/plugin2.h"
#include "plugin2/thread_pool.h"
#include "tests/windows64/dll_entries.h"
#include "tests/windows64/exedit2_standin.h"

namespace {

constexpr int width = 1920, height = 1080;
int runs = 7;
double min_run_ms = 250;

struct timing {
    double best, median;
};

// Time spent inside the host's image services, added up by the services
// themselves (the full-precision table's), so that a call's time less
// theirs is the plug-in's own.
double service_ms = 0;

// Runs f in runs of at least min_run_ms each, after one warming call
// (buffers, threads, caches); hands each run's time, call count and time
// inside the services to done.
template <class F, class Done>
void in_runs(F f, Done done) {
    using clock = std::chrono::steady_clock;
    f();
    for (int r = 0; r < runs; ++r) {
        int calls = 0;
        service_ms = 0;
        const auto t0 = clock::now();
        double ms;
        do {
            f();
            ++calls;
            ms = std::chrono::duration<double, std::milli>(clock::now() - t0).count();
        } while (ms < min_run_ms);
        done(ms, calls, service_ms);
    }
}

// The best and the median run's mean call.
template <class F>
timing time_calls(F f) {
    std::vector<double> means;
    in_runs(f, [&](double ms, int calls, double) { means.push_back(ms / calls); });
    std::sort(means.begin(), means.end());
    return {means.front(), means[means.size() / 2]};
}

// A picture with the structure of video: smooth gradients, edges and noise.
std::vector<uint8_t> picture(int w = width, int h = height) {
    std::vector<uint8_t> img(static_cast<size_t>(w) * h * 4);
    std::mt19937 rng(1080);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &img[(static_cast<size_t>(y) * w + x) * 4];
            const bool block = ((x / 96) + (y / 72)) % 3 == 0;
            const int v[3] = {x * 255 / w, y * 255 / h, block ? 230 : (x ^ y) & 255};
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<uint8_t>(std::clamp(v[c] + noise(rng), 0, 255));
            p[3] = 255;
        }
    return img;
}

std::string ms(const timing& t) {
    char b[48];
    std::snprintf(b, sizeof b, "%.2f / %.2f", t.best, t.median);
    return b;
}

// The stand-in host's image for process_video calls made here directly.
const std::vector<uint8_t>* source_image;
std::vector<uint8_t> result_image;
void get_copy(PIXEL_RGBA* b) { std::memcpy(b, source_image->data(), source_image->size()); }
void set_copy(PIXEL_RGBA* b, int32_t, int32_t) {
    std::memcpy(result_image.data(), b, result_image.size());
}

struct in_service {
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    ~in_service() {
        service_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                          .count();
    }
};

// Calls of f in runs of at least min_run_ms: the best run's mean call, the
// least mean time in the services and the least mean time outside them.
struct split_timing {
    double call, copies, own;
};
template <class F>
split_timing time_split(F f) {
    split_timing best{1e300, 1e300, 1e300};
    in_runs(f, [&](double ms, int calls, double inside) {
        best.call = std::min(best.call, ms / calls);
        best.copies = std::min(best.copies, inside / calls);
        best.own = std::min(best.own, (ms - inside) / calls);
    });
    return best;
}

// The 8-bit services for the full-precision table, timed.
void get_timed(PIXEL_RGBA* b) {
    const in_service t;
    get_copy(b);
}
void set_timed(PIXEL_RGBA* b, int32_t w, int32_t h) {
    const in_service t;
    set_copy(b, w, h);
}

// The same for full-precision objects: the image-resource services as bare
// copies.
struct wide_object {
    int w, h;
    int32_t format;
    std::vector<uint16_t> source, result;
};
wide_object* current_wide;
bool wide_size(const char16_t*, int32_t* w, int32_t* h) {
    *w = current_wide->w;
    *h = current_wide->h;
    return true;
}
bool wide_get(const char16_t*, void* b, int32_t, int32_t, int32_t, int32_t) {
    const in_service t;
    std::memcpy(b, current_wide->source.data(), current_wide->source.size() * 2);
    return true;
}
bool wide_set(const char16_t*, const void* b, int32_t, int32_t, int32_t, int32_t) {
    const in_service t;
    std::memcpy(current_wide->result.data(), b, current_wide->result.size() * 2);
    return true;
}
ID3D11Texture2D* wide_texture(const char16_t*) {
    static standin2::standin_texture t;
    t = {standin2::texture_table(), current_wide->w, current_wide->h, current_wide->format};
    return reinterpret_cast<ID3D11Texture2D*>(&t);
}

// 8-bit calls against full-precision ones of the same picture, per size and
// thread count: whole call, the host's copies, the plug-in's own time.
void full_precision_table(worker_pool& none, worker_pool& pool, buffer_sets& sets) {
    std::printf("\nFull precision beside 8 bits (4:2:0, N = 2, BT.709): ms per call, the least "
                "of %d runs each; host copies: the time inside the host's image services; own: "
                "the rest of the call\n\n",
                runs);
    std::printf("| size | threads | object | whole call | host copies | own | own / 8-bit own |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    frame_settings fs;
    fs.chroma = {2, false};
    fs.matrix = velmora_map::rgb_matrix::bt709;
    for (const auto& size : {std::pair<int, int>{1920, 1080}, {3840, 2160}}) {
        const int w = size.first, h = size.second;
        const auto img = picture(w, h);
        OBJECT_INFO object = {};
        object.width = w;
        object.height = h;
        wide_object objects[2] = {{w, h, standin2::format_hf64, {}, {}},
                                  {w, h, standin2::format_pa64, {}, {}}};
        for (auto& o : objects) {
            o.source.resize(img.size());
            for (size_t i = 0; i < img.size(); ++i)
                o.source[i] = standin2::to_texel(img[i] / 255.0, o.format);
            o.result.resize(img.size());
        }
        for (int threads_case = 0; threads_case < 2; ++threads_case) {
            worker_pool& p = threads_case ? pool : none;
            const std::string threads =
                threads_case ? std::to_string(pool.thread_count()) : std::string("1");
            // 8 bits.
            source_image = &img;
            result_image.resize(img.size());
            FILTER_PROC_VIDEO eight = {};
            eight.object = &object;
            eight.get_image_data = get_timed;
            eight.set_image_data = set_timed;
            const split_timing t8 = time_split([&] { process_video(&eight, fs, p, sets); });
            std::printf("| %d x %d | %s | RGBA8 | %.2f | %.2f | %.2f | 1.00 |\n", w, h,
                        threads.c_str(), t8.call, t8.copies, t8.own);
            for (auto& o : objects) {
                current_wide = &o;
                FILTER_PROC_VIDEO video = eight;
                video.get_image_resource_size = wide_size;
                video.get_image_resource_texture2d = wide_texture;
                video.get_image_resource_data = wide_get;
                video.set_image_resource_data = wide_set;
                const split_timing t = time_split([&] { process_video(&video, fs, p, sets); });
                std::printf("| %d x %d | %s | %s | %.2f | %.2f | %.2f | %.2f |\n", w, h,
                            threads.c_str(), o.format == standin2::format_hf64 ? "HF64" : "PA64",
                            t.call, t.copies, t.own, t.own / t8.own);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = "velmora.auf2";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--runs=", 0) == 0)
            runs = std::max(1, std::atoi(a.c_str() + 7));
        else if (a.rfind("--min-run-ms=", 0) == 0)
            min_run_ms = std::atof(a.c_str() + 13);
        else if (a == "--quick")
            runs = 1, min_run_ms = 1;
        else
            path = a;
    }
    HMODULE dll = LoadLibraryA(path.c_str());
    standin2::plugin_entries entries;
    if (!dll || !standin2::find_entries(dll, &entries)) {
        std::fprintf(stderr, "cannot load %s\n", path.c_str());
        return 1;
    }
    entries.initialize(0x00210500);
    const standin2::host host(entries.get_table());

    const auto img = picture();
    source_image = &img;
    result_image.resize(img.size());
    const int cpus = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    worker_pool none, pool;
    pool.start(std::min(cpus, 32) - 1);
    buffer_sets sets;
    OBJECT_INFO object = {};
    object.width = width;
    object.height = height;
    FILTER_PROC_VIDEO video = {};
    video.object = &object;
    video.get_image_data = get_copy;
    video.set_image_data = set_copy;

    // The core alone on the frame in host format.
    std::vector<PIXEL_YC> host_frame(img.size() / 4), edit(host_frame.size()),
        temp(host_frame.size());

    const char* cap = std::getenv("VELMORA_MAX_ISA");
    std::printf(
        "1920 x 1080, %d threads in the pool, level cap %s; ms per call, best / median "
        "of %d runs\n\n",
        pool.thread_count(), cap ? cap : "none", runs);
    std::printf("| mode | N | matrix | reconstruction | threads | core | whole call | call / core |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    const char* const ways[] = {"replicate", "bilinear", "lanczos3"};
    const struct {
        int32_t sampling;
        double track;
        int32_t matrix;
        int32_t reconstruct = 0;  // the 再構成 item's value
    } cases[] = {{0, 2, 0},    {0, 0, 0},    {0, 8, 0}, {1, 2, 0}, {1, 0, 0},
                 {0, 2, 1},    {0, 2, 0, 1}, {0, 2, 0, 2}, {1, 2, 0, 1}, {1, 2, 0, 2}};
    for (const auto& c : cases) {
        standin2::settings s{c.track, c.sampling, c.matrix};
        s.reconstruct = c.reconstruct;
        frame_settings fs;
        fs.chroma = {order_of_track(c.track), c.sampling == 1};
        fs.chroma.reconstruct = static_cast<chroma_reconstruct>(c.reconstruct);
        fs.matrix = c.matrix ? velmora_map::rgb_matrix::bt601 : velmora_map::rgb_matrix::bt709;
        velmora_map::rgba8_to_host(img.data(), host_frame.data(), width * height, fs.matrix);
        for (int threads_case = 0; threads_case < 2; ++threads_case) {
            worker_pool& p = threads_case ? pool : none;
            const chroma_executor exec{threads_case ? worker_pool::run_on : nullptr, &p};
            // Filtered again each call, in place: the same work.
            std::memcpy(edit.data(), host_frame.data(), host_frame.size() * sizeof(PIXEL_YC));
            const timing core = time_calls([&] {
                FILTER_PROC_INFO info = {};
                info.ycp_edit = edit.data();
                info.ycp_temp = temp.data();
                info.w = width;
                info.h = height;
                info.max_w = width;
                process_chroma_frame(fs.chroma, &info, exec);
            });
            timing call;
            if (threads_case) {
                host.set_items(s);
                standin2::call one;
                one.w = width;
                one.h = height;
                one.image = img;  // filtered again each call: the same work
                call = time_calls([&] { host.proc(one); });
            } else {
                call = time_calls([&] { process_video(&video, fs, none, sets); });
            }
            std::printf("| %s | %g | %s | %s | %s | %s | %s | %.2f |\n",
                        c.sampling ? "4:2:2" : "4:2:0", c.track, c.matrix ? "BT.601" : "BT.709",
                        ways[c.reconstruct],
                        threads_case ? std::to_string(pool.thread_count()).c_str() : "1",
                        ms(core).c_str(), ms(call).c_str(), call.best / core.best);
        }
    }
    std::vector<uint8_t> copy(img.size());
    const timing copies = time_calls([&] {
        std::memcpy(copy.data(), img.data(), img.size());
        std::memcpy(result_image.data(), copy.data(), img.size());
    });
    std::printf("\nhost copies alone (get + set, 2 x 8 MB): %s ms\n", ms(copies).c_str());
    // Where one thread's call goes besides the core: the two conversions.
    for (const auto m : {velmora_map::rgb_matrix::bt709, velmora_map::rgb_matrix::bt601}) {
        const timing in = time_calls(
            [&] { velmora_map::rgba8_to_host(img.data(), edit.data(), width * height, m); });
        const timing out = time_calls(
            [&] { velmora_map::host_to_rgba8(edit.data(), copy.data(), width * height, m); });
        std::printf("%s, one thread: RGBA8 -> host %s ms, host -> RGBA8 %s ms\n",
                    m == velmora_map::rgb_matrix::bt709 ? "BT.709" : "BT.601", ms(in).c_str(),
                    ms(out).c_str());
    }
    // The same two on the pool, in the bands the front-end uses.
    struct bands {
        const uint8_t* in;
        PIXEL_YC* frame;
        uint8_t* out;
        bool back;
    };
    auto band = [](int t, int n, void* p, void*) {
        const auto& b = *static_cast<const bands*>(p);
        const row_slice s = slice_units(t, n, height);
        const size_t at = static_cast<size_t>(s.begin) * width;
        const int count = (s.end - s.begin) * width;
        if (count <= 0) return;
        if (b.back)
            velmora_map::host_to_rgba8(b.frame + at, b.out + 4 * at, count,
                                       velmora_map::rgb_matrix::bt709);
        else
            velmora_map::rgba8_to_host(b.in + 4 * at, b.frame + at, count,
                                       velmora_map::rgb_matrix::bt709);
    };
    bands to{img.data(), edit.data(), copy.data(), false},
        back{img.data(), edit.data(), copy.data(), true};
    const timing in_pool = time_calls([&] { pool.run(band, &to, nullptr); });
    const timing out_pool = time_calls([&] { pool.run(band, &back, nullptr); });
    const timing empty_pool =
        time_calls([&] { pool.run([](int, int, void*, void*) {}, nullptr, nullptr); });
    std::printf("BT.709, %d threads: RGBA8 -> host %s ms, host -> RGBA8 %s ms, empty job %s ms\n",
                pool.thread_count(), ms(in_pool).c_str(), ms(out_pool).c_str(),
                ms(empty_pool).c_str());
    full_precision_table(none, pool, sets);
    pool.stop();
    entries.uninitialize();
    FreeLibrary(dll);
    return 0;
}
