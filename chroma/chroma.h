// Chroma resampling: the workers the frame dispatch hands to the
// executor, and the Lanczos weight tables they read.
#pragma once

#include <cstdint>

#include "host/aviutl_filter.h"

// One entry of the 4:2:0 intermediate: the horizontally filtered chroma of a
// column pair in one row.
struct ChromaPair {
    int16_t cb;
    int16_t cr;
};

// Fixed point of the Lanczos weights: 18 fraction bits.
constexpr int lanczos_shift = 18;
constexpr int lanczos_max_n = 8;

// The weights of order n, clamped to 1 .. 8: entry l weighs the two samples
// at distance l + 0.5 from a pair's centre; entries 0 .. 2n-1 are valid and
// sum to 2^17. The tables of all orders are built on the first call, from
// whichever thread makes it, and are immutable afterwards.
const int32_t* lanczos_table(int n);

// The co-sited weights of order n, clamped to 0 .. 8: the low-pass centred
// on a group's even sample. Entry d weighs each sample at distance d from
// it (entry 0 the even sample itself); entries 0 .. 2 cosited_order(n) - 1
// are valid, every even entry but the first is 0, and entry 0 plus twice
// the others is exactly 2^18. Order 0 is the triangle 1/4, 1/2, 1/4 (the
// co-sited counterpart of the box), laid out as order 1. Built with the
// Lanczos tables, on the first call of either.
const int32_t* cosited_table(int n);

// The tap layout a co-sited table of order n has: max(n, 1).
inline int cosited_order(int n) { return n < 1 ? 1 : n > lanczos_max_n ? lanczos_max_n : n; }

// What the co-sited workers read through their first parameter: the order
// of the tap layout (1 .. 8), the horizontal weights (a co-sited table),
// the vertical ones (4:2:0: a Lanczos table of the same order when
// v_cosited is false, a co-sited one when it is true).
struct cosited_job {
    int n;
    const int32_t* h;
    const int32_t* v;
    bool v_cosited;
};

// Workers. param1 points to the clamped N, param2 to the FILTER_PROC_INFO.
// Lanczos workers take the weights of the N they read and touch nothing
// unless 1 <= N <= 8.
void VELMORA_CDECL box422_worker(int thread_id, int thread_num, void* param1, void* param2);
void VELMORA_CDECL box420_worker(int thread_id, int thread_num, void* param1, void* param2);
void VELMORA_CDECL lanczos422_worker(int thread_id, int thread_num, void* param1, void* param2);
void VELMORA_CDECL lanczos420_h_worker(int thread_id, int thread_num, void* param1, void* param2);
void VELMORA_CDECL lanczos420_v_worker(int thread_id, int thread_num, void* param1, void* param2);

// Co-sited workers. param2 points to the FILTER_PROC_INFO.
// cosited422_worker: param1 points to a cosited_job; rows, into ycp_temp,
// luma along.
void VELMORA_CDECL cosited422_worker(int thread_id, int thread_num, void* param1, void* param2);

// ---- reconstruction -----------------------------------------------------
// After the group values are made, each pixel's chroma can be brought back
// from them as a decoder would (chroma/reconstruct.cpp). Group k of a line
// sits at 2k + 1/2 (centred) or 2k (co-sited); indices beyond the groups
// are clamped to the edge group.

// The Lanczos3 weights of each pixel phase in 2^-14, six taps a phase:
// entries 0 .. 5 weigh groups k - 3 .. k + 2 for the even pixel 2k, entries
// 6 .. 11 groups k - 2 .. k + 3 for the odd pixel 2k + 1. Each phase sums to
// 2^14; every weight fits int16.
constexpr int recon_shift = 14;
inline constexpr int16_t recon_lanczos3_centred[12] = {121, -1114, 4440,  14628, -2184, 493,
                                                       493, -2184, 14628, 4440,  -1114, 121};
// Co-sited, the even pixel lies on its group and takes its value.
inline constexpr int16_t recon_lanczos3_cosited[12] = {0,   0,     0,     16384, 0,     0,
                                                       401, -2226, 10017, 10017, -2226, 401};

// What the reconstruction workers read through their first parameter:
// lanczos3 (else bilinear) and whether each direction is co-sited; the
// weights are the tables above for the Lanczos passes.
struct recon_job {
    bool lanczos;
    bool h_cosited;
    bool v_cosited;
    const int16_t* h;
    const int16_t* v;
};

// Reconstruction workers; param2 points to the FILTER_PROC_INFO.
// recon422_worker writes the whole frame into ycp_temp (luma and the
// pixels in no group copied along); the 4:2:0 pairs go through ycp_temp
// (the gathered groups for bilinear, the rows' Lanczos3 for lanczos3) and
// back into ycp_edit.
void VELMORA_CDECL recon422_worker(int thread_id, int thread_num, void* param1, void* param2);
void VELMORA_CDECL recon420_gather_worker(int thread_id, int thread_num, void* param1,
                                          void* param2);
void VELMORA_CDECL recon420_bilinear_worker(int thread_id, int thread_num, void* param1,
                                            void* param2);
void VELMORA_CDECL recon420_h_worker(int thread_id, int thread_num, void* param1, void* param2);
void VELMORA_CDECL recon420_v_worker(int thread_id, int thread_num, void* param1, void* param2);
