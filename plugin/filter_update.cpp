// Keeps the two mode check boxes mutually exclusive: after a click exactly
// one is on, and the clicked one keeps the state the user gave it.
#include "plugin/plugin.h"

BOOL VELMORA_CDECL filter_update(FILTER* fp, int status) {
    if (status != FILTER_UPDATE_STATUS_CHECK && status != FILTER_UPDATE_STATUS_CHECK + 1)
        return TRUE;
    const int changed = status - FILTER_UPDATE_STATUS_CHECK;
    const int other = 1 - changed;
    const bool on = fp->check[changed] != 0;
    if ((fp->check[other] != 0) != on) return TRUE;  // already exclusive

    fp->check[changed] = on ? 1 : 0;
    fp->check[other] = on ? 0 : 1;
    if (fp->exfunc && fp->exfunc->filter_window_update) fp->exfunc->filter_window_update(fp);
    return TRUE;
}
