// The shared plug-in tests on the built velmora.auf2, loaded under 64-bit
// Wine as the host loads it, plus what only the DLL has: its export table.
#include <windows.h>

#include <cstdio>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/windows64/dll_entries.h"

namespace {
// Set by main before the tests run and freed only after they finish, so a test can read it as a
// mapped image.
HMODULE dll = nullptr;
}

namespace standin2 {
plugin_entries plugin = {};
}

// The names in the DLL's export directory, read from the mapped image.
TEST(Dll, ExportsTheFourEntriesOnly) {
    // An HMODULE is the address the module is mapped at, so adding a header's relative address to
    // base gives a usable pointer, with no translation through the section table.
    const auto* base = reinterpret_cast<const uint8_t*>(dll);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    // The 64-bit header layout puts DataDirectory at an offset a 32-bit image does not share, so
    // this must hold before dir is read.
    ASSERT_EQ(nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
    const auto& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    ASSERT_NE(dir.VirtualAddress, 0u);
    const auto* exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    std::set<std::string> got;
    // Each element is itself an address relative to base. Exports by ordinal alone have no name
    // and are not counted here.
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        got.insert(reinterpret_cast<const char*>(base + names[i]));
    EXPECT_EQ(got, (std::set<std::string>{"GetFilterPluginTable", "InitializeLogger",
                                          "InitializePlugin", "UninitializePlugin"}));
    EXPECT_EQ(GetProcAddress(dll, "RequiredVersion"), nullptr);
}

int main(int argc, char** argv) {
    // Google Test takes its own flags out of argv, so the path is looked for only afterwards.
    testing::InitGoogleTest(&argc, argv);
    const char* path = argc > 1 ? argv[1] : "velmora.auf2";
    dll = LoadLibraryA(path);
    if (!dll) {
        std::fprintf(stderr, "cannot load %s (error %lu)\n", path, GetLastError());
        return 1;
    }
    auto& p = standin2::plugin;
    if (!standin2::find_entries(dll, &p)) {
        std::fprintf(stderr, "%s lacks an entry\n", path);
        return 1;
    }
    standin2::note_values_at_load();
    if (!p.initialize(0x00210500)) {
        std::fprintf(stderr, "InitializePlugin returned false\n");
        return 1;
    }
    // The result is kept so that UninitializePlugin runs while the DLL is still mapped; after
    // FreeLibrary the pointers in p dangle.
    const int result = RUN_ALL_TESTS();
    p.uninitialize();
    FreeLibrary(dll);
    return result;
}
