// The filter record the host reads: name, the N track bar, the two mode
// check boxes with their defaults, and the callbacks.
#include "plugin/plugin.h"

// The project's version, from the build, so the text the host shows and the
// version resource can never differ.
#ifndef VELMORA_VERSION
#error "VELMORA_VERSION is set by the build from the project's version"
#endif

namespace {

const char* const track_names[] = {"N"};
int track_defaults[] = {2};
int track_lowest[] = {0};
int track_highest[] = {8};

// Code page 932 text: "相当" is 0x91 0x8A 0x93 0x96.
const char* const check_names[] = {
    "YUV422(YUY2\x91\x8A\x93\x96)",
    "YUV420(YV12\x91\x8A\x93\x96)",
};
int check_defaults[] = {0, 1};

}  // namespace

FILTER_DLL filter_definition = {
    FILTER_FLAG_EX_INFORMATION | FILTER_FLAG_PRIORITY_LOWEST,
    0,
    0,
    "Velmora",
    1,
    track_names,
    track_defaults,
    track_lowest,
    track_highest,
    2,
    check_names,
    check_defaults,
    filter_proc,
    nullptr,
    nullptr,
    filter_update,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    "Velmora " VELMORA_VERSION " - chroma subsampling preview (4:2:2 / 4:2:0)",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    {0, 0},
};

extern "C" FILTER_DLL* VELMORA_CDECL GetFilterTable(void) { return &filter_definition; }
