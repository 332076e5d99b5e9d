// The frei0r plug-in interface, version 1.2, declared from its published
// description: a module exports these C functions, the host loads it with
// dlopen and calls them by name. Only what a filter needs is named here.
#pragma once

#include <cstdint>

extern "C" {

// The interface's own version, reported in the plug-in info.
constexpr int f0r_interface_version = 1;

// Plug-in types and colour models, as the host reads them from the info.
constexpr int f0r_plugin_type_filter = 0;
constexpr int f0r_color_model_rgba8888 = 1;  // bytes R, G, B, A in memory

// Parameter types.
constexpr int f0r_param_bool = 0;
constexpr int f0r_param_double = 1;
constexpr int f0r_param_color = 2;
constexpr int f0r_param_position = 3;
constexpr int f0r_param_string = 4;

struct f0r_plugin_info_t {
    const char* name;
    const char* author;
    int plugin_type;
    int color_model;
    int frei0r_version;
    int major_version;
    int minor_version;
    int num_params;
    const char* explanation;
};

struct f0r_param_info_t {
    const char* name;
    int type;
    const char* explanation;
};

// A double parameter is passed as a pointer to a double, a string one as a
// pointer to a char* (the host's string on set, the plug-in's on get).
typedef void* f0r_instance_t;
typedef void* f0r_param_t;

__attribute__((visibility("default"))) int f0r_init(void);
__attribute__((visibility("default"))) void f0r_deinit(void);
__attribute__((visibility("default"))) void f0r_get_plugin_info(f0r_plugin_info_t* info);
__attribute__((visibility("default"))) void f0r_get_param_info(f0r_param_info_t* info,
                                                               int param_index);
__attribute__((visibility("default"))) f0r_instance_t f0r_construct(unsigned int width,
                                                                     unsigned int height);
__attribute__((visibility("default"))) void f0r_destruct(f0r_instance_t instance);
__attribute__((visibility("default"))) void f0r_set_param_value(f0r_instance_t instance,
                                                                f0r_param_t param,
                                                                int param_index);
__attribute__((visibility("default"))) void f0r_get_param_value(f0r_instance_t instance,
                                                                f0r_param_t param,
                                                                int param_index);
__attribute__((visibility("default"))) void f0r_update(f0r_instance_t instance, double time,
                                                       const uint32_t* inframe,
                                                       uint32_t* outframe);
__attribute__((visibility("default"))) void f0r_update2(f0r_instance_t instance, double time,
                                                        const uint32_t* inframe1,
                                                        const uint32_t* inframe2,
                                                        const uint32_t* inframe3,
                                                        uint32_t* outframe);
}
