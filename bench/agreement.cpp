#include "bench/agreement.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "bench/config.h"

namespace bench {

namespace {

struct difference {
    double mean, max;
};

// Peer planes are 16-bit with chroma offset by 2048 and scaled by 16 (see
// content.h).
difference measure(const std::vector<PIXEL_YC>& v, int w, int h, const peer& p,
                   ptrdiff_t stride_bytes) {
    double sum = 0, top = 0;
    for (int r = 0; r < h; ++r) {
        const auto* pb = reinterpret_cast<const uint16_t*>(
            reinterpret_cast<const uint8_t*>(p.out_cb()) + r * stride_bytes);
        const auto* pr = reinterpret_cast<const uint16_t*>(
            reinterpret_cast<const uint8_t*>(p.out_cr()) + r * stride_bytes);
        for (int x = 0; x < w; ++x) {
            const PIXEL_YC& px = v[static_cast<size_t>(r) * w + x];
            const double db = std::fabs(pb[x] / 16.0 - 2048.0 - px.cb);
            const double dr = std::fabs(pr[x] / 16.0 - 2048.0 - px.cr);
            sum += db + dr;
            top = std::max(top, std::max(db, dr));
        }
    }
    return {sum / (2.0 * w * h), top};
}

}  // namespace

agreements check_agreement(rig& r, frame_set& f) {
    agreements out;
    std::vector<PIXEL_YC> result(f.src.size());
    for (bool yuv420 : {false, true}) {
        for (int n : orders) {
            if (n == 0) continue;
            std::memcpy(result.data(), r.filter_once(f, yuv420, n, 0), f.bytes());
            peer& z = r.peer_for(impl::zimg, f, yuv420, n);
            z.run();
            const difference dz = measure(result, f.w, f.h, z, f.planes.stride);
            peer& s = r.peer_for(impl::swscale, f, yuv420, n);
            s.run();
            const difference ds = measure(result, f.w, f.h, s, f.planes.stride);
            agreement a = {dz.mean, dz.max, ds.mean, ds.max, {}, {}};
            for (int siting = 0; siting < 3; ++siting) {
                std::memcpy(result.data(), r.filter_sited_once(f, yuv420, n, siting), f.bytes());
                peer& zs = r.sited_zimg(f, yuv420, n, siting);
                zs.run();
                const difference d = measure(result, f.w, f.h, zs, f.planes.stride);
                a.sited_mean[siting] = d.mean;
                a.sited_max[siting] = d.max;
            }
            out[{yuv420, n}] = a;
        }
    }
    return out;
}

}  // namespace bench
