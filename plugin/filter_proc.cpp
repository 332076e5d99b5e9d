// Per-frame entry of the host: its track bar and check boxes become the
// frame's settings, its executor slot the frame's executor.
#include "chroma/frame_dispatch.h"
#include "plugin/plugin.h"

namespace {

using host_exec_fn = decltype(EXFUNC::exec_multi_thread_func);

BOOL VELMORA_CDECL call_host_exec(void* ctx, MULTI_THREAD_FUNC fn, void* param1, void* param2) {
    return (*static_cast<const host_exec_fn*>(ctx))(fn, param1, param2);
}

}  // namespace

BOOL VELMORA_CDECL run_single_thread(MULTI_THREAD_FUNC fn, void* param1, void* param2) {
    fn(0, 1, param1, param2);
    return TRUE;
}

BOOL VELMORA_CDECL filter_proc(FILTER* fp, FILTER_PROC_INFO* fpip) {
    host_exec_fn exec = fp->exfunc ? fp->exfunc->exec_multi_thread_func : nullptr;
    if (!exec) exec = run_single_thread;
    chroma_settings s;
    s.n = fp->track[0];
    // 4:2:2 only when exactly its box is on; any other state is 4:2:0.
    s.mode422 = fp->check[0] != 0 && fp->check[1] == 0;
    process_chroma_frame(s, fpip, chroma_executor{call_host_exec, &exec});
    return TRUE;
}
