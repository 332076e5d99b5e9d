// Chroma resampling: the workers the frame dispatch hands to the host's
// executor, and the Lanczos weight table they share.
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

// Weight table for the current N: entry l weighs the two samples at distance
// l + 0.5 from a pair's centre; entries 0 .. 2N-1 are valid and sum to 2^17.
extern int32_t lanczos_coef[2 * lanczos_max_n];
// The N the table holds; -1 until the first build.
extern int lanczos_coef_n;

// Rebuilds the table for n (clamped to 1 .. 8) unless it already holds it.
// Runs on the dispatching thread before any Lanczos worker starts.
void make_lanczos_table(int n);

// Workers. param1 points to the clamped N, param2 to the FILTER_PROC_INFO.
void VELMORA_CDECL box422_worker(int thread_id, int thread_num, void* param1, void* param2);
void VELMORA_CDECL box420_worker(int thread_id, int thread_num, void* param1, void* param2);
void VELMORA_CDECL lanczos422_worker(int thread_id, int thread_num, void* param1, void* param2);
void VELMORA_CDECL lanczos420_h_worker(int thread_id, int thread_num, void* param1, void* param2);
void VELMORA_CDECL lanczos420_v_worker(int thread_id, int thread_num, void* param1, void* param2);
