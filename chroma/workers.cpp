// The workers the frame dispatch hands to the executor: each unpacks the
// frame, takes its slice by the row-slice rule and runs the active kernel.
#include "chroma/chroma.h"
#include "chroma/kernels.h"
#include "chroma/row_slice.h"
#include "chroma/worker_args.h"

void VELMORA_CDECL box422_worker(int thread_id, int thread_num, void*, void* param2) {
    const chroma_frame f = frame_of(param2);
    const row_slice s = slice_units(thread_id, thread_num, f.h);
    if (s.begin < s.end) active_chroma_kernels().box422(f, s.begin, s.end);
}

void VELMORA_CDECL box420_worker(int thread_id, int thread_num, void*, void* param2) {
    const chroma_frame f = frame_of(param2);
    const row_slice s = slice_units(thread_id, thread_num, f.h / 2);
    if (s.begin < s.end) active_chroma_kernels().box420(f, s.begin, s.end);
}

void VELMORA_CDECL lanczos422_worker(int thread_id, int thread_num, void* param1, void* param2) {
    int n;
    if (!lanczos_order(param1, &n)) return;
    const chroma_frame f = frame_of(param2);
    const row_slice s = slice_units(thread_id, thread_num, f.h);
    if (s.begin < s.end) active_chroma_kernels().lanczos422(f, s.begin, s.end, lanczos_table(n), n);
}

void VELMORA_CDECL lanczos420_h_worker(int thread_id, int thread_num, void* param1, void* param2) {
    int n;
    if (!lanczos_order(param1, &n)) return;
    const chroma_frame f = frame_of(param2);
    const row_slice s = slice_units(thread_id, thread_num, f.h);
    if (s.begin < s.end)
        active_chroma_kernels().lanczos420_h(f, s.begin, s.end, lanczos_table(n), n);
}

void VELMORA_CDECL lanczos420_v_worker(int thread_id, int thread_num, void* param1, void* param2) {
    int n;
    if (!lanczos_order(param1, &n)) return;
    const chroma_frame f = frame_of(param2);
    const row_slice s = slice_units(thread_id, thread_num, f.h / 2);
    if (s.begin < s.end)
        active_chroma_kernels().lanczos420_v(f, s.begin, s.end, lanczos_table(n), n);
}
