// The one-sweep 4:2:0 Lanczos path: slice plans, the done record in the
// scratch frame, the workers of both executor calls, the recovery after a
// failed first call, and the portable sweep kernel.
#include "chroma/fused420.h"

#include <cstring>

#include "chroma/chroma.h"
#include "chroma/lanczos_line.h"
#include "chroma/row_slice.h"
#include "chroma/worker_args.h"

namespace {

// Frames with no group at all leave the record alone.
bool has_pairs(const chroma_frame& f) { return f.w >= 2 && f.h >= 2; }

// The record right after the intermediate; the scratch frame is only
// known to be 2-byte aligned, so its int32 entries go through memcpy.
unsigned char* record(const chroma_frame& f) {
    return reinterpret_cast<unsigned char*>(intermediate(f) +
                                            static_cast<ptrdiff_t>(f.w / 2) * f.h);
}

int32_t done_mark(const chroma_frame& f, int t) {
    int32_t v;
    std::memcpy(&v, record(f) + 4 * static_cast<ptrdiff_t>(t), 4);
    return v;
}

void set_done_mark(const chroma_frame& f, int t, int32_t v) {
    std::memcpy(record(f) + 4 * static_cast<ptrdiff_t>(t), &v, 4);
}

ChromaPair* rings(const chroma_frame& f) {
    return reinterpret_cast<ChromaPair*>(record(f) + 4 * static_cast<ptrdiff_t>(f.h / 2));
}

// Pairs of the slice [lo, hi) whose clamped window stays inside it: N pairs
// from each inner boundary are deferred. Empty ranges start at lo.
void inner_pairs(int units, int n, int lo, int hi, int* inner_lo, int* inner_hi) {
    const int a = lo > 0 ? lo + n : lo;
    const int b = hi < units ? hi - n : hi;
    *inner_lo = a < b ? a : lo;
    *inner_hi = a < b ? b : lo;
}

// What one frame's sweep filters with: the order of its tap layout, the
// weights along rows and down columns, and each direction's siting.
struct sweep_setup {
    int n;
    const int32_t* h;
    const int32_t* v;
    bool h_cosited, v_cosited;
};

bool centred_setup(const void* param1, sweep_setup* j) {
    int n;
    if (!lanczos_order(param1, &n)) return false;
    *j = {n, lanczos_table(n), lanczos_table(n), false, false};
    return true;
}

bool cosited_setup(const void* param1, sweep_setup* j) {
    const auto* c = static_cast<const cosited_job*>(param1);
    if (!c || c->n < 1 || c->n > lanczos_max_n || !c->h || !c->v) return false;
    *j = {c->n, c->h, c->v, true, c->v_cosited};
    return true;
}

void run_sweep_slice(const chroma_frame& f, const sweep_setup& j, int t, int thread_num) {
    const row_slice s = slice_units(t, thread_num, f.h / 2);
    if (s.begin >= s.end) return;
    const sweep_slice plan = plan_sweep_slice(f, j.n, s.begin, s.end);
    if (j.h_cosited)
        active_chroma_kernels().cosited420_sweep(f, plan, j.h, j.v, j.n, j.v_cosited);
    else
        active_chroma_kernels().lanczos420_sweep(f, plan, j.h, j.n);
    set_done_mark(f, t, thread_num);
}

// The portable row and pair operations of the sweep: exact 64-bit sums,
// as the two-pass kernels. A co-sited column is centred on row 2p, which
// is a[0]; row 2p - d is a[d] and row 2p + d is b[d - 1].
struct portable_sweep_ops {
    const chroma_frame& f;
    const int32_t* hcoef;
    const int32_t* vcoef;
    int n;
    bool h_cosited, v_cosited;

    int filter_row(int y, int16_t* row) {
        const PIXEL_YC* src = f.edit + static_cast<ptrdiff_t>(y) * f.stride;
        lanczos_line::filter_groups(h_cosited, src, f.w, 0, f.w / 2, hcoef, n,
                                    [&](int j, int16_t cb, int16_t cr) {
                                        row[j] = cb;
                                        row[j + 1] = cr;
                                    });
        return 32767;
    }

    void keep_rows(int y0, int count, const int16_t* const* rows) {
        ChromaPair* inter = intermediate(f);
        for (int c = 0; c < f.w / 2; ++c)
            for (int i = 0; i < count; ++i)
                inter[static_cast<ptrdiff_t>(c) * f.h + y0 + i] = {rows[i][2 * c],
                                                                   rows[i][2 * c + 1]};
    }

    void finish_pair(int p, const int16_t* const* a, const int16_t* const* b, int) {
        PIXEL_YC* top = f.edit + static_cast<ptrdiff_t>(2 * p) * f.stride;
        PIXEL_YC* bottom = top + f.stride;
        for (int c = 0; c < f.w / 2; ++c) {
            int64_t cb = 0, cr = 0;
            if (v_cosited) {
                cb = static_cast<int64_t>(vcoef[0]) * a[0][2 * c];
                cr = static_cast<int64_t>(vcoef[0]) * a[0][2 * c + 1];
                for (int d = 1; d < 2 * n; ++d) {
                    cb += static_cast<int64_t>(vcoef[d]) * (a[d][2 * c] + b[d - 1][2 * c]);
                    cr += static_cast<int64_t>(vcoef[d]) * (a[d][2 * c + 1] + b[d - 1][2 * c + 1]);
                }
            } else {
                for (int l = 0; l < 2 * n; ++l) {
                    cb += static_cast<int64_t>(vcoef[l]) * (a[l][2 * c] + b[l][2 * c]);
                    cr += static_cast<int64_t>(vcoef[l]) * (a[l][2 * c + 1] + b[l][2 * c + 1]);
                }
            }
            const int16_t vb = store_filtered(cb), vr = store_filtered(cr);
            top[2 * c].cb = top[2 * c + 1].cb = bottom[2 * c].cb = bottom[2 * c + 1].cb = vb;
            top[2 * c].cr = top[2 * c + 1].cr = bottom[2 * c].cr = bottom[2 * c + 1].cr = vr;
        }
    }
};

}  // namespace

sweep_slice plan_sweep_slice(const chroma_frame& f, int n, int lo, int hi) {
    const int units = f.h / 2;
    const int top = 2 * lo;
    sweep_slice s;
    s.lo = lo;
    s.hi = hi;
    // The last slice also filters the odd last row: the windows of the
    // last pairs read it through the clamp.
    s.row_end = hi == units ? f.h : 2 * hi;
    inner_pairs(units, n, lo, hi, &s.inner_lo, &s.inner_hi);
    const int reach = 4 * n - 1;  // rows a deferred window reaches past a boundary
    if (s.inner_lo == s.inner_hi) {
        s.keep_top = s.row_end;
        s.keep_bottom = s.row_end;
    } else {
        s.keep_top = lo > 0 ? (top + reach < s.row_end ? top + reach : s.row_end) : top;
        s.keep_bottom = hi < units ? (2 * hi - reach > top ? 2 * hi - reach : top) : s.row_end;
    }
    const int rows = s.row_end - top;
    const int ring = 4 * n + 2;
    s.ring_rows = rows < ring ? rows : ring;
    s.ring = rings(f) + static_cast<ptrdiff_t>(top) * (f.w / 2);
    return s;
}

namespace {

void sweep_worker(const sweep_setup& j, int thread_id, int thread_num, void* param2) {
    const chroma_frame f = frame_of(param2);
    if (!has_pairs(f)) return;
    run_sweep_slice(f, j, thread_id, thread_num);
}

void seam_worker(const sweep_setup& j, int thread_id, int thread_num, void* param2) {
    const chroma_frame f = frame_of(param2);
    if (!has_pairs(f)) return;
    const int n = j.n;
    const int units = f.h / 2;
    const row_slice mine = slice_units(thread_id, thread_num, units);
    if (mine.begin >= mine.end) return;
    // Slice 0 of the first call always exists and records its thread count.
    const int first_threads = done_mark(f, 0);
    if (first_threads < 1) return;
    const chroma_kernels& k = active_chroma_kernels();
    const int slices = first_threads < units ? first_threads : units;
    for (int s = 0; s < slices; ++s) {
        const row_slice first = slice_units(s, first_threads, units);
        if (first.end <= mine.begin || first.begin >= mine.end) continue;
        int inner_lo, inner_hi;
        inner_pairs(units, n, first.begin, first.end, &inner_lo, &inner_hi);
        const int ranges[2][2] = {{first.begin, inner_lo}, {inner_hi, first.end}};
        for (const auto& r : ranges) {
            const int p0 = r[0] > mine.begin ? r[0] : mine.begin;
            const int p1 = r[1] < mine.end ? r[1] : mine.end;
            if (p0 >= p1) continue;
            if (j.v_cosited)
                k.cosited420_v(f, p0, p1, j.v, n);
            else
                k.lanczos420_v(f, p0, p1, j.v, n);
        }
    }
}

void finish_failed(const sweep_setup& j, FILTER_PROC_INFO* fpip) {
    const chroma_frame f = frame_of(fpip);
    if (!has_pairs(f)) return;
    const int units = f.h / 2;
    int threads = 0;
    for (int t = 0; t < units && threads == 0; ++t) threads = done_mark(f, t);
    if (threads < 1) {
        run_sweep_slice(f, j, 0, 1);
        return;
    }
    const int slices = threads < units ? threads : units;
    for (int t = 0; t < slices; ++t)
        if (done_mark(f, t) == 0) run_sweep_slice(f, j, t, threads);
}

}  // namespace

void VELMORA_CDECL lanczos420_sweep_worker(int thread_id, int thread_num, void* param1,
                                           void* param2) {
    sweep_setup j;
    if (centred_setup(param1, &j)) sweep_worker(j, thread_id, thread_num, param2);
}

void VELMORA_CDECL lanczos420_seam_worker(int thread_id, int thread_num, void* param1,
                                          void* param2) {
    sweep_setup j;
    if (centred_setup(param1, &j)) seam_worker(j, thread_id, thread_num, param2);
}

void VELMORA_CDECL cosited420_sweep_worker(int thread_id, int thread_num, void* param1,
                                           void* param2) {
    sweep_setup j;
    if (cosited_setup(param1, &j)) sweep_worker(j, thread_id, thread_num, param2);
}

void VELMORA_CDECL cosited420_seam_worker(int thread_id, int thread_num, void* param1,
                                          void* param2) {
    sweep_setup j;
    if (cosited_setup(param1, &j)) seam_worker(j, thread_id, thread_num, param2);
}

void clear_sweep_record(const FILTER_PROC_INFO* fpip) {
    const chroma_frame f = frame_of(fpip);
    if (has_pairs(f)) std::memset(record(f), 0, 4 * static_cast<size_t>(f.h / 2));
}

void finish_failed_sweep(int* n, FILTER_PROC_INFO* fpip) {
    sweep_setup j;
    if (centred_setup(n, &j)) finish_failed(j, fpip);
}

void finish_failed_cosited_sweep(const cosited_job* job, FILTER_PROC_INFO* fpip) {
    sweep_setup j;
    if (cosited_setup(job, &j)) finish_failed(j, fpip);
}

void portable_lanczos420_sweep(const chroma_frame& f, const sweep_slice& s, const int32_t* coef,
                               int n) {
    portable_sweep_ops ops{f, coef, coef, n, false, false};
    sweep_rows(f, s, n, ops);
}

void portable_cosited420_sweep(const chroma_frame& f, const sweep_slice& s, const int32_t* hcoef,
                               const int32_t* vcoef, int n, bool v_cosited) {
    portable_sweep_ops ops{f, hcoef, vcoef, n, true, v_cosited};
    sweep_rows(f, s, n, ops);
}
