/*
 * Turns comma-separated timing rows into a map keyed by mode, order and thread count, dropping
 * those of another frame size.
 */
#include "bench/wine_results.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "bench/config.h"

namespace bench {

wine_results read_wine_results(const std::string& path) {
    wine_results rows;
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "velmora_bench: cannot read %s; no Wine column\n", path.c_str());
        return rows;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream s(line);
        std::string cell;
        while (std::getline(s, cell, ',')) f.push_back(cell);
        // Cell 8 is read below, so shorter lines, blank ones included, must go before any
        // indexing.
        if (f.size() < 9 || f[0] == "mode") continue;
        if (std::atoi(f[2].c_str()) != fhd.w || std::atoi(f[3].c_str()) != fhd.h) continue;
        const wine_key k{f[0] == "420", std::atoi(f[1].c_str()), std::atoi(f[4].c_str())};
        // Cells 8 (best) and 7 (frames) are swapped to fit wine_row's field order; a repeated key
        // keeps its last row.
        rows[k] = {std::atof(f[5].c_str()), std::atof(f[6].c_str()), std::atof(f[8].c_str()),
                   std::atol(f[7].c_str())};
    }
    return rows;
}

}  // namespace bench
