// The road of one frame: N, the mode and the siting pick the path, each a
// worker (two for the 4:2:0 sweeps) run over the frame's rows by the
// executor.
//
// Co-sited directions use the co-sited weights (N = 0: the triangle), each
// pass floored; a centred direction keeps its filter. So at N = 0, 4:2:2
// co-sited and 4:2:0 top-left are the triangle in each co-sited direction,
// floored per pass (rows first, then columns, as the Lanczos sweep), and
// 4:2:0 left is the triangle along each row, floored, then the two rows'
// mean truncated toward zero as the centred box truncates. The boxes run in
// place, each slice once.
//
// Then, unless the reconstruction is replicate, each pixel's chroma is made
// anew from the group values those passes left (chroma/reconstruct.cpp).
#include "chroma/frame_dispatch.h"

#include "chroma/chroma.h"
#include "chroma/fused420.h"
#include "chroma/kernels.h"

namespace {

// One pass over the frame. A pass the executor reports as not run is run
// here, on the calling thread, as thread 0 of 1, so that a frame is never
// left half done. Running a pass again over rows some thread already did is
// harmless: the Lanczos passes write only what they do not read, and a box
// mean of a group that already holds its mean is that mean again.
void run_pass(const chroma_executor& exec, MULTI_THREAD_FUNC fn, void* n, FILTER_PROC_INFO* fpip) {
    if (exec.run && exec.run(exec.ctx, fn, n, fpip)) return;
    fn(0, 1, n, fpip);
}

void exchange(FILTER_PROC_INFO* fpip) {
    PIXEL_YC* t = fpip->ycp_edit;
    fpip->ycp_edit = fpip->ycp_temp;
    fpip->ycp_temp = t;
}

void process_cosited_frame(bool mode422, bool top_left, int n, FILTER_PROC_INFO* fpip,
                           const chroma_executor& exec) {
    // Read by the workers through their first parameter until the last pass
    // has returned.
    cosited_job job = {cosited_order(n), cosited_table(n), cosited_table(n), top_left};
    if (n == 0) {
        // The triangles in place, each slice once; top-left then finishes
        // the pairs its slices left at their tops.
        marked_pass m = {mode422    ? &chroma_kernels::triangle422
                         : top_left ? &chroma_kernels::box420_topleft
                                    : &chroma_kernels::box420_left,
                         !mode422};
        clear_marks(m, fpip);
        if (!exec.run || !exec.run(exec.ctx, marked_worker, &m, fpip)) finish_marked(&m, fpip);
        if (!mode422 && top_left) run_pass(exec, topleft_seam_worker, nullptr, fpip);
    } else if (mode422) {
        run_pass(exec, cosited422_worker, &job, fpip);
        exchange(fpip);
    } else {
        if (!top_left) job.v = lanczos_table(n);
        clear_sweep_record(fpip);
        if (!exec.run || !exec.run(exec.ctx, cosited420_sweep_worker, &job, fpip))
            finish_failed_cosited_sweep(&job, fpip);
        run_pass(exec, cosited420_seam_worker, &job, fpip);
    }
}

// Each pixel's chroma from the group values the group passes left, read
// from fpip->ycp_edit. 4:2:2 writes the whole frame into the scratch frame
// and exchanges; 4:2:0 goes through the scratch frame and back into the
// edit frame: bilinear gathers the groups there, Lanczos3 takes the rows of
// groups along, then both go down the columns. Every pass reads only what it
// does not write, so a pass run again after a failed executor call gives the
// same result.
void reconstruct_frame(const chroma_settings& s, FILTER_PROC_INFO* fpip,
                       const chroma_executor& exec) {
    const bool lanczos = s.reconstruct == chroma_reconstruct::lanczos3;
    if (!lanczos && s.reconstruct != chroma_reconstruct::bilinear) return;
    // An object with no group keeps its chroma.
    if (fpip->w < 2 || (!s.mode422 && fpip->h < 2)) return;
    const bool h_cosited = s.siting == chroma_siting::left || s.siting == chroma_siting::top_left;
    const bool v_cosited = s.siting == chroma_siting::top_left;
    // Read by the workers through their first parameter until the last pass
    // has returned.
    const recon_job job = {lanczos, h_cosited, v_cosited,
                           h_cosited ? recon_lanczos3_cosited : recon_lanczos3_centred,
                           v_cosited ? recon_lanczos3_cosited : recon_lanczos3_centred};
    void* p = const_cast<recon_job*>(&job);
    if (s.mode422) {
        run_pass(exec, recon422_worker, p, fpip);
        exchange(fpip);
    } else if (lanczos) {
        run_pass(exec, recon420_h_worker, p, fpip);
        run_pass(exec, recon420_v_worker, p, fpip);
    } else {
        run_pass(exec, recon420_gather_worker, p, fpip);
        run_pass(exec, recon420_bilinear_worker, p, fpip);
    }
}

void make_groups(const chroma_settings& s, FILTER_PROC_INFO* fpip, const chroma_executor& exec) {
    // Workers read N through their first parameter; it lives until the last
    // pass has returned.
    int n = s.n < 0 ? 0 : s.n > lanczos_max_n ? lanczos_max_n : s.n;
    if (s.siting == chroma_siting::left || s.siting == chroma_siting::top_left) {
        process_cosited_frame(s.mode422, s.siting == chroma_siting::top_left, n, fpip, exec);
        return;
    }

    if (s.mode422 && n == 0) {
        run_pass(exec, box422_worker, &n, fpip);
    } else if (s.mode422) {
        run_pass(exec, lanczos422_worker, &n, fpip);
        // The worker wrote the frame into the scratch buffer.
        exchange(fpip);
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

}  // namespace

void process_chroma_frame(const chroma_settings& s, FILTER_PROC_INFO* fpip,
                          const chroma_executor& exec) {
    make_groups(s, fpip, exec);
    reconstruct_frame(s, fpip, exec);
}
