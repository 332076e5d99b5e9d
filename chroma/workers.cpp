// The workers the frame dispatch hands to the executor: each unpacks the
// frame, takes its slice by the row-slice rule and runs the active kernel.
#include <cstring>

#include "chroma/chroma.h"
#include "chroma/kernels.h"
#include "chroma/row_slice.h"
#include "chroma/worker_args.h"

// Executor entry points that turn a thread number into a disjoint range of rows or row pairs and
// run one kernel on it. The separable Lanczos job needs its horizontal call finished for every row
// before the vertical call starts, since the columns read the whole intermediate. Marked passes
// can recover slices that never ran: clear_marks comes first, then marked_worker on the threads,
// then finish_marked, and the seam worker last because it reads the marks. Those marks, one int32
// per slice at the start of the scratch frame, are the state these steps share.
void VELMORA_CDECL box422_worker(int thread_id, int thread_num, void*, void* param2) {
    const chroma_frame f = frame_of(param2);
    const row_slice s = slice_units(thread_id, thread_num, f.h);
    if (s.begin < s.end) active_chroma_kernels().box422(f, s.begin, s.end);
}

void VELMORA_CDECL box420_worker(int thread_id, int thread_num, void*, void* param2) {
    const chroma_frame f = frame_of(param2);
    // An odd last row belongs to no pair and is left out: h = 7 gives 3 units.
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
    // Whole rows, not row pairs: the vertical taps can reach an odd last row too.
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

namespace {

unsigned char* marks(const chroma_frame& f) { return reinterpret_cast<unsigned char*>(f.temp); }

int32_t mark(const chroma_frame& f, int t) {
    // Copied bytewise because the mark lies in a pixel buffer, not in an int32_t object.
    int32_t v;
    std::memcpy(&v, marks(f) + 4 * static_cast<ptrdiff_t>(t), 4);
    return v;
}

int marked_units(const marked_pass& m, const chroma_frame& f) {
    // A frame narrower than 2 has no pixel pair, hence no units, marks or kernel calls.
    return f.w < 2 ? 0 : m.row_pairs ? f.h / 2 : f.h;
}

void run_marked_slice(const marked_pass& m, const chroma_frame& f, int t, int thread_num) {
    const row_slice s = slice_units(t, thread_num, marked_units(m, f));
    if (s.begin >= s.end) return;
    (active_chroma_kernels().*m.entry)(f, s.begin, s.end);
    // Written only after the kernel returns, so a nonzero mark means a finished slice. A non-empty
    // slice implies thread_num >= 1, so the value cannot look like a cleared mark.
    const int32_t v = thread_num;
    std::memcpy(marks(f) + 4 * static_cast<ptrdiff_t>(t), &v, 4);
}

}  // namespace

void VELMORA_CDECL marked_worker(int thread_id, int thread_num, void* param1, void* param2) {
    const auto* m = static_cast<const marked_pass*>(param1);
    if (m && m->entry) run_marked_slice(*m, frame_of(param2), thread_id, thread_num);
}

// Leftover pixels in the scratch frame would otherwise read as finished slices. One mark per unit
// is enough, as slices never outnumber units.
void clear_marks(const marked_pass& m, FILTER_PROC_INFO* fpip) {
    const chroma_frame f = frame_of(fpip);
    const int units = marked_units(m, f);
    if (units > 0) std::memset(marks(f), 0, 4 * static_cast<size_t>(units));
}

void finish_marked(marked_pass* m, FILTER_PROC_INFO* fpip) {
    const chroma_frame f = frame_of(fpip);
    const int units = marked_units(*m, f);
    int threads = 0;
    // One finished slice is enough to learn the thread count: if slices 0 and 1 of 4 were missed,
    // mark 2 still supplies 4.
    for (int t = 0; t < units && threads == 0; ++t) threads = mark(f, t);
    if (threads < 1) {
        // Nothing ran, so the whole range is done as slice 0 of 1; mark 0 then holds 1, which
        // means no seams.
        if (units > 0) run_marked_slice(*m, f, 0, 1);
        return;
    }
    // Slicing by the recorded count reproduces the first call's boundaries, so the gaps are filled
    // without filtering a finished unit twice.
    const int slices = threads < units ? threads : units;
    for (int t = 0; t < slices; ++t)
        if (mark(f, t) == 0) run_marked_slice(*m, f, t, threads);
}

void VELMORA_CDECL topleft_seam_worker(int thread_id, int thread_num, void*, void* param2) {
    const chroma_frame f = frame_of(param2);
    const int units = f.w < 2 ? 0 : f.h / 2;
    const row_slice mine = slice_units(thread_id, thread_num, units);
    if (mine.begin >= mine.end) return;
    // Slice 0 of the first call always exists and records its thread count.
    const int first_threads = mark(f, 0);
    const int slices = first_threads < units ? first_threads : units;
    // This call may have another thread count, so each worker tests all seams and takes those in
    // its own slice. With 540 units first split by 4, the seams are 135, 270 and 405; of 2 threads
    // now, the first takes 135 and the second the rest.
    for (int s = 1; s < slices; ++s) {
        const int p = slice_units(s, first_threads, units).begin;
        if (p >= mine.begin && p < mine.end)
            active_chroma_kernels().box420_topleft_seam(f, p, p + 1);
    }
}
