// Times velmora.so's f0r_update on a 1920 x 1080 RGBA frame, as a host calls
// it (the module's pool), and the same frame on one thread, beside
// velmora.auf2's 8-bit road natively (process_video with bare image copies,
// its pool and none) on the same work: 4:2:0 at N = 2, BT.709, each view.
// Times are the least and the median over --runs runs of the mean per call.
// Prints a Markdown table.
//
//   velmora_frei0r_time [PATH-TO-velmora.so] [--runs=R] [--min-run-ms=MS]
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "frei0r/frame.h"
#include "frei0r/frei0r_api.h"
#include "frei0r/settings.h"
#include "plugin2/buffer_sets.h"
#include "plugin2/plugin2.h"
#include "plugin2/thread_pool.h"

namespace {

constexpr int width = 1920, height = 1080;
int runs = 7;
double min_run_ms = 300;

// Milliseconds per call, each a mean over one run: the least of the runs and their median.
struct timing {
    double best, median;
};

// Calls f once off the clock, so first-use costs stay out of the figures. Each run then repeats f
// until min_run_ms has passed and divides by the calls made: at 300 ms, a 4 ms call is averaged
// over about 75 calls. The test sits at the end of the loop, so calls is at least 1 even when
// min_run_ms is 0.
template <class F>
timing time_calls(F f) {
    using clock = std::chrono::steady_clock;
    f();
    std::vector<double> means;
    for (int r = 0; r < runs; ++r) {
        int calls = 0;
        const auto t0 = clock::now();
        double ms;
        do {
            f();
            ++calls;
            ms = std::chrono::duration<double, std::milli>(clock::now() - t0).count();
        } while (ms < min_run_ms);
        means.push_back(ms / calls);
    }
    std::sort(means.begin(), means.end());
    // With 7 runs the median is means[3]; with an even count such as 4 it is means[2], the upper
    // of the middle two. main keeps runs at 1 or more, so means is not empty.
    return {means.front(), means[means.size() / 2]};
}

// velmora.auf2's image services as bare copies of one RGBA frame.
std::vector<PIXEL_RGBA> image;
void get_image(PIXEL_RGBA* buffer) {
    std::memcpy(buffer, image.data(), image.size() * sizeof(PIXEL_RGBA));
}
// Ignores the size it is given and copies image.size() pixels, so the buffer must hold the whole
// frame.
void set_image(PIXEL_RGBA* buffer, int32_t, int32_t) {
    std::memcpy(image.data(), buffer, image.size() * sizeof(PIXEL_RGBA));
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // rfind from position 0 can match only at the start, which makes it a prefix test; the 7
        // and 13 below are the prefixes' lengths. Anything else is taken as the module's path, the
        // last one winning.
        if (a.rfind("--runs=", 0) == 0)
            runs = std::max(1, std::atoi(a.c_str() + 7));
        else if (a.rfind("--min-run-ms=", 0) == 0)
            min_run_ms = std::atof(a.c_str() + 13);
        else
            path = argv[i];
    }
    if (!path) path = VELMORA_FREI0R_MODULE;
    void* so = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!so) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    // decltype only borrows the types from the header, so the program calls the module's functions
    // through these pointers and needs no definition of them at link time.
    auto construct = reinterpret_cast<decltype(&f0r_construct)>(dlsym(so, "f0r_construct"));
    auto destruct = reinterpret_cast<decltype(&f0r_destruct)>(dlsym(so, "f0r_destruct"));
    auto set = reinterpret_cast<decltype(&f0r_set_param_value)>(dlsym(so, "f0r_set_param_value"));
    auto update = reinterpret_cast<decltype(&f0r_update)>(dlsym(so, "f0r_update"));

    // A fixed seed gives the same noise, alpha bytes included, on every run of the program.
    std::mt19937 rnd(1);
    std::vector<uint8_t> in(4 * size_t{width} * height), out(in.size());
    for (auto& b : in) b = static_cast<uint8_t>(rnd());

    f0r_instance_t inst = construct(width, height);
    worker_pool pool;
    const int cpus = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // The calling thread works too, hence one fewer to start: 8 CPUs give 7 threads.
    // hardware_concurrency may return 0, which the line above turns into 1.
    pool.start(std::min(cpus, 32) - 1);
    worker_pool no_threads;
    buffer_sets sets;

    // Both image callbacks copy image.size() pixels, so this must come before the first
    // process_video.
    image.resize(size_t{width} * height);
    OBJECT_INFO object{};
    object.width = width;
    object.height = height;
    FILTER_PROC_VIDEO video{};
    video.object = &object;
    video.get_image_data = get_image;
    video.set_image_data = set_image;

    std::printf("1920 x 1080 RGBA, 4:2:0, N = 2, BT.709; ms per frame, least / median of %d "
                "runs; pool: %d threads with the caller\n\n",
                runs, pool.thread_count());
    std::printf("| view | velmora.so f0r_update, pool | velmora.so, 1 thread | "
                "velmora.auf2 8-bit road, pool | velmora.auf2 8-bit road, 1 thread |\n");
    std::printf("|---|---|---|---|---|\n");
    const char* views[] = {"result", "difference", "split"};
    // v indexes the words and is cast to both view enums, so the words must stay in the
    // enumerators' order.
    for (int v = 0; v < 3; ++v) {
        // A string parameter is passed as a pointer to a char*, so the word needs a variable whose
        // address can be given.
        const char* word = views[v];
        set(inst, &word, 5);
        vf0r::settings s;
        s.view = static_cast<vf0r::view_kind>(v);
        const timing so_pool = time_calls([&] {
            update(inst, 0, reinterpret_cast<const uint32_t*>(in.data()),
                   reinterpret_cast<uint32_t*>(out.data()));
        });
        // Calls the filter linked into this program, not the loaded module; the null pool keeps it
        // on this thread.
        const timing so_one = time_calls(
            [&] { vf0r::filter_frame(s, width, height, in.data(), out.data(), nullptr, sets); });
        frame_settings fs{};
        fs.chroma = chroma_settings{2, false, chroma_siting::center, chroma_reconstruct::replicate};
        fs.matrix = velmora_map::rgb_matrix::bt709;
        fs.view.kind = static_cast<view_kind>(v);
        fs.gpu = false;
        // Each call filters the image the last one left: the work does not
        // depend on the picture.
        std::memcpy(image.data(), in.data(), in.size());
        const timing auf2_pool = time_calls([&] { process_video(&video, fs, pool, sets); });
        const timing auf2_one = time_calls([&] { process_video(&video, fs, no_threads, sets); });
        std::printf("| %s | %.2f / %.2f | %.2f / %.2f | %.2f / %.2f | %.2f / %.2f |\n", word,
                    so_pool.best, so_pool.median, so_one.best, so_one.median, auf2_pool.best,
                    auf2_pool.median, auf2_one.best, auf2_one.median);
    }
    // One copy of 1920 x 1080 x 4 = 8294400 bytes; the zeros are unused arguments.
    const timing copy = time_calls([&] { set_image(reinterpret_cast<PIXEL_RGBA*>(out.data()), 0, 0); });
    std::printf("\nvelmora.auf2's columns include the stand-in host's two image copies "
                "(get and set), %.2f ms each on one thread.\n", copy.best);
    // The instance goes before dlclose, since destruct is code inside the module.
    destruct(inst);
    pool.stop();
    dlclose(so);
    return 0;
}
