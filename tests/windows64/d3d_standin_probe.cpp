// A module that finds the shader compiler the ways a plug-in may (each
// loader function it imports), for the test of the stand-in's compiler
// hook: compiles a pixel shader and says how far it got.
#include <windows.h>
#include <d3dcompiler.h>

#include <cstring>

namespace {

typedef HRESULT(WINAPI* compile_fn)(LPCVOID, SIZE_T, LPCSTR, const D3D_SHADER_MACRO*, ID3DInclude*,
                                    LPCSTR, LPCSTR, UINT, UINT, ID3DBlob**, ID3DBlob**);

HMODULE find_compiler(int way) {
    switch (way) {
        case 0: return LoadLibraryW(L"d3dcompiler_47.dll");
        case 1: return LoadLibraryA("D3DCompiler_47.dll");
        case 2: return LoadLibraryExW(L"d3dcompiler_47.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        case 3: return LoadLibraryExA("C:\\windows\\system32\\d3dcompiler_47.dll", nullptr, 0);
        case 4: return GetModuleHandleW(L"d3dcompiler_47");
        case 5: return GetModuleHandleA("d3dcompiler_47.dll");
        default: {
            HMODULE m = nullptr;
            return GetModuleHandleExW(0, L"d3dcompiler_47.dll", &m) ? m : nullptr;
        }
    }
}

}  // namespace

// The code's size, or −1: no compiler, −2: no D3DCompile, −3: it failed.
extern "C" __declspec(dllexport) int probe_compile(const char* source, int way) {
    HMODULE m = find_compiler(way);
    if (!m) return -1;
    auto f = reinterpret_cast<compile_fn>(reinterpret_cast<void*>(GetProcAddress(m, "D3DCompile")));
    int result = -2;
    if (f) {
        ID3DBlob* code = nullptr;
        ID3DBlob* errors = nullptr;
        const HRESULT hr = f(source, std::strlen(source), nullptr, nullptr, nullptr, "main",
                             "ps_5_0", 0, 0, &code, &errors);
        result = SUCCEEDED(hr) && code ? static_cast<int>(code->GetBufferSize()) : -3;
        if (code) code->Release();
        if (errors) errors->Release();
    }
    // GetModuleHandle takes no reference; GetModuleHandleEx without
    // UNCHANGED_REFCOUNT, like LoadLibrary, does.
    if (way < 4 || way > 5) FreeLibrary(m);
    return result;
}
