// The kernel tables: one per instruction-set level this CPU runs, each the
// portable table with the level's overrides laid over it, built once on
// first use and read-only afterwards.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "chroma/kernels.h"

#if defined(__i386__) || defined(__x86_64__)
#include "chroma/x86/x86_kernels.h"
#endif

// Chooses the set of chroma kernels the workers call through. The first query builds the tables
// under a once flag, from the portable level up to the lower of what the CPU offers and the
// environment cap; later queries only read them. A forced table takes precedence over the built
// ones while it is set.
const chroma_kernels portable_kernels = {
    "portable",
    portable_box422,
    portable_box420,
    portable_lanczos422,
    portable_lanczos420_h,
    portable_lanczos420_v,
    portable_lanczos420_sweep,
    portable_cosited422,
    portable_cosited420_h,
    portable_cosited420_v,
    portable_triangle422,
    portable_box420_left,
    portable_box420_topleft,
    portable_box420_topleft_seam,
    portable_cosited420_sweep,
    portable_recon_bilinear422,
    portable_recon_gather420,
    portable_recon_bilinear420,
    portable_recon_lanczos422,
    portable_recon_lanczos420_h,
    portable_recon_lanczos420_v,
};

namespace {

const char* const isa_names[chroma_isa_count] = {"portable", "sse2", "avx2"};

chroma_kernels tables[chroma_isa_count];
int table_count = 0;
std::once_flag tables_built;

std::atomic<const chroma_kernels*> forced{nullptr};

// The match is exact and case-sensitive: "sse2" gives 1, while an unset variable or an unknown
// name gives the top level, so nothing is capped.
int isa_cap() {
    const char* v = std::getenv(chroma_isa_cap_variable);
    for (int level = 0; v && level < chroma_isa_count; ++level)
        if (std::strcmp(v, isa_names[level]) == 0) return level;
    return chroma_isa_count - 1;
}

void build_tables() {
    int top = chroma_isa_portable;
#if defined(__i386__) || defined(__x86_64__)
    top = x86_chroma_isa();
#endif
    const int cap = isa_cap();
    // The cap can only lower the level: CPU level 2 with cap 1 builds tables 0 and 1, and
    // table_count becomes 2.
    if (top > cap) top = cap;
    for (int level = 0; level <= top; ++level) {
        tables[level] = portable_kernels;
        tables[level].name = isa_names[level];
#if defined(__i386__) || defined(__x86_64__)
        init_x86_chroma_kernels(tables[level], level);
#endif
    }
    table_count = top + 1;
}

}  // namespace

// Fills out from the lowest level up and returns how many pointers were written, 0 when max is not
// positive.
int available_chroma_kernels(const chroma_kernels** out, int max) {
    std::call_once(tables_built, build_tables);
    int count = 0;
    for (; count < table_count && count < max; ++count) out[count] = &tables[count];
    return count;
}

const chroma_kernels& active_chroma_kernels() {
    if (const chroma_kernels* k = forced.load(std::memory_order_acquire)) return *k;
    std::call_once(tables_built, build_tables);
    return tables[table_count - 1];
}

// Keeps only the pointer, so the table must outlive its use; null restores the highest built
// level.
void force_chroma_kernels(const chroma_kernels* k) { forced.store(k, std::memory_order_release); }
