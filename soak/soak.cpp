// Native soak: thousands of frames through the stand-in host while the
// track bar, the mode (by clicks through func_update), the executor's
// thread count, the frame size and the kernel variant change between
// frames. Every frame must equal the reference with its margins intact, and
// memory at the end must be what it was after the warm-up.
//
//   velmora_soak [--frames N] [--size WxH] [--seed S] [--tolerance-kib K]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "chroma/kernels.h"
#include "tests/support/frame_check.h"
#include "soak/sequence.h"
#include "standin/filter_host.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELMORA_SANITIZED 1
#endif
#endif

namespace {

struct memory {
    long peak_kib = -1;  // VmHWM
    long rss_kib = -1;   // VmRSS
};

memory read_memory() {
    memory m;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, "VmHWM:", 6) == 0)
                m.peak_kib = std::strtol(line + 6, nullptr, 10);
            if (std::strncmp(line, "VmRSS:", 6) == 0)
                m.rss_kib = std::strtol(line + 6, nullptr, 10);
        }
        std::fclose(f);
    }
    return m;
}

struct options {
    long frames = 2000;
    int max_w = 320;
    int max_h = 240;
    uint64_t seed = 6;
    long tolerance_kib = 2048;
};

bool parse(int argc, char** argv, options& o) {
    for (int i = 1; i < argc; i += 2) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!v) return false;
        if (a == "--frames")
            o.frames = std::strtol(v, nullptr, 10);
        else if (a == "--seed")
            o.seed = std::strtoull(v, nullptr, 10);
        else if (a == "--tolerance-kib")
            o.tolerance_kib = std::strtol(v, nullptr, 10);
        else if (a == "--size") {
            if (std::sscanf(v, "%dx%d", &o.max_w, &o.max_h) != 2) return false;
        } else
            return false;
    }
    return o.frames > 0 && o.max_w > 0 && o.max_h > 0;
}

struct soaker {
    const chroma_kernels* variants[16];
    int variant_count = available_chroma_kernels(variants, 16);
    std::unique_ptr<standin::filter_host> host;
    long frames = 0;
    long host_changes = 0;
    long clicks = 0;

    // The editor's thread setting changed: a new host, a new pool, the
    // settings carried over (the mode by clicking, as a user would).
    void use_threads(int threads) {
        if (host && host->threads() == threads) return;
        auto next = std::make_unique<standin::filter_host>(threads);
        if (host) {
            next->set_n(host->n());
            next->select_mode(host->mode());
        }
        host = std::move(next);
        ++host_changes;
    }

    std::string click(int box) {
        const bool was_on = host->checks()[box] != 0;
        const int updates = host->window_updates();
        host->click(box);
        ++clicks;
        const int* c = host->checks();
        if ((c[box] != 0) == was_on) return "the clicked box lost the state the user gave it";
        if ((c[0] != 0) == (c[1] != 0)) return "both boxes are " + std::string(c[0] ? "on" : "off");
        // A click on exclusive boxes always leaves both in one state, so the
        // other box is rewritten and the window redrawn, once.
        if (host->window_updates() != updates + 1) return "the window was not redrawn once";
        return "";
    }

    std::string frame(int w, int h, int extra, uint32_t seed, bool full_range) {
        frames::test_frame f(w, h, extra);
        std::mt19937 rng(seed);
        if (full_range)
            f.fill_random(rng, -32768, 32767);
        else
            f.fill_random(rng, -2048, 2047);
        const hardening::settings s = {host->n(), host->checks()[0], host->checks()[1]};
        const auto want = f.expected(s.track, s.check0, s.check1);
        const chroma_kernels* k = variants[frames % variant_count];
        force_chroma_kernels(k);
        auto* edit = reinterpret_cast<PIXEL_YC*>(f.edit.data());
        auto* temp = reinterpret_cast<PIXEL_YC*>(f.temp.data());
        const PIXEL_YC* result = host->process(edit, temp, f.w, f.h, f.stride);
        ++frames;
        std::string e;
        if (result == temp)
            f.edit.swap(f.temp);
        else if (result != edit)
            e = "result is in neither buffer";
        if (e.empty()) e = hardening::verdict(f, want, s);
        if (!e.empty())
            e = std::string(k->name) + " kernels, " + hardening::describe(f, s, host->threads()) +
                ": " + e;
        return e;
    }
};

}  // namespace

int main(int argc, char** argv) {
    options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(
            stderr,
            "usage: velmora_soak [--frames N] [--size WxH] [--seed S] [--tolerance-kib K]\n");
        return 2;
    }
    soaker s;
    const auto t0 = std::chrono::steady_clock::now();

    // Warm-up: the largest frame on every path and every executor size, so
    // that the allocator and the pools have met the worst the run will ask.
    for (int threads : soak::thread_choices) {
        s.use_threads(threads);
        for (int mode = 0; mode < 4; ++mode) {
            s.host->set_n(mode < 2 ? 0 : 8);
            s.host->select_mode(mode % 2 ? standin::chroma_mode::yuv420
                                         : standin::chroma_mode::yuv422);
            const std::string e = s.frame(o.max_w, o.max_h, 47, static_cast<uint32_t>(mode), true);
            if (!e.empty()) {
                std::fprintf(stderr, "soak: warm-up: %s\n", e.c_str());
                return 1;
            }
        }
    }
    s.use_threads(4);
    s.host->set_n(2);
    s.host->select_mode(standin::chroma_mode::yuv420);
    const memory start = read_memory();
    const long warmup = s.frames;

    soak::sequence seq(o.seed, o.max_w, o.max_h);
    for (long i = 0; i < o.frames; ++i) {
        const soak::step st = seq.next();
        s.use_threads(st.threads);
        s.host->set_n(st.track);
        std::string e;
        for (int c = 0; c < st.click_count && e.empty(); ++c) e = s.click(st.clicks[c]);
        if (e.empty()) e = s.frame(st.w, st.h, st.extra, st.fill_seed, st.full_range);
        if (!e.empty()) {
            std::fprintf(stderr, "soak: frame %ld: %s\n", i, e.c_str());
            return 1;
        }
    }
    force_chroma_kernels(nullptr);
    const memory end = read_memory();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    std::printf(
        "soak: %ld frames (+%ld warm-up) up to %dx%d, seed %llu, %ld host changes, %ld clicks, "
        "%d kernel variant(s), %.1f s\n",
        o.frames, warmup, o.max_w, o.max_h, static_cast<unsigned long long>(o.seed), s.host_changes,
        s.clicks, s.variant_count, seconds);
    std::printf(
        "soak: peak RSS %ld KiB after warm-up, %ld KiB at the end; RSS %ld KiB -> %ld KiB\n",
        start.peak_kib, end.peak_kib, start.rss_kib, end.rss_kib);
#ifdef VELMORA_SANITIZED
    std::printf("soak: memory not judged: the sanitizer's runtime holds on to freed memory\n");
#else
    if (start.peak_kib < 0 || end.peak_kib < 0) {
        std::fprintf(stderr, "soak: cannot read /proc/self/status\n");
        return 1;
    }
    if (end.peak_kib - start.peak_kib > o.tolerance_kib ||
        end.rss_kib - start.rss_kib > o.tolerance_kib) {
        std::fprintf(stderr, "soak: memory grew by more than %ld KiB\n", o.tolerance_kib);
        return 1;
    }
#endif
    return 0;
}
