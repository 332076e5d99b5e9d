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

namespace {

// A co-sited worker does nothing unless its job has an order it has
// weights for.
const cosited_job* cosited_of(const void* param1) {
    const auto* j = static_cast<const cosited_job*>(param1);
    return j && j->n >= 1 && j->n <= lanczos_max_n && j->h ? j : nullptr;
}

}  // namespace

void VELMORA_CDECL cosited422_worker(int thread_id, int thread_num, void* param1, void* param2) {
    const cosited_job* j = cosited_of(param1);
    if (!j) return;
    const chroma_frame f = frame_of(param2);
    const row_slice s = slice_units(thread_id, thread_num, f.h);
    if (s.begin < s.end) active_chroma_kernels().cosited422(f, s.begin, s.end, j->h, j->n);
}

void VELMORA_CDECL box420_left_worker(int thread_id, int thread_num, void*, void* param2) {
    const chroma_frame f = frame_of(param2);
    const row_slice s = slice_units(thread_id, thread_num, (f.h + 1) / 2);
    if (s.begin < s.end) active_chroma_kernels().box420_left(f, s.begin, s.end);
}
