// Registers every case with Google Benchmark, each with the run length of
// its size, and adds it to the case table.
#pragma once

#include <memory>
#include <vector>

#include "bench/cases.h"
#include "bench/timing.h"

namespace bench {

// Per frame set: Velmora on the automatic kernel set at every order and
// thread count, the other kernel sets at fhd on one thread, zimg and swscale
// at every Lanczos order, and the frame copy at every thread count.
void register_cases(case_table& cases, rig& r, std::vector<std::unique_ptr<frame_set>>& frames,
                    bool quick);

}  // namespace bench
