// The 4:2:0 Lanczos path in one sweep over the frame, still in two executor
// calls.
//
// The first call works on row-pair slices. Each slice filters its rows
// horizontally into a small ring of rows and, as soon as a row pair's whole
// vertical window (clamped at the frame's top and bottom) is in the ring
// and inside the slice, filters it vertically straight into the edit frame.
// Pairs whose window crosses into a neighbouring slice are deferred: before
// any row is overwritten, the slice stores the horizontally filtered chroma
// of every row within 4N - 1 rows of its inner boundaries into the two-pass
// intermediate (column pair c, row r at c * h + r), which covers its own
// deferred pairs and its neighbours'. The second call finishes the deferred
// pairs from that intermediate alone, with the two-pass vertical kernel.
//
// Layout of the scratch frame, all of it in the frame's own memory (the
// intermediate takes 2 * w * h of its 6 * max_w * h bytes):
//   intermediate   (w / 2) * h ChromaPairs
//   record         h / 2 int32: entry t is the thread count slice t of the
//                  first call saw, once that slice is done; 0 before
//   rings          slice t's ring starts at row 2 * lo of (w / 2)-pair rows
//                  and has at most as many rows as the slice, so the rings
//                  take at most (w / 2) * h ChromaPairs together
// A slice marks itself done by storing the thread count it saw: no field
// is written by two threads.
#pragma once

#include <cstdint>

#include "chroma/kernels.h"

// What one slice of the first call does.
struct sweep_slice {
    int lo, hi;              // row pairs [lo, hi) of the slice
    int row_end;             // rows [2 lo, row_end) are filtered horizontally
    int inner_lo, inner_hi;  // pairs [inner_lo, inner_hi) are written here
    int keep_top;            // rows [2 lo, keep_top) and [keep_bottom,
    int keep_bottom;         // row_end) also go to the intermediate
    ChromaPair* ring;        // ring_rows rows of w / 2 pairs; row y at slot
    int ring_rows;           // y % ring_rows
};

// The slice of row pairs [lo, hi) of f for order n (hi <= h / 2).
sweep_slice plan_sweep_slice(const chroma_frame& f, int n, int lo, int hi);

// The sweep of one slice: the loop every kernel variant shares. Ops
// supplies the row and pair operations of one variant:
//   int filter_row(int y, int16_t* ring_row): filters frame row y into
//     ring_row (w / 2 ChromaPairs) and returns a bound on the largest
//     |value| written;
//   void keep_rows(int y0, int count, const int16_t* const* rows): stores
//     the ring rows of rows y0 .. y0 + count - 1 into the intermediate
//     (count <= ring_rows, so they are all still in the ring);
//   void finish_pair(int p, const int16_t* const* a, const int16_t* const* b,
//     int max_abs): writes pair p into the edit frame from the tap rows
//     a[l] = row cy(2p - l) and b[l] = row cy(2p + 1 + l), l < 2n, whose
//     values are at most max_abs in magnitude.
// A template on each variant's own Ops, so nothing compiled for one
// instruction set can stand in for another at link time.
template <class Ops>
void sweep_rows(const chroma_frame& f, const sweep_slice& s, int n, Ops& ops) {
    constexpr int max_ring = 4 * lanczos_max_n + 2;
    const int taps = 2 * n;
    const int cw = f.w / 2;
    int ring_abs[max_ring];
    // Kept rows go to the intermediate a run at a time: each column pair
    // then takes one run of entries instead of one entry per row.
    const int16_t* kept[max_ring];
    int kept_count = 0;
    auto keeps = [&](int y) { return y < s.keep_top || y >= s.keep_bottom; };
    int next = s.inner_lo;
    for (int y = 2 * s.lo; y < s.row_end; ++y) {
        const int slot = y % s.ring_rows;
        int16_t* row = reinterpret_cast<int16_t*>(s.ring + static_cast<ptrdiff_t>(slot) * cw);
        ring_abs[slot] = ops.filter_row(y, row);
        if (keeps(y)) {
            kept[kept_count++] = row;
            if (kept_count == s.ring_rows || y + 1 == s.row_end || !keeps(y + 1)) {
                ops.keep_rows(y + 1 - kept_count, kept_count, kept);
                kept_count = 0;
            }
        }
        // Every pair whose last tap row has now been filtered. Its own two
        // rows are at or above y, so no row is read after it is written.
        for (; next < s.inner_hi; ++next) {
            const int r = 2 * next;
            const int last = r + taps < f.h - 1 ? r + taps : f.h - 1;
            if (last > y) break;
            const int16_t* a[2 * lanczos_max_n];
            const int16_t* b[2 * lanczos_max_n];
            int max_abs = 0;
            for (int l = 0; l < taps; ++l) {
                const int ya = r - l < 0 ? 0 : r - l;
                const int yb = r + 1 + l > f.h - 1 ? f.h - 1 : r + 1 + l;
                const int sa = ya % s.ring_rows, sb = yb % s.ring_rows;
                a[l] = reinterpret_cast<const int16_t*>(s.ring + static_cast<ptrdiff_t>(sa) * cw);
                b[l] = reinterpret_cast<const int16_t*>(s.ring + static_cast<ptrdiff_t>(sb) * cw);
                max_abs = ring_abs[sa] > max_abs ? ring_abs[sa] : max_abs;
                max_abs = ring_abs[sb] > max_abs ? ring_abs[sb] : max_abs;
            }
            ops.finish_pair(next, a, b, max_abs);
        }
    }
}

// Workers of the two calls. param1 points to the clamped N, param2 to the
// FILTER_PROC_INFO; both do nothing unless 1 <= N <= 8.
// First call: row-pair slices; the sweep of the slice, then its done mark.
void VELMORA_CDECL lanczos420_sweep_worker(int thread_id, int thread_num, void* param1,
                                           void* param2);
// Second call: the deferred pairs inside its own row-pair slice, for
// whatever thread count it sees.
void VELMORA_CDECL lanczos420_seam_worker(int thread_id, int thread_num, void* param1,
                                          void* param2);

// The same two calls of the co-sited paths (4:2:0 left and top-left):
// param1 points to a cosited_job; they do nothing unless its order is 1 .. 8.
// A co-sited column's window (rows 2p - 2N + 1 .. 2p + 2N - 1) lies inside
// the centred one, so the plan, the ring and the seams are the same.
void VELMORA_CDECL cosited420_sweep_worker(int thread_id, int thread_num, void* param1,
                                           void* param2);
void VELMORA_CDECL cosited420_seam_worker(int thread_id, int thread_num, void* param1,
                                          void* param2);

// Before the first call: every slice not done (w >= 2 and h >= 2 only).
void clear_sweep_record(const FILTER_PROC_INFO* fpip);

// After a first call the executor reported as failed: with no slice done,
// runs the worker as thread 0 of 1; otherwise each slice not done, as its
// own thread of the recorded count, on the calling thread. A slice already
// done has overwritten rows it read, so it must not run again.
void finish_failed_sweep(int* n, FILTER_PROC_INFO* fpip);
void finish_failed_cosited_sweep(const cosited_job* job, FILTER_PROC_INFO* fpip);
