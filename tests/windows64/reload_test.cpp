// velmora.auf2 loaded, used and unloaded again and again, as the host does
// when plug-ins are reloaded: InitializePlugin (or none: the threads then
// start with the first frame), many frames, UninitializePlugin, FreeLibrary.
// Every cycle must leave no thread behind and unload the module.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/windows64/dll_entries.h"
#include "tests/windows64/exedit2_standin.h"

namespace {

std::string dll_path = "velmora.auf2";

int threads_of_this_process() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 e;
    e.dwSize = sizeof e;
    int n = 0;
    for (BOOL ok = Thread32First(snap, &e); ok; ok = Thread32Next(snap, &e))
        if (e.th32OwnerProcessID == GetCurrentProcessId()) ++n;
    CloseHandle(snap);
    return n;
}

// The thread count once it has settled at `want` (joined threads may take a
// moment to leave the snapshot), or what it still is after two seconds.
int threads_settled_at(int want) {
    int n = threads_of_this_process();
    for (int i = 0; i < 200 && n != want; ++i) {
        Sleep(10);
        n = threads_of_this_process();
    }
    return n;
}

// Private memory the process has committed, from its address space map
// (Wine reports no PrivateUsage).
double private_mb() {
    size_t bytes = 0;
    MEMORY_BASIC_INFORMATION m;
    for (const char* at = nullptr; VirtualQuery(at, &m, sizeof m) == sizeof m;
         at = static_cast<const char*>(m.BaseAddress) + m.RegionSize)
        if (m.State == MEM_COMMIT && m.Type == MEM_PRIVATE) bytes += m.RegionSize;
    return static_cast<double>(bytes) / (1 << 20);
}

}  // namespace

TEST(Reload, CyclesLeaveNoThreadAndUnload) {
    const char* cap = std::getenv("VELMORA_MAX_ISA");
    std::printf("instruction set cap: %s\n", cap ? cap : "(none)");
    const int before = threads_of_this_process();
    ASSERT_GT(before, 0);
    std::mt19937 rng(8);
    for (int cycle = 0; cycle < 6; ++cycle) {
        HMODULE dll = LoadLibraryA(dll_path.c_str());
        ASSERT_NE(dll, nullptr) << "cycle " << cycle << ", error " << GetLastError();
        standin2::plugin_entries p;
        ASSERT_TRUE(standin2::find_entries(dll, &p));
        const double mb_before = private_mb();
        const bool initialised = cycle % 2 == 0;
        if (initialised) {
            ASSERT_TRUE(p.initialize(0x00210500));
        }

        const standin2::host host(p.get_table());
        const standin2::settings modes[] = {{2, 0, 0}, {1, 1, 1}, {0, 0, 1}, {6, 1, 0}};
        for (int f = 0; f < 40; ++f) {
            std::uniform_int_distribution<int> side(1, 120);
            standin2::call c;
            c.w = side(rng);
            c.h = side(rng);
            c.image = standin2::random_image(rng, c.w, c.h);
            const auto want = standin2::expected(c.image, c.w, c.h, modes[f % 4]);
            ASSERT_TRUE(host.run(c, modes[f % 4]));
            ASSERT_EQ(c.fault, "");
            ASSERT_EQ(standin2::off_model(c.image, want, c.w), "")
                << "cycle " << cycle << " frame " << f;
        }
        {
            // A big image: its buffer set (16 bytes a pixel, 32 MB here) is
            // kept until UninitializePlugin frees it.
            standin2::call big;
            big.w = 2000;
            big.h = 1000;
            big.image.assign(static_cast<size_t>(big.w) * big.h * 4, 77);
            ASSERT_TRUE(host.run(big, modes[0]));
        }
        const double mb_in_use = private_mb();
        if (cycle == 0)
            std::printf("threads: %d before loading, %d while in use\n", before,
                        threads_of_this_process());

        const auto t0 = std::chrono::steady_clock::now();
        p.uninitialize();
        EXPECT_EQ(threads_settled_at(before), before) << "cycle " << cycle;
        const double mb_after = private_mb();
        EXPECT_LT(mb_after, mb_before + 8) << "buffers kept after UninitializePlugin, cycle "
                                           << cycle << ": " << mb_in_use << " MB in use";
        ASSERT_TRUE(FreeLibrary(dll));
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count();
        EXPECT_EQ(GetModuleHandleA("velmora.auf2"), nullptr) << "cycle " << cycle;
        EXPECT_EQ(threads_settled_at(before), before) << "cycle " << cycle;
        std::printf(
            "cycle %d (%s): UninitializePlugin + FreeLibrary took %.1f ms; private memory "
            "%.0f MB before, %.0f in use, %.0f after\n",
            cycle, initialised ? "InitializePlugin" : "threads started by the first frame", ms,
            mb_before, mb_in_use, mb_after);
    }
}

// A host that unloads the plug-in without UninitializePlugin: the workers
// keep the module (they hold a reference of their own), so none runs in
// unloaded code; the next load finds it, and its UninitializePlugin ends
// the workers and lets the module go.
TEST(Reload, FreeLibraryWithoutUninitializeThenReload) {
    const int before = threads_of_this_process();
    std::mt19937 rng(21);
    const standin2::settings s = {3, 0, 1};
    auto frames = [&](const standin2::plugin_entries& p, int count) {
        const standin2::host host(p.get_table());
        for (int f = 0; f < count; ++f) {
            standin2::call c;
            c.w = 40 + f;
            c.h = 30;
            c.image = standin2::random_image(rng, c.w, c.h);
            const auto want = standin2::expected(c.image, c.w, c.h, s);
            ASSERT_TRUE(host.run(c, s));
            ASSERT_EQ(c.fault, "");
            ASSERT_EQ(standin2::off_model(c.image, want, c.w), "") << "frame " << f;
        }
    };
    HMODULE dll = LoadLibraryA(dll_path.c_str());
    ASSERT_NE(dll, nullptr);
    standin2::plugin_entries p;
    ASSERT_TRUE(standin2::find_entries(dll, &p));
    ASSERT_TRUE(p.initialize(2010500));
    frames(p, 8);
    const int in_use = threads_of_this_process();
    ASSERT_TRUE(FreeLibrary(dll));
    Sleep(100);  // workers in unloaded code would fault by now
    const bool kept = GetModuleHandleA("velmora.auf2") != nullptr;
    std::printf("after FreeLibrary alone: module %s, %d threads (%d before loading, %d in use)\n",
                kept ? "kept by its workers" : "unloaded", threads_of_this_process(), before,
                in_use);
    if (!kept) {
        EXPECT_EQ(threads_settled_at(before), before) << "threads left in unloaded code";
    }

    HMODULE again = LoadLibraryA(dll_path.c_str());
    ASSERT_NE(again, nullptr);
    standin2::plugin_entries q;
    ASSERT_TRUE(standin2::find_entries(again, &q));
    ASSERT_TRUE(q.initialize(2010500));
    frames(q, 8);
    q.uninitialize();
    EXPECT_EQ(threads_settled_at(before), before);
    ASSERT_TRUE(FreeLibrary(again));
    EXPECT_EQ(GetModuleHandleA("velmora.auf2"), nullptr);
    EXPECT_EQ(threads_settled_at(before), before);
}

// The process's committed memory as GetProcessMemoryInfo reports it
// (PrivateUsage, or PagefileUsage where that is 0), in MB.
double committed_mb() {
    PROCESS_MEMORY_COUNTERS_EX c = {};
    c.cb = sizeof c;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&c),
                         sizeof c);
    const size_t bytes = c.PrivateUsage ? c.PrivateUsage : c.PagefileUsage;
    return static_cast<double>(bytes) / (1 << 20);
}

// Sixteen calls at once on 3840 × 2160 half-float objects (the
// full-precision road, 24 bytes a pixel of the plug-in's own), then five
// small calls: what stays committed, the host's images aside, is one spare
// set at most. The bound here is loose; the figure is printed.
TEST(Memory, ABurstLeavesLittleBehind) {
    HMODULE dll = LoadLibraryA(dll_path.c_str());
    ASSERT_NE(dll, nullptr);
    standin2::plugin_entries p;
    ASSERT_TRUE(standin2::find_entries(dll, &p));
    ASSERT_TRUE(p.initialize(2010500));
    const standin2::host host(p.get_table());
    const standin2::settings s = {2, 0, 0};
    const int w = 3840, h = 2160, burst = 16;
    // The host's images, made before the first measure.
    std::vector<standin2::call> calls(burst);
    for (int i = 0; i < burst; ++i) {
        standin2::call& c = calls[i];
        c.w = w;
        c.h = h;
        c.texture_format = standin2::format_hf64;
        c.texels.resize(static_cast<size_t>(w) * h * 4);
        for (size_t k = 0; k < c.texels.size(); ++k)
            c.texels[k] = k % 4 == 3 ? 0x3c00 : static_cast<uint16_t>(0x3000 + (k * 7 + i) % 0x0c00);
    }
    std::vector<standin2::call> small(5);
    for (standin2::call& c : small) {
        c.w = 64;
        c.h = 48;
        c.texture_format = standin2::format_hf64;
        c.texels.assign(static_cast<size_t>(c.w) * c.h * 4, 0x3800);
    }
    standin2::call warm = small[0];
    ASSERT_TRUE(host.run(warm, s));  // the workers started
    const double before = committed_mb(), before_private = private_mb();

    std::atomic<int> ready{0}, wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < burst; ++i)
        threads.emplace_back([&, i] {
            ++ready;
            while (ready.load() < burst) std::this_thread::yield();
            if (!host.run(calls[i], s) || !calls[i].fault.empty() || calls[i].resource_sets != 1)
                ++wrong;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    const double after_burst = committed_mb();
    for (standin2::call& c : small) {
        ASSERT_TRUE(host.run(c, s));
        EXPECT_EQ(c.fault, "");
    }
    const double after = committed_mb(), after_private = private_mb();
    std::printf("committed memory: %.0f MB before the burst, %.0f after it, %.0f after five "
                "small calls: %.0f MB above the start (private regions: %.0f above)\n",
                before, after_burst, after, after - before, after_private - before_private);
    EXPECT_LT(after - before, 600.0);
    p.uninitialize();
    ASSERT_TRUE(FreeLibrary(dll));
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc > 1) dll_path = argv[1];
    return RUN_ALL_TESTS();
}
