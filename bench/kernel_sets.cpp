/*
 * Translates between kernel set names and the kernel tables of chroma/. Each query lists the sets
 * afresh, and a switch changes the choice held there, not any state here.
 */
#include "bench/kernel_sets.h"

#include <stdexcept>

#include "chroma/kernels.h"

namespace bench {

namespace {

constexpr int most_sets = 8;

int list(const chroma_kernels** all) { return available_chroma_kernels(all, most_sets); }

}  // namespace

std::vector<std::string> kernel_sets() {
    const chroma_kernels* all[most_sets];
    const int count = list(all);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.emplace_back(all[i]->name);
    return names;
}

// Relies on the list's order and on at least one set, since back() needs a non-empty vector.
std::string automatic_kernel_set() { return kernel_sets().back(); }

void use_kernel_set(const std::string& name) {
    if (name.empty()) {
        force_chroma_kernels(nullptr);
        return;
    }
    const chroma_kernels* all[most_sets];
    const int count = list(all);
    for (int i = 0; i < count; ++i)
        if (name == all[i]->name) {
            force_chroma_kernels(all[i]);
            return;
        }
    // An unknown name leaves the current choice as it was.
    throw std::invalid_argument("no kernel set named " + name + " on this CPU");
}

std::string active_kernel_set() { return active_chroma_kernels().name; }

}  // namespace bench
