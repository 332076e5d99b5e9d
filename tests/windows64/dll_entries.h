// The entries of a loaded velmora.auf2, found by name as the host finds them.
#pragma once

#include <windows.h>

#include "tests/windows64/plugin_under_test.h"

namespace standin2 {

template <class F>
F entry(HMODULE dll, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

// False when one of the three is missing.
inline bool find_entries(HMODULE dll, plugin_entries* p) {
    p->get_table = entry<const void* (*)()>(dll, "GetFilterPluginTable");
    p->initialize = entry<bool (*)(uint32_t)>(dll, "InitializePlugin");
    p->uninitialize = entry<void (*)()>(dll, "UninitializePlugin");
    return p->get_table && p->initialize && p->uninitialize;
}

}  // namespace standin2
