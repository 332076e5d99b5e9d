// The soak against velmora.auf, loaded the way the host loads it: the same
// sequence of frames and settings as the native soak, with the mode changed
// by clicks through func_update, frames through func_proc on Windows
// threads, every call into the module on a stack aligned to 4 bytes only,
// every result against the reference, and the private memory at the end
// against what it was after the warm-up.
//
//   velmora_win_soak velmora.auf [--frames N] [--size WxH] [--seed S] [--tolerance-kib K]
#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "tests/support/frame_check.h"
#include "soak/sequence.h"
#include "tests/support/raw_filter.h"

namespace {

using raw::worker_fn;

// The host calls in on stacks aligned to 4 bytes only: every call into the
// module goes through this trampoline, which aligns the stack to 16 and then
// takes `offset` bytes off (0, 4, 8 or 12) before pushing fn's four
// arguments. Extra arguments are harmless to a cdecl callee.
extern "C" int __cdecl call_on_offset_stack(const void* fn, const void* a, const void* b,
                                            const void* c, const void* d, int offset);
asm(R"(
    .text
    .globl _call_on_offset_stack
_call_on_offset_stack:
    pushl %ebp
    movl %esp, %ebp
    andl $-16, %esp
    subl 28(%ebp), %esp
    pushl 24(%ebp)
    pushl 20(%ebp)
    pushl 16(%ebp)
    pushl 12(%ebp)
    call *8(%ebp)
    movl %ebp, %esp
    popl %ebp
    ret
)");

// The caller's stack pointer as the callee sees it, modulo 16.
int __cdecl stack_probe(void*, void*, void*, void*) {
    return static_cast<int>(reinterpret_cast<uintptr_t>(__builtin_dwarf_cfa()) % 16);
}

long stack_calls = 0;
int next_offset() { return static_cast<int>(stack_calls++ % 4) * 4; }

int thread_count = 1;

struct thread_job {
    worker_fn fn;
    int id, count;
    void *p1, *p2;
    int offset;
};

DWORD WINAPI thread_main(LPVOID arg) {
    auto* job = static_cast<thread_job*>(arg);
    call_on_offset_stack(reinterpret_cast<const void*>(job->fn),
                         reinterpret_cast<const void*>(static_cast<intptr_t>(job->id)),
                         reinterpret_cast<const void*>(static_cast<intptr_t>(job->count)), job->p1,
                         job->p2, job->offset);
    return 0;
}

// The host's executor: fn on thread_count Windows threads, then wait for all.
int __cdecl windows_exec(worker_fn fn, void* p1, void* p2) {
    thread_job jobs[64];
    HANDLE threads[64] = {};
    const int count = thread_count;
    for (int t = 0; t < count; ++t) {
        jobs[t] = {fn, t, count, p1, p2, next_offset()};
        threads[t] = CreateThread(nullptr, 0, thread_main, &jobs[t], 0, nullptr);
        if (!threads[t]) std::abort();
    }
    WaitForMultipleObjects(static_cast<DWORD>(count), threads, TRUE, INFINITE);
    for (int t = 0; t < count; ++t) CloseHandle(threads[t]);
    return 1;
}

long window_updates = 0;
int __cdecl window_update(void*) {
    ++window_updates;
    return 1;
}

// The live filter, with the executor slot set by use_threads.
struct raw_host : raw::live_filter {
    explicit raw_host(const uint8_t* record)
        : live_filter(record, reinterpret_cast<void*>(window_update), nullptr) {}
    // 0: the executor slot is left null.
    void use_threads(int threads) {
        thread_count = threads;
        exfunc[raw::exec_slot] = threads ? reinterpret_cast<void*>(windows_exec) : nullptr;
    }
    std::string click(int box) {
        const bool was_on = check[box] != 0;
        const long updates = window_updates;
        check[box] = was_on ? 0 : 1;
        call_on_offset_stack(func_update(), filter,
                             reinterpret_cast<const void*>(intptr_t{0x20000} + box), nullptr,
                             nullptr, next_offset());
        if ((check[box] != 0) == was_on) return "the clicked box lost the state the user gave it";
        if ((check[0] != 0) == (check[1] != 0))
            return std::string("both boxes are ") + (check[0] ? "on" : "off");
        // Both boxes were in one state after the toggle: rewritten, redrawn once.
        if (window_updates != updates + 1) return "the window was not redrawn once";
        return "";
    }
    void select_mode(int box) {
        if (!check[box]) click(box);
    }
    // One frame through func_proc; the host takes the result from ycp_edit.
    std::string frame(int w, int h, int extra, uint32_t seed, bool full_range) {
        frames::test_frame f(w, h, extra);
        std::mt19937 rng(seed);
        if (full_range)
            f.fill_random(rng, -32768, 32767);
        else
            f.fill_random(rng, -2048, 2047);
        const hardening::settings s = {track[0], check[0], check[1]};
        const auto want = f.expected(s.track, s.check0, s.check1);
        raw::frame_info info(f);
        const int result =
            call_on_offset_stack(func_proc(), filter, info.words, nullptr, nullptr, next_offset());
        std::string e;
        if (result != 1) e = "func_proc returned " + std::to_string(result);
        if (!info.take_result(f)) e = "result is in neither buffer";
        if (e.empty()) e = hardening::verdict(f, want, s);
        if (!e.empty()) e = hardening::describe(f, s, thread_count) + ": " + e;
        return e;
    }
};

struct memory {
    long peak_private_kib = -1;  // peak private memory (Wine reports the current value)
    long private_kib = -1;
    long peak_ws_kib = -1;  // peak working set: under Wine, all of Wine's own pages too
    long ws_kib = -1;
};

memory read_memory() {
    memory m;
    PROCESS_MEMORY_COUNTERS c;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c)) {
        m.peak_private_kib = static_cast<long>(c.PeakPagefileUsage / 1024);
        m.private_kib = static_cast<long>(c.PagefileUsage / 1024);
        m.peak_ws_kib = static_cast<long>(c.PeakWorkingSetSize / 1024);
        m.ws_kib = static_cast<long>(c.WorkingSetSize / 1024);
    }
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    long frame_count = 2000, tolerance_kib = 2048;
    int max_w = 320, max_h = 240;
    unsigned long long seed = 6;
    bool ok = argc >= 2;
    for (int i = 2; ok && i < argc; i += 2) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!v)
            ok = false;
        else if (a == "--frames")
            frame_count = std::strtol(v, nullptr, 10);
        else if (a == "--seed")
            seed = std::strtoull(v, nullptr, 10);
        else if (a == "--tolerance-kib")
            tolerance_kib = std::strtol(v, nullptr, 10);
        else if (a == "--size")
            ok = std::sscanf(v, "%dx%d", &max_w, &max_h) == 2;
        else
            ok = false;
    }
    if (!ok || frame_count <= 0 || max_w <= 0 || max_h <= 0) {
        std::fprintf(stderr,
                     "usage: velmora_win_soak velmora.auf [--frames N] [--size WxH] [--seed S] "
                     "[--tolerance-kib K]\n");
        return 2;
    }
    HMODULE dll = LoadLibraryA(argv[1]);
    if (!dll) {
        std::fprintf(stderr, "cannot load %s (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    auto get = reinterpret_cast<const uint8_t*(__cdecl*)()>(
        reinterpret_cast<void*>(GetProcAddress(dll, "GetFilterTable")));
    if (!get) {
        std::fprintf(stderr, "%s exports no GetFilterTable\n", argv[1]);
        return 1;
    }
    for (int offset = 0; offset < 16; offset += 4)
        if (call_on_offset_stack(reinterpret_cast<const void*>(stack_probe), nullptr, nullptr,
                                 nullptr, nullptr, offset) != (16 - offset) % 16) {
            std::fprintf(stderr, "soak: the stack trampoline does not misalign the stack\n");
            return 1;
        }
    raw_host host(get());
    const DWORD t0 = GetTickCount();

    // Warm-up: the largest frame on every path and every executor size.
    long warmup = 0;
    for (int threads : soak::thread_choices) {
        host.use_threads(threads);
        for (int mode = 0; mode < 4; ++mode) {
            host.track[0] = mode < 2 ? 0 : 8;
            host.select_mode(mode % 2);
            const std::string e = host.frame(max_w, max_h, 47, static_cast<uint32_t>(mode), true);
            ++warmup;
            if (!e.empty()) {
                std::fprintf(stderr, "soak: warm-up: %s\n", e.c_str());
                return 1;
            }
        }
    }
    host.use_threads(4);
    host.track[0] = 2;
    host.select_mode(1);
    const memory start = read_memory();

    soak::sequence seq(seed, max_w, max_h);
    long clicks = 0;
    for (long i = 0; i < frame_count; ++i) {
        const soak::step st = seq.next();
        host.use_threads(st.threads);
        host.track[0] = st.track;
        std::string e;
        for (int c = 0; c < st.click_count && e.empty(); ++c, ++clicks)
            e = host.click(st.clicks[c]);
        if (e.empty()) e = host.frame(st.w, st.h, st.extra, st.fill_seed, st.full_range);
        if (!e.empty()) {
            std::fprintf(stderr, "soak: frame %ld: %s\n", i, e.c_str());
            return 1;
        }
    }
    const memory end = read_memory();
    std::printf(
        "soak: %ld frames (+%ld warm-up) up to %dx%d through %s, seed %llu, %ld clicks, "
        "%ld calls on 4-byte aligned stacks, %.1f s\n",
        frame_count, warmup, max_w, max_h, argv[1], seed, clicks, stack_calls,
        (GetTickCount() - t0) / 1000.0);
    std::printf(
        "soak: peak private memory %ld KiB after warm-up, %ld KiB at the end; private %ld KiB -> "
        "%ld KiB; "
        "working set %ld KiB -> %ld KiB (peak %ld KiB -> %ld KiB)\n",
        start.peak_private_kib, end.peak_private_kib, start.private_kib, end.private_kib,
        start.ws_kib, end.ws_kib, start.peak_ws_kib, end.peak_ws_kib);
    if (start.peak_private_kib < 0 || end.peak_private_kib < 0) {
        std::fprintf(stderr, "soak: GetProcessMemoryInfo failed\n");
        return 1;
    }
    // Private memory is what a leak in the process grows; the peak working
    // set under Wine also counts pages of Wine's own that come and go as the
    // executor's thread count changes.
    if (end.peak_private_kib - start.peak_private_kib > tolerance_kib ||
        end.private_kib - start.private_kib > tolerance_kib) {
        std::fprintf(stderr, "soak: memory grew by more than %ld KiB\n", tolerance_kib);
        return 1;
    }
    return 0;
}
