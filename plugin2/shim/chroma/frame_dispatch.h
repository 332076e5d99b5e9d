// Temporary stand-in for the core's one frame dispatch, with its interface;
// removed once the core provides chroma/frame_dispatch.h.
#pragma once

#include "host/aviutl_filter.h"

struct chroma_settings {
    int n;         // filter order as the host gives it; clamped to 0 … 8 inside
    bool mode422;  // true: 4:2:2; false: 4:2:0
};

struct chroma_executor {
    BOOL(VELMORA_CDECL* run)(void* ctx, MULTI_THREAD_FUNC fn, void* param1, void* param2);
    void* ctx;  // passed to run
};

void process_chroma_frame(const chroma_settings& s, FILTER_PROC_INFO* fpip,
                          const chroma_executor& exec);
