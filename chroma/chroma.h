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

// Workers. param1 points to the clamped N, param2 to the FILTER_PROC_INFO.
// Lanczos workers take the weights of the N they read and touch nothing
// unless 1 <= N <= 8.
void VELMORA_CDECL box422_worker(int thread_id, int thread_num, void* param1, void* param2);
void VELMORA_CDECL box420_worker(int thread_id, int thread_num, void* param1, void* param2);
void VELMORA_CDECL lanczos422_worker(int thread_id, int thread_num, void* param1, void* param2);
void VELMORA_CDECL lanczos420_h_worker(int thread_id, int thread_num, void* param1, void* param2);
void VELMORA_CDECL lanczos420_v_worker(int thread_id, int thread_num, void* param1, void* param2);
