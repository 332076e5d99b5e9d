// Temporary: the 1.x dispatch behind the core's coming interface. The weight
// table is still shared, so frames are serialised here.
#include <mutex>

#include "chroma/chroma.h"
#include "chroma/frame_dispatch.h"
#include "chroma/kernels.h"

namespace {
std::mutex one_frame;

// Without a runner, or when it reports failure, the calling thread does the whole job as piece 0
// of 1.
void run(const chroma_executor& e, MULTI_THREAD_FUNC fn, void* p1, void* p2) {
    if (!e.run || !e.run(e.ctx, fn, p1, p2)) fn(0, 1, p1, p2);
}
}  // namespace

void process_chroma_frame(const chroma_settings& s, FILTER_PROC_INFO* fpip,
                          const chroma_executor& exec) {
    // Held until the last pass ends: another frame's order would rewrite the weights while workers
    // still read them.
    std::lock_guard<std::mutex> lock(one_frame);
    int n = s.n < 0 ? 0 : s.n > lanczos_max_n ? lanczos_max_n : s.n;
    select_chroma_kernels();
    if (s.mode422 && n == 0) {
        run(exec, box422_worker, &n, fpip);
    } else if (s.mode422) {
        make_lanczos_table(n);
        run(exec, lanczos422_worker, &n, fpip);
        // The result is in the temp frame, so the pointers are exchanged and callers must read
        // ycp_edit again afterwards.
        PIXEL_YC* t = fpip->ycp_edit;
        fpip->ycp_edit = fpip->ycp_temp;
        fpip->ycp_temp = t;
    } else if (n == 0) {
        run(exec, box420_worker, &n, fpip);
    } else {
        make_lanczos_table(n);
        run(exec, lanczos420_h_worker, &n, fpip);
        run(exec, lanczos420_v_worker, &n, fpip);
    }
}
