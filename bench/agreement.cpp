/*
 * Runs Velmora and the peers over the same picture and reduces their chroma differences to figures
 * per mode and Lanczos order. Velmora's frame is copied into one reused buffer, the peer runs into
 * its own planes, and measure compares the two before the buffer is filled again. A second frame
 * with halved chroma supplies the figures taken away from the edges. The loops go through mode,
 * order, siting and reconstruction, and store one agreement per mode and order.
 */
#include "bench/agreement.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "bench/config.h"

namespace bench {

namespace {

// Absolute differences in the host's chroma units, Cb and Cr taken together; one step of a peer's
// plane is 1/16 = 0.0625.
struct difference {
    double mean, max;
    double inner_max;  // away from the edges, Velmora clipped to the peer's range
};

// Peer planes are 16-bit with chroma offset by 2048 and scaled by 16 (see
// content.h).
// Inner: at least `border` pixels from every edge, Velmora's value clipped
// to what the peer's 16-bit plane holds (-2048 .. 2048 - 1/16), so that
// neither the edges nor ringing past the range count.
difference measure(const std::vector<PIXEL_YC>& v, int w, int h, const peer& p,
                   ptrdiff_t stride_bytes, int border = 0) {
    double sum = 0, top = 0, inner = 0;
    // The largest sample, 65535, decodes to 65535 / 16 - 2048 = 2047.9375, which is the upper
    // bound here.
    auto clip = [](double c) { return std::min(std::max(c, -2048.0), 2048.0 - 1.0 / 16); };
    for (int r = 0; r < h; ++r) {
        // The peer's stride counts bytes, so the row offset is added before the cast to 16-bit
        // samples; v has no row padding and is indexed by w alone.
        const auto* pb = reinterpret_cast<const uint16_t*>(
            reinterpret_cast<const uint8_t*>(p.out_cb()) + r * stride_bytes);
        const auto* pr = reinterpret_cast<const uint16_t*>(
            reinterpret_cast<const uint8_t*>(p.out_cr()) + r * stride_bytes);
        for (int x = 0; x < w; ++x) {
            const PIXEL_YC& px = v[static_cast<size_t>(r) * w + x];
            // A sample of 32768 decodes to 0. Velmora's value is not clipped here: 2100 against a
            // saturated 65535 counts as 52.0625 in the mean and the maximum.
            const double db = std::fabs(pb[x] / 16.0 - 2048.0 - px.cb);
            const double dr = std::fabs(pr[x] / 16.0 - 2048.0 - px.cr);
            sum += db + dr;
            top = std::max(top, std::max(db, dr));
            // With border 14 and w = 1920, columns 14 to 1905 count. A frame no wider or higher
            // than twice the border has no inner pixels, and inner_max stays 0.
            if (x >= border && x < w - border && r >= border && r < h - border) {
                const double ib = std::fabs(pb[x] / 16.0 - 2048.0 - clip(px.cb));
                const double ir = std::fabs(pr[x] / 16.0 - 2048.0 - clip(px.cr));
                inner = std::max(inner, std::max(ib, ir));
            }
        }
    }
    // Every pixel added two differences, one per chroma plane, hence the factor 2.
    return {sum / (2.0 * w * h), top, inner};
}

}  // namespace

// f.src and f.planes must already hold the same picture, or the figures compare different inputs.
agreements check_agreement(rig& r, frame_set& f) {
    agreements out;
    std::vector<PIXEL_YC> result(f.src.size());
    // The same picture with its chroma halved: no filter's ringing then
    // leaves the 16-bit range zimg keeps, between its passes too.
    frame_set quiet(f.w, f.h);
    for (PIXEL_YC& p : quiet.src) {
        p.cb = static_cast<int16_t>(p.cb / 2);
        p.cr = static_cast<int16_t>(p.cr / 2);
    }
    // The filter's frame and the peers' planes are both refreshed from the halved src, so that
    // both sides work on the same picture.
    quiet.edit = quiet.src;
    quiet.planes.load(quiet.src.data(), quiet.w);
    for (bool yuv420 : {false, true}) {
        for (int n : orders) {
            // n is also the peers' Lanczos tap count, which box (0) does not have.
            if (n == 0) continue;
            std::memcpy(result.data(), r.filter_once(f, yuv420, n, 0), f.bytes());
            peer& z = r.peer_for(impl::zimg, f, yuv420, n);
            z.run();
            const difference dz = measure(result, f.w, f.h, z, f.planes.stride);
            peer& s = r.peer_for(impl::swscale, f, yuv420, n);
            s.run();
            const difference ds = measure(result, f.w, f.h, s, f.planes.stride);
            // The arrays start at zero, and the reconstruction entries for 4:2:2 top-left, skipped
            // below, keep that zero.
            agreement a = {dz.mean, dz.max, ds.mean, ds.max, {}, {}, {}, {}, {}};
            for (int siting = 0; siting < 3; ++siting) {
                std::memcpy(result.data(), r.filter_sited_once(f, yuv420, n, siting), f.bytes());
                const auto zs = make_sited_zimg_peer(f.planes, yuv420, n, siting);
                // The run has to come before measure: the output planes start zeroed, which would
                // decode to -2048 everywhere.
                zs->run();
                const difference d = measure(result, f.w, f.h, *zs, f.planes.stride);
                a.sited_mean[siting] = d.mean;
                a.sited_max[siting] = d.max;
                std::memcpy(result.data(), r.filter_sited_once(quiet, yuv420, n, siting),
                            f.bytes());
                const auto zq = make_sited_zimg_peer(quiet.planes, yuv420, n, siting);
                zq->run();
                // quiet has the same width as f, so f's stride fits its planes too. The border
                // grows with the order: n = 3 leaves out 14 pixels on each side.
                a.sited_inner_max[siting] =
                    measure(result, f.w, f.h, *zq, f.planes.stride, 4 * n + 2).inner_max;
                if (siting == 2 && !yuv420) continue;  // 4:2:2 top-left is left
                for (int rec : {1, 2}) {
                    std::memcpy(result.data(), r.filter_sited_once(f, yuv420, n, siting, rec),
                                f.bytes());
                    const auto zr = make_sited_zimg_peer(f.planes, yuv420, n, siting, rec);
                    zr->run();
                    a.recon_mean[rec - 1][siting] =
                        measure(result, f.w, f.h, *zr, f.planes.stride).mean;
                    std::memcpy(result.data(), r.filter_sited_once(quiet, yuv420, n, siting, rec),
                                f.bytes());
                    const auto zrq = make_sited_zimg_peer(quiet.planes, yuv420, n, siting, rec);
                    zrq->run();
                    // Two resampling passes reach further in from the edges than one, so the
                    // border is wider: 20 pixels for n = 3.
                    a.recon_inner_max[rec - 1][siting] =
                        measure(result, f.w, f.h, *zrq, f.planes.stride, 4 * n + 8).inner_max;
                }
            }
            out[{yuv420, n}] = a;
        }
    }
    return out;
}

}  // namespace bench
