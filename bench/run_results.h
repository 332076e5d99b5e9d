// Everything one run measured, as the report, the targets, the CSV and the
// plot read it.
#pragma once

#include <string>
#include <vector>

#include "bench/agreement.h"
#include "bench/cases.h"
#include "bench/config.h"
#include "bench/wine_results.h"

namespace bench {

struct run_results {
    const case_table& cases;
    const wine_results& wine;
    const agreements& agree;
    statistic stat;
    std::string kernels;            // the automatic kernel set, the one every table shows
    std::vector<std::string> sets;  // every set this CPU runs, portable first
    bool with_large;                // uhd cases were registered

    double velmora(bool yuv420, int n, int w, int h, int threads) const {
        return cases.ms(velmora_case(kernels, yuv420, n, w, h, threads), stat);
    }
    // A siting through the core, fhd, one thread (1 left, 2 top-left).
    double velmora_sited(bool yuv420, int n, int siting) const {
        return cases.ms(velmora_case(kernels, yuv420, n, fhd.w, fhd.h, 0, siting), stat);
    }
    // A reconstruction (1 bilinear, 2 lanczos3) at a siting through the
    // core, fhd, one thread; 0: replicate at that siting (centred: the
    // filter record).
    double velmora_reconstructed(bool yuv420, int n, int siting, int reconstruct) const {
        if (reconstruct == 0)
            return siting == 0 ? velmora(yuv420, n, fhd.w, fhd.h, 0)
                               : velmora_sited(yuv420, n, siting);
        return cases.ms(velmora_case(kernels, yuv420, n, fhd.w, fhd.h, 0, siting, reconstruct),
                        stat);
    }
    double peer(impl what, bool yuv420, int n, int w, int h) const {
        return cases.ms(peer_case(what, yuv420, n, w, h), stat);
    }
    double copy(int w, int h, int threads) const {
        return cases.ms(copy_case(w, h, threads), stat);
    }
    // The DLL under Wine at fhd; NaN when not measured.
    double wine_ms(bool yuv420, int n, int threads) const;
};

// A figure for a table: "—" when missing.
std::string fmt(double v, int prec = 2);

// "4:2:0 Lanczos N=2", "4:2:2 box".
std::string path_name(bool yuv420, int n);

}  // namespace bench
