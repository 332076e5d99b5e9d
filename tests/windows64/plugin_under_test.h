// The entries of velmora.auf2 that the shared tests call: linked in for the
// native tests, found with GetProcAddress in the loaded DLL under Wine.
#pragma once

#include <cstdint>

namespace standin2 {

struct plugin_entries {
    const void* (*get_table)();
    bool (*initialize)(uint32_t host_version);
    void (*uninitialize)();
};
extern plugin_entries plugin;

// The item values as loaded, taken before any test writes them.
struct item_values {
    double track = -1;
    int32_t sampling = -1, matrix = -1, view = -1, siting = -1, reconstruct = -1;
    double gain = -1, split = -1;
    int32_t compute = -1;
};
extern item_values values_at_load;
void note_values_at_load();

}  // namespace standin2
