// The module's entries for the host.
#pragma once

#include "host/aviutl_filter.h"

extern FILTER_DLL filter_definition;

extern "C" FILTER_DLL* VELMORA_CDECL GetFilterTable(void);

BOOL VELMORA_CDECL filter_proc(FILTER* fp, FILTER_PROC_INFO* fpip);
BOOL VELMORA_CDECL filter_update(FILTER* fp, int status);

// Stands in for the host's executor when its slot is null: runs fn once on
// the calling thread, as thread 0 of 1.
BOOL VELMORA_CDECL run_single_thread(MULTI_THREAD_FUNC fn, void* param1, void* param2);
