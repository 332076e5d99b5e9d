// The mapping's rows built for AVX2 (this file alone has -mavx2).
#include "mapping/rows.h"

namespace velmora_map {

extern const row_kernels avx2_rows;
const row_kernels avx2_rows = this_build("avx2");

}  // namespace velmora_map
