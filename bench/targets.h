// The project's speed targets, checked against one run. They are reported,
// never enforced: no target makes a command fail.
#pragma once

#include <string>
#include <vector>

#include "bench/run_results.h"

namespace bench {

enum class verdict { pass, fail, not_measured };

struct target_result {
    std::string what;
    std::string measured;
    std::string limit;
    verdict result;
    std::string note;  // "aim met", …
};

std::vector<target_result> check_targets(const run_results& r);

}  // namespace bench
