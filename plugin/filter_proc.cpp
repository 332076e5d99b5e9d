// Per-frame entry: reads N and the mode, runs the chosen workers over the
// frame on the host's threads.
#include "chroma/chroma.h"
#include "chroma/kernels.h"
#include "plugin/plugin.h"

BOOL VELMORA_CDECL run_single_thread(MULTI_THREAD_FUNC fn, void* param1, void* param2) {
    fn(0, 1, param1, param2);
    return TRUE;
}

BOOL VELMORA_CDECL filter_proc(FILTER* fp, FILTER_PROC_INFO* fpip) {
    auto exec = fp->exfunc ? fp->exfunc->exec_multi_thread_func : nullptr;
    if (!exec) exec = run_single_thread;

    int n = fp->track[0];
    if (n < 0) n = 0;
    if (n > lanczos_max_n) n = lanczos_max_n;
    // 4:2:2 only when exactly its box is on; any other state is 4:2:0.
    const bool mode422 = fp->check[0] != 0 && fp->check[1] == 0;

    select_chroma_kernels();

    if (mode422 && n == 0) {
        exec(box422_worker, &n, fpip);
    } else if (mode422) {
        make_lanczos_table(n);
        exec(lanczos422_worker, &n, fpip);
        // The worker wrote the frame into the scratch buffer.
        PIXEL_YC* t = fpip->ycp_edit;
        fpip->ycp_edit = fpip->ycp_temp;
        fpip->ycp_temp = t;
    } else if (n == 0) {
        exec(box420_worker, &n, fpip);
    } else {
        make_lanczos_table(n);
        exec(lanczos420_h_worker, &n, fpip);
        // Pass 2 reads what every thread of pass 1 wrote: the executor's
        // return is the barrier between them.
        exec(lanczos420_v_worker, &n, fpip);
    }
    return TRUE;
}
