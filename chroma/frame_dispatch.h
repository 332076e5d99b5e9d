// One frame through the chroma filter: the settings pick the path, the
// workers run through an executor, and the result ends in fpip->ycp_edit.
// Every front-end translates its host's structures into these and calls
// process_chroma_frame; the rules of a frame live here only.
#pragma once

#include "host/aviutl_filter.h"

// Where a group's one chroma value sits: centred on its pair or block;
// left: co-sited with the pair's even column (4:2:0: vertically centred
// between the two rows); top_left: co-sited with the even column and, in
// 4:2:0, the even row (4:2:2: the same as left). Any other value acts as
// center.
enum class chroma_siting : int { center = 0, left = 1, top_left = 2 };

// How each pixel's chroma is brought back from its group values, as a
// decoder or player would: replicate gives every pixel of a group the
// group's value (what is stored, the strictest view); bilinear and lanczos3
// interpolate between the groups' sites. Any other value acts as replicate.
enum class chroma_reconstruct : int { replicate = 0, bilinear = 1, lanczos3 = 2 };

struct chroma_settings {
    int n;         // filter order as the host gives it; clamped to 0 … 8 inside
    bool mode422;  // true: 4:2:2; false: 4:2:0
    chroma_siting siting = chroma_siting::center;
    chroma_reconstruct reconstruct = chroma_reconstruct::replicate;
};

// Runs fn once for each thread id 0 … thread_num-1 with param1/param2 passed
// through, returning after all have finished; FALSE when it could not.
struct chroma_executor {
    BOOL(VELMORA_CDECL* run)(void* ctx, MULTI_THREAD_FUNC fn, void* param1, void* param2);
    void* ctx;  // passed to run
};

// One frame: picks the path, runs the workers through exec (run == null: the
// calling thread), reruns a pass on the calling thread as thread 0 of 1 when
// exec returns FALSE, and exchanges fpip->ycp_edit / ycp_temp after the
// passes that write the scratch frame (4:2:2 Lanczos, centred or co-sited;
// the 4:2:2 reconstruction, which may exchange them back). The result is in fpip->ycp_edit; the
// pixels between w and max_w keep their values.
void process_chroma_frame(const chroma_settings& s, FILTER_PROC_INFO* fpip,
                          const chroma_executor& exec);
