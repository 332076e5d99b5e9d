// The road of one frame: N and the mode pick one of four paths, each a
// worker (two for 4:2:0 Lanczos) run over the frame's rows by the executor.
#include "chroma/frame_dispatch.h"

#include "chroma/chroma.h"
#include "chroma/fused420.h"

namespace {

// One pass over the frame. A pass the executor reports as not run is run
// here, on the calling thread, as thread 0 of 1, so that a frame is never
// left half done. Running a pass again over rows some thread already did is
// harmless: the Lanczos passes write only what they do not read, and a box
// mean of a group that already holds its mean is that mean again.
void run_pass(const chroma_executor& exec, MULTI_THREAD_FUNC fn, int* n, FILTER_PROC_INFO* fpip) {
    if (exec.run && exec.run(exec.ctx, fn, n, fpip)) return;
    fn(0, 1, n, fpip);
}

}  // namespace

void process_chroma_frame(const chroma_settings& s, FILTER_PROC_INFO* fpip,
                          const chroma_executor& exec) {
    // Workers read N through their first parameter; it lives until the last
    // pass has returned.
    int n = s.n < 0 ? 0 : s.n > lanczos_max_n ? lanczos_max_n : s.n;

    if (s.mode422 && n == 0) {
        run_pass(exec, box422_worker, &n, fpip);
    } else if (s.mode422) {
        run_pass(exec, lanczos422_worker, &n, fpip);
        // The worker wrote the frame into the scratch buffer.
        PIXEL_YC* t = fpip->ycp_edit;
        fpip->ycp_edit = fpip->ycp_temp;
        fpip->ycp_temp = t;
    } else if (n == 0) {
        run_pass(exec, box420_worker, &n, fpip);
    } else {
        // One sweep, then the pairs it deferred at its slices' seams, which
        // read what every slice of the first call stored: the return of the
        // first call is the barrier between them. The first call writes the
        // frame in place, so after a failure only the slices not done run.
        clear_sweep_record(fpip);
        if (!exec.run || !exec.run(exec.ctx, lanczos420_sweep_worker, &n, fpip))
            finish_failed_sweep(&n, fpip);
        run_pass(exec, lanczos420_seam_worker, &n, fpip);
    }
}
