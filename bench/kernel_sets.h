// The kernel sets this CPU can run, by name, and the switch between them:
// the benchmark's only contact with how chroma/ chooses its kernels.
#pragma once

#include <string>
#include <vector>

namespace bench {

// Portable first, the set the filter chooses by itself last.
std::vector<std::string> kernel_sets();

// The set the filter chooses by itself on this CPU.
std::string automatic_kernel_set();

// Makes the filter's frames run on the named set; "" goes back to the
// filter's own choice.
void use_kernel_set(const std::string& name);

// The set the filter's frames run on now.
std::string active_kernel_set();

}  // namespace bench
