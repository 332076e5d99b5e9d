// velmora.auf2 loaded, used and unloaded again and again, as the host does
// when plug-ins are reloaded: InitializePlugin (or none: the threads then
// start with the first frame), many frames, UninitializePlugin, FreeLibrary.
// Every cycle must leave no thread behind and unload the module.
#include <windows.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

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

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc > 1) dll_path = argv[1];
    return RUN_ALL_TESTS();
}
