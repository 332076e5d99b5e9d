/*
 * Turns a case's key into a readable name and uses that name as the identity of the case in the
 * table. Results reported under a name and figures looked up by key meet in the same map, so a
 * change to case_name changes both the names shown and the lookups.
 */
#include "bench/cases.h"

#include <cmath>
#include <sstream>

namespace bench {

const char* impl_name(impl i) {
    switch (i) {
        case impl::velmora: return "velmora";
        case impl::zimg: return "zimg";
        case impl::swscale: return "swscale";
        case impl::copy: return "copy";
    }
    return "?";
}

const char* siting_name(int siting) {
    return siting == 1 ? "left" : siting == 2 ? "topleft" : "center";
}

const char* reconstruct_name(int reconstruct) {
    return reconstruct == 1 ? "bilinear" : reconstruct == 2 ? "lanczos3" : "replicate";
}

// Siting and reconstruction appear when they are not 0, and a copy leaves out mode and order, so
// keys that differ in nothing but an omitted field share a name.
std::string case_name(const case_key& k) {
    std::ostringstream s;
    s << impl_name(k.what);
    if (!k.variant.empty()) s << "[" << k.variant << "]";
    if (k.what != impl::copy)
        s << "/" << (k.yuv420 ? "420" : "422") << "/"
          << (k.n == 0 ? std::string("box") : "n" + std::to_string(k.n));
    if (k.siting != 0) s << "/" << siting_name(k.siting);
    if (k.reconstruct != 0) s << "/" << reconstruct_name(k.reconstruct);
    s << "/" << k.w << "x" << k.h << "/t" << k.threads;
    return s.str();
}

bench_case& case_table::add(const case_key& k) {
    auto c = std::make_unique<bench_case>();
    c->key = k;
    c->name = case_name(k);
    // The case lives on the heap, so this reference and the pointer in by_name_ stay valid when c
    // is moved and when cases_ grows.
    bench_case& ref = *c;
    // A second case of the same name takes over the lookup, while cases_ keeps both.
    by_name_[ref.name] = &ref;
    cases_.push_back(std::move(c));
    return ref;
}

bench_case* case_table::by_name(const std::string& name) {
    auto it = by_name_.find(name);
    return it != by_name_.end() ? it->second : nullptr;
}

double case_table::ms(const case_key& k, statistic s) const {
    auto it = by_name_.find(case_name(k));
    if (it == by_name_.end() || !it->second->result.done) return NAN;
    const measurement& m = it->second->result;
    return s == statistic::best ? m.best_ms : m.mean_ms;
}

}  // namespace bench
