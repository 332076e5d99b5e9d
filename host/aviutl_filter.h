// The host editor's filter plug-in interface, as far as Velmora uses it.
//
// Written from the interface's documented layout: the filter record is 35
// 32-bit words, the frame information and the host's service table are read
// at fixed offsets. On the 32-bit build every offset the module relies on is
// checked at compile time, because the host reads these structures byte by
// byte and a slip would not show until the DLL is loaded.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define VELMORA_CDECL __cdecl
#else
#define VELMORA_CDECL
#endif

typedef int BOOL;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// One pixel of the host's working format: luma and two chroma samples.
struct PIXEL_YC {
    int16_t y;
    int16_t cb;
    int16_t cr;
};

// Per-frame information, owned by the host and lent for one func_proc call.
// Only the leading fields are declared; the host's structure goes on beyond.
struct FILTER_PROC_INFO {
    int flag;
    PIXEL_YC* ycp_edit;  // frame being edited; the host takes the result from here
    PIXEL_YC* ycp_temp;  // scratch frame of the same stride and size
    int w;               // width in pixels
    int h;               // height in rows
    int max_w;           // row stride in pixels, at least w
};

struct FILTER;

// Worker run by the host's executor once per thread id.
typedef void(VELMORA_CDECL* MULTI_THREAD_FUNC)(int thread_id, int thread_num, void* param1,
                                               void* param2);

// The host's service table. Slots Velmora does not call are opaque.
struct EXFUNC {
    void* slots_0_20[21];
    BOOL(VELMORA_CDECL* filter_window_update)(FILTER* fp);  // slot 21
    void* slots_22_50[29];
    BOOL(VELMORA_CDECL* exec_multi_thread_func)
    (MULTI_THREAD_FUNC func, void* param1,
     void* param2);  // slot 51
};

typedef BOOL(VELMORA_CDECL* FILTER_PROC_FUNC)(FILTER* fp, FILTER_PROC_INFO* fpip);
typedef BOOL(VELMORA_CDECL* FILTER_FP_FUNC)(FILTER* fp);
typedef BOOL(VELMORA_CDECL* FILTER_UPDATE_FUNC)(FILTER* fp, int status);

// The filter record. The same layout serves as the definition the plug-in
// exports (FILTER_DLL) and as the live filter the host passes back (FILTER),
// in which the host fills in track, check and exfunc.
struct FILTER {
    int flag;
    int x;
    int y;
    const char* name;
    int track_n;
    const char* const* track_name;
    int* track_default;
    int* track_s;
    int* track_e;
    int check_n;
    const char* const* check_name;
    int* check_default;
    FILTER_PROC_FUNC func_proc;
    FILTER_FP_FUNC func_init;
    FILTER_FP_FUNC func_exit;
    FILTER_UPDATE_FUNC func_update;
    void* func_WndProc;
    int* track;  // track-bar values, supplied by the host
    int* check;  // check-box values (0 off, anything else on), supplied by the host
    void* ex_data_ptr;
    int ex_data_size;
    const char* information;  // shown by the host when FILTER_FLAG_EX_INFORMATION is set
    void* func_save_start;
    void* func_save_end;
    EXFUNC* exfunc;  // host services, supplied by the host
    void* hwnd;
    void* dll_hinst;
    void* ex_data_def;
    void* func_is_saveframe;
    void* func_project_load;
    void* func_project_save;
    void* func_modify_title;
    char* dll_path;
    int reserve[2];
};
typedef FILTER FILTER_DLL;

enum : int {
    FILTER_FLAG_PRIORITY_LOWEST = 0x00001000,
    FILTER_FLAG_EX_INFORMATION = 0x00040000,
};

// func_update status when track bar i moved (FILTER_UPDATE_STATUS_TRACK + i)
// or check box i changed (FILTER_UPDATE_STATUS_CHECK + i).
enum : int { FILTER_UPDATE_STATUS_TRACK = 0x10000, FILTER_UPDATE_STATUS_CHECK = 0x20000 };

#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(PIXEL_YC) == 6, "PIXEL_YC is three int16 samples");
static_assert(offsetof(FILTER_PROC_INFO, ycp_edit) == 4, "FILTER_PROC_INFO layout");
static_assert(offsetof(FILTER_PROC_INFO, ycp_temp) == 8, "FILTER_PROC_INFO layout");
static_assert(offsetof(FILTER_PROC_INFO, w) == 12, "FILTER_PROC_INFO layout");
static_assert(offsetof(FILTER_PROC_INFO, h) == 16, "FILTER_PROC_INFO layout");
static_assert(offsetof(FILTER_PROC_INFO, max_w) == 20, "FILTER_PROC_INFO layout");
static_assert(offsetof(EXFUNC, filter_window_update) == 84, "EXFUNC slot 21");
static_assert(offsetof(EXFUNC, exec_multi_thread_func) == 204, "EXFUNC slot 51");
static_assert(sizeof(FILTER) == 140, "filter record is 35 words");
static_assert(offsetof(FILTER, name) == 12, "FILTER layout");
static_assert(offsetof(FILTER, track_n) == 16, "FILTER layout");
static_assert(offsetof(FILTER, check_n) == 36, "FILTER layout");
static_assert(offsetof(FILTER, func_proc) == 48, "FILTER layout");
static_assert(offsetof(FILTER, func_update) == 60, "FILTER layout");
static_assert(offsetof(FILTER, track) == 68, "FILTER layout");
static_assert(offsetof(FILTER, check) == 72, "FILTER layout");
static_assert(offsetof(FILTER, information) == 84, "FILTER layout");
static_assert(offsetof(FILTER, exfunc) == 96, "FILTER layout");
static_assert(offsetof(FILTER, dll_path) == 128, "FILTER layout");
static_assert(offsetof(FILTER, reserve) == 132, "FILTER layout");
#endif
