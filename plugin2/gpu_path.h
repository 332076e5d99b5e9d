// velmora.auf2 on the editor's GPU: the object filtered where it lives, by
// pixel shaders the module compiles on first use (plugin2/gpu_shader.h), the
// CPU only submitting work. Each variant is trusted only once a self-check
// on a built-in picture has matched the CPU path; anything the host does not
// give as needed sends the call to the CPU path. Windows only: elsewhere
// every call is refused, so the CPU path serves it.
#pragma once

#include <string>

#include "plugin2/gpu_shader.h"
#include "plugin2/plugin2.h"

enum class gpu_outcome {
    done,     // the object holds the result
    refused,  // nothing usable here: the object is as it was, take the CPU path
    failed,   // a service failed after the object was written and it could not be restored
};

gpu_outcome process_gpu(FILTER_PROC_VIDEO* video, const frame_settings& s, worker_pool& pool,
                        buffer_sets& buffers);

// A variant in the user's words: the items' names and the chosen entries
// as the host shows them, and the object's texture format.
std::u16string gpu_variant_words(const gpu_variant& v);

// Loads the shader compiler now (it is kept until release_gpu); false, and
// why, when it cannot be had.
bool gpu_compiler_ready(std::string* why);

// Compiled shaders, verdicts and the compiler itself, released when the
// module is uninitialised (the next call starts afresh).
void release_gpu();
