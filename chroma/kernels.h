// The per-slice kernels behind the workers, as one table of entries. The
// table starts as the portable kernels, which define the result, and each
// instruction-set level the CPU runs overrides the entries it has a faster
// kernel for (chroma/dispatch.cpp, chroma/x86/). Overrides match the
// portable entry bit for bit, margins included. The tables are built once,
// on first use, and never change afterwards.
#pragma once

#include <cstdint>

#include "chroma/chroma.h"

// A frame as the kernels see it: rows of `stride` pixels (stride >= w),
// `w` x `h` in use, edit and temp alike. Pixels are aligned to 2 bytes only;
// no kernel assumes more of any buffer or stride.
struct chroma_frame {
    PIXEL_YC* edit;
    PIXEL_YC* temp;
    int w;
    int h;
    int stride;
};

struct sweep_slice;

// The contract of each entry. Slices are never empty and lie inside the
// frame (0 <= r0 < r1 <= h, 0 <= p0 < p1 <= h / 2); slices of one pass on
// different threads are disjoint. Lanczos entries get 1 <= n <= 8 and coef =
// lanczos_table(n): 2n weights, sum 2^17, every weight but coef[0] and
// coef[1] within int16. Nothing is written outside what is listed, and only
// stack memory serves as scratch (the vector kernels take about 20 KiB).
// "V" is what the vector variants need of the vector type they are built
// over (chroma/x86/vector_ops.h).
struct chroma_kernels {
    const char* name;  // the instruction-set level the table was built for
    // Reads and writes the chroma of f.edit, rows [r0, r1), columns
    // [0, w & ~1) in place; luma and an odd last column keep their values.
    // V: 16-bit add, and, xor, shifts; unaligned loads and stores.
    void (*box422)(const chroma_frame& f, int r0, int r1);
    // As box422 over the rows [2 p0, 2 p1) (row pairs p0 .. p1 - 1); a last
    // odd row is never part of a slice.
    // V: as box422, plus pmaddwd and 32-bit add and shifts.
    void (*box420)(const chroma_frame& f, int p0, int p1);
    // Reads f.edit rows [r0, r1), columns [0, w); writes the same pixels of
    // f.temp, luma copied along.
    // V: 16-bit add, sub, shifts, mulhi and unpacks, pmaddwd, 32-bit add and
    // shifts, saturating pack; the level's own even/odd pixel moves.
    void (*lanczos422)(const chroma_frame& f, int r0, int r1, const int32_t* coef, int n);
    // Reads f.edit rows [r0, r1), columns [0, w); writes the intermediate
    // entries c * h + r of f.temp (read as ChromaPair, 4 bytes, 2-aligned)
    // for every column pair c < w / 2 and row r in [r0, r1).
    // V: as lanczos422, plus 32/64-bit unpacks and column stores.
    void (*lanczos420_h)(const chroma_frame& f, int r0, int r1, const int32_t* coef, int n);
    // Reads the whole intermediate in f.temp (every row of every column
    // pair, clamped at the ends); writes the chroma of f.edit rows [2 p0,
    // 2 p1), columns [0, w & ~1); luma keeps its values.
    // V: as lanczos420_h, with column loads instead of stores, plus max16 /
    // min16 and their folds for the fast path's range check.
    void (*lanczos420_v)(const chroma_frame& f, int p0, int p1, const int32_t* coef, int n);
    // One slice of the one-sweep 4:2:0 path (chroma/fused420.h): reads f.edit
    // rows [2 s.lo, s.row_end); writes the chroma of the rows of the pairs
    // [s.inner_lo, s.inner_hi) of f.edit, the intermediate entries of the
    // rows it keeps, and s.ring.
    // V: as lanczos420_h.
    void (*lanczos420_sweep)(const chroma_frame& f, const sweep_slice& s, const int32_t* coef,
                             int n);
    // The co-sited entries: as the entry named, centred on each group's even
    // sample, with coef = cosited_table(order) and n = cosited_order(order):
    // 2n weights by distance from 0 on, entry 0 = 2^17 + r0 and entry 1 =
    // 2^16 + r1 with r0, r1 within int16, the others within int16, every
    // even one but entry 0 zero.
    // V: as the entry named.
    void (*cosited422)(const chroma_frame& f, int r0, int r1, const int32_t* coef, int n);
    void (*cosited420_h)(const chroma_frame& f, int r0, int r1, const int32_t* coef, int n);
    void (*cosited420_v)(const chroma_frame& f, int p0, int p1, const int32_t* coef, int n);
    // The co-sited boxes, in place as box422 and box420: along each row the
    // triangle floor((a + 2b + c) / 4) of the group's even sample b and its
    // neighbours a, c (a clamped at column 0; it is read before the group
    // on the left overwrites it); box420_left then takes the mean of the
    // two rows' triangles, truncating toward zero. A slice run twice reads
    // what its first run wrote, so it must run once (the frame dispatch
    // marks the slices done).
    void (*triangle422)(const chroma_frame& f, int r0, int r1);
    void (*box420_left)(const chroma_frame& f, int p0, int p1);
    // 4:2:0 top-left at N = 0, in place: the triangle along each row, then
    // down the rows' triangles 2p - 1 (clamped), 2p, 2p + 1, each floored.
    // A slice of the first call [p0, p1) goes through its columns from the
    // right (so a group's left neighbour is read before it is written) and
    // down its pairs; it leaves pair p0 alone when p0 > 0, storing that
    // pair's two rows' triangles in rows 1 and 2 of topleft_seam(f, p0), and
    // stores the triangles of its last row in row 0 of topleft_seam(f, p1)
    // when p1 < h / 2. box420_topleft_seam finishes the pairs [p0, p1) from
    // their seam rows alone, so running it again is harmless.
    void (*box420_topleft)(const chroma_frame& f, int p0, int p1);
    void (*box420_topleft_seam)(const chroma_frame& f, int p0, int p1);
    // As lanczos420_sweep, co-sited along rows with hcoef (a co-sited
    // table) and down columns centred with vcoef (a Lanczos table of order
    // n) or, with v_cosited, co-sited with vcoef (a co-sited table).
    void (*cosited420_sweep)(const chroma_frame& f, const sweep_slice& s, const int32_t* hcoef,
                             const int32_t* vcoef, int n, bool v_cosited);
    // The reconstruction (chroma.h): each pixel's chroma from the group
    // values, which the group passes left replicated in f.edit (group k of
    // row r read at column 2k of row r, 4:2:0 at row 2q for row of groups q).
    // The frame has a group (w >= 2; 4:2:0: h >= 2); indices past the
    // groups are clamped to the edge group.
    // V (AVX2 only; SSE2 keeps the portable entries): unaligned loads and
    // stores, 16/32/64-bit unpacks, pmaddwd, 32-bit add and shifts,
    // saturating pack, column stores; the level's pixel moves
    // (put_pixel_chroma, gather_even in chroma/x86/reconstruct.h).
    // Bilinear 4:2:2: reads f.edit rows [r0, r1), writes the same rows of
    // f.temp whole: luma and an odd last column copied, the chroma of
    // columns [0, w & ~1) floor((sum of quarter weights x group + 2) / 4).
    void (*recon_bilinear422)(const chroma_frame& f, int r0, int r1, bool cosited);
    // 4:2:0: the group values of the rows of groups [q0, q1) (q1 <= h / 2)
    // into the entries q * (w / 2) + k of f.temp (read as ChromaPair).
    void (*recon_gather420)(const chroma_frame& f, int q0, int q1);
    // Bilinear 4:2:0 from the gathered groups in f.temp: writes the chroma
    // of f.edit rows [r0, r1) (r1 <= h & ~1), columns [0, w & ~1), one
    // rounding over both directions, floor((sum + 8) / 16); luma keeps its
    // values.
    void (*recon_bilinear420)(const chroma_frame& f, int r0, int r1, bool h_cosited,
                              bool v_cosited);
    // Lanczos3 4:2:2: as recon_bilinear422 with the weights w (a table of
    // chroma.h), floor((sum + 2^13) / 2^14) saturated to int16.
    void (*recon_lanczos422)(const chroma_frame& f, int r0, int r1, const int16_t* w);
    // Lanczos3 4:2:0 along rows: for each row of groups q in [q0, q1)
    // (q1 <= h / 2) writes the entries q * (w & ~1) + x of f.temp (read as
    // ChromaPair) for x < w & ~1, each rounded and saturated as above.
    void (*recon_lanczos420_h)(const chroma_frame& f, int q0, int q1, const int16_t* w);
    // Lanczos3 4:2:0 down the columns of the whole intermediate: writes the
    // chroma of f.edit rows [r0, r1) (r1 <= h & ~1), columns [0, w & ~1);
    // luma keeps its values.
    void (*recon_lanczos420_v)(const chroma_frame& f, int r0, int r1, const int16_t* w);
};

// An in-place pass whose slices must each run once (the co-sited boxes:
// a group reads the sample left of it, which the group before overwrites).
// Each slice, once done, stores the thread count it saw in the scratch
// frame's record (one int32 a slice from ycp_temp on, 2-byte aligned), so
// that after a failed executor call only the slices not done run.
struct marked_pass {
    void (*chroma_kernels::*entry)(const chroma_frame&, int, int);
    bool row_pairs;  // units are row pairs (4:2:0), not rows
};
// param1 points to a marked_pass.
void VELMORA_CDECL marked_worker(int thread_id, int thread_num, void* param1, void* param2);
// Before the call: no slice done. After a failed call: each slice not done
// on the calling thread (all as thread 0 of 1 when none is).
void clear_marks(const marked_pass& m, FILTER_PROC_INFO* fpip);
void finish_marked(marked_pass* m, FILTER_PROC_INFO* fpip);

// The seam rows of pair p for the top-left box: three rows of w / 2
// ChromaPairs in the scratch frame, after the marks (h / 2 int32).
inline ChromaPair* topleft_seam(const chroma_frame& f, int p) {
    const int cw = f.w / 2;
    return reinterpret_cast<ChromaPair*>(f.temp) + f.h / 2 + static_cast<ptrdiff_t>(p) * 3 * cw;
}

// After the first call of the top-left box: the pairs it left, each once,
// from the thread count its slice 0 recorded. param1 is unused.
void VELMORA_CDECL topleft_seam_worker(int thread_id, int thread_num, void* param1, void* param2);

// The portable kernels: the reference every other entry is checked against.
void portable_box422(const chroma_frame& f, int r0, int r1);
void portable_box420(const chroma_frame& f, int p0, int p1);
void portable_lanczos422(const chroma_frame& f, int r0, int r1, const int32_t* coef, int n);
void portable_lanczos420_h(const chroma_frame& f, int r0, int r1, const int32_t* coef, int n);
void portable_lanczos420_v(const chroma_frame& f, int p0, int p1, const int32_t* coef, int n);
void portable_lanczos420_sweep(const chroma_frame& f, const sweep_slice& s, const int32_t* coef,
                               int n);
void portable_cosited422(const chroma_frame& f, int r0, int r1, const int32_t* coef, int n);
void portable_cosited420_h(const chroma_frame& f, int r0, int r1, const int32_t* coef, int n);
void portable_cosited420_v(const chroma_frame& f, int p0, int p1, const int32_t* coef, int n);
void portable_triangle422(const chroma_frame& f, int r0, int r1);
void portable_box420_left(const chroma_frame& f, int p0, int p1);
void portable_box420_topleft(const chroma_frame& f, int p0, int p1);
void portable_box420_topleft_seam(const chroma_frame& f, int p0, int p1);
void portable_cosited420_sweep(const chroma_frame& f, const sweep_slice& s, const int32_t* hcoef,
                               const int32_t* vcoef, int n, bool v_cosited);
void portable_recon_bilinear422(const chroma_frame& f, int r0, int r1, bool cosited);
void portable_recon_gather420(const chroma_frame& f, int q0, int q1);
void portable_recon_bilinear420(const chroma_frame& f, int r0, int r1, bool h_cosited,
                                bool v_cosited);
void portable_recon_lanczos422(const chroma_frame& f, int r0, int r1, const int16_t* w);
void portable_recon_lanczos420_h(const chroma_frame& f, int q0, int q1, const int16_t* w);
void portable_recon_lanczos420_v(const chroma_frame& f, int r0, int r1, const int16_t* w);

extern const chroma_kernels portable_kernels;

// Instruction-set levels, each including the ones before it.
enum chroma_isa : int { chroma_isa_portable, chroma_isa_sse2, chroma_isa_avx2, chroma_isa_count };

// The environment variable read once, when the tables are built, that caps
// the level: portable, sse2 or avx2. Unset or any other value: no cap.
constexpr const char* chroma_isa_cap_variable = "VELMORA_MAX_ISA";

// The tables of every level this CPU runs (up to the cap), portable first
// and the one the workers use last. Fills `out` with up to `max` entries
// and returns how many.
int available_chroma_kernels(const chroma_kernels** out, int max);

// The table the workers use: the last available one unless forced.
const chroma_kernels& active_chroma_kernels();

// Overrides the choice, so tests, benchmarks, soaks and fuzzers can drive
// each table through the normal frame path; null goes back to the
// automatic choice. A test hook: it is process-wide.
void force_chroma_kernels(const chroma_kernels* k);

// Stores an exactly computed filter sum: shifted to sample scale and
// saturated to int16. Where the sum fits 32 bits this equals keeping the low
// 16 bits of the 32-bit shifted sum.
inline int16_t store_filtered(int64_t acc) {
    const int64_t v = acc >> lanczos_shift;
    return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}
