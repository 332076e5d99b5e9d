// The 32-bit DLL's figures under Wine, as velmora_wintime prints them:
//   mode,n,width,height,threads,ms_min,ms_median,frames,ms_best
#pragma once

#include <map>
#include <string>

#include "bench/cases.h"

namespace bench {

struct wine_row {
    double mean_ms;  // minimum over runs of the mean
    double median_ms;
    double best_ms;  // fastest single frame
    long frames;
    double ms(statistic s) const { return s == statistic::best ? best_ms : mean_ms; }
};

struct wine_key {
    bool yuv420;
    int n;
    int threads;
    bool operator<(const wine_key& o) const {
        return yuv420 != o.yuv420 ? yuv420 < o.yuv420 : n != o.n ? n < o.n : threads < o.threads;
    }
};

// fhd rows only (the size every ratio is taken at).
using wine_results = std::map<wine_key, wine_row>;

// Reads the file; an unreadable file gives no rows and a warning.
wine_results read_wine_results(const std::string& path);

}  // namespace bench
