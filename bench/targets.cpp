#include "bench/targets.h"

#include <cmath>

#include "bench/config.h"

namespace bench {

namespace {

// At fhd on one thread, Velmora's time over zimg's for the same chroma work.
struct zimg_target {
    bool yuv420;
    std::vector<int> orders;
    double limit;
    double aim;  // 0: none beyond the limit
};
const zimg_target zimg_targets[] = {
    {true, {1, 2, 3}, 0.8, 0.7},
    {true, {8}, 0.9, 0},
    {false, {2, 3, 8}, 0.8, 0},
};

// At fhd on one thread, the box paths over the frame copy.
constexpr double box_copy_limit = 1.2;

// At uhd on most_threads threads, every path either scales (its one-thread
// time over its time on the pool) or is as near the pool's frame copy.
constexpr double speed_up_limit = 6.0;
constexpr double threaded_copy_limit = 1.5;

// At fhd on one thread, each co-sited path over the centred one of the same N.
constexpr double siting_limit = 1.1;

// At fhd on one thread, 4:2:0 N = 2 centred, each reconstruction over
// replicate.
constexpr double bilinear_limit = 1.3;
constexpr double lanczos3_limit = 2.0;

// At fhd on one thread, the 32-bit DLL under Wine over the native build.
constexpr double wine_limit = 1.1;

verdict at_most(double v, double limit) {
    return !std::isfinite(v) ? verdict::not_measured : v <= limit ? verdict::pass : verdict::fail;
}

std::string at_most_text(double limit) { return "≤ " + fmt(limit, 1); }

// A measured ratio with one more digit than the limit's two, so that a value
// just past the limit does not print as the limit.
std::string measured(double v) { return fmt(v, 3); }

}  // namespace

std::vector<target_result> check_targets(const run_results& r) {
    std::vector<target_result> out;
    const int w = fhd.w, h = fhd.h;

    for (const zimg_target& t : zimg_targets)
        for (int n : t.orders) {
            const double v =
                r.velmora(t.yuv420, n, w, h, 0) / r.peer(impl::zimg, t.yuv420, n, w, h);
            target_result res{path_name(t.yuv420, n) + " / zimg, 1080p, one thread", measured(v),
                              at_most_text(t.limit), at_most(v, t.limit), ""};
            if (t.aim > 0) {
                res.limit += " (aim " + fmt(t.aim, 1) + ")";
                if (v <= t.aim) res.note = "aim met";
            }
            out.push_back(res);
        }

    for (bool yuv420 : {false, true}) {
        const double v = r.velmora(yuv420, 0, w, h, 0) / r.copy(w, h, 0);
        out.push_back({path_name(yuv420, 0) + " / frame copy, 1080p, one thread", measured(v),
                       at_most_text(box_copy_limit), at_most(v, box_copy_limit), ""});
    }

    const double copy_many = r.copy(uhd.w, uhd.h, most_threads);
    for (bool yuv420 : {false, true})
        for (int n : orders) {
            const double one = r.velmora(yuv420, n, uhd.w, uhd.h, 0);
            const double many = r.velmora(yuv420, n, uhd.w, uhd.h, most_threads);
            const double speed_up = one / many, vs_copy = many / copy_many;
            const verdict v =
                !std::isfinite(speed_up) || !std::isfinite(vs_copy) ? verdict::not_measured
                : speed_up >= speed_up_limit || vs_copy <= threaded_copy_limit ? verdict::pass
                                                                               : verdict::fail;
            out.push_back(
                {path_name(yuv420, n) + ", 2160p, " + std::to_string(most_threads) + " threads",
                 "speed-up " + measured(speed_up) + ", / copy " + measured(vs_copy),
                 "speed-up ≥ " + fmt(speed_up_limit, 0) + " or / " + std::to_string(most_threads) +
                     "-thread copy ≤ " + fmt(threaded_copy_limit, 1),
                 v, ""});
        }

    for (bool yuv420 : {false, true})
        for (int siting : {1, 2}) {
            if (siting == 2 && !yuv420) continue;  // 4:2:2 top-left is left
            const char* name = siting == 1 ? "left" : "top-left";
            for (int n : orders) {
                const double v = r.velmora_sited(yuv420, n, siting) / r.velmora(yuv420, n, w, h, 0);
                out.push_back({path_name(yuv420, n) + ", " + name + " / centred, 1080p, one thread",
                               measured(v), at_most_text(siting_limit), at_most(v, siting_limit),
                               ""});
            }
        }

    for (int rec : {1, 2}) {
        const double v =
            r.velmora_reconstructed(true, 2, 0, rec) / r.velmora_reconstructed(true, 2, 0, 0);
        const double limit = rec == 1 ? bilinear_limit : lanczos3_limit;
        out.push_back(
            {path_name(true, 2) + ", " + reconstruct_name(rec) + " / replicate, 1080p, one thread",
             measured(v), at_most_text(limit), at_most(v, limit), ""});
    }

    for (bool yuv420 : {false, true})
        for (int n : orders) {
            const double v = r.wine_ms(yuv420, n, 0) / r.velmora(yuv420, n, w, h, 0);
            out.push_back({path_name(yuv420, n) + ": DLL under Wine / native, 1080p, one thread",
                           measured(v), at_most_text(wine_limit), at_most(v, wine_limit), ""});
        }
    return out;
}

}  // namespace bench
