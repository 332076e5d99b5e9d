// The frame every benchmark works on: an image-like picture in the host's
// nominal range (luma 0 .. 4096, chroma -2048 .. 2048) — smooth gradients,
// saturated colour bars with hard edges, thin coloured lines, small "text"
// blocks and a little noise — made the same way on every run and on both
// builds (native and the 32-bit Windows timing program), so every
// implementation sees the same contents.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "host/aviutl_filter.h"

namespace bench {

// A small deterministic generator (xorshift), identical on every platform
// and compiler, unlike the distributions of <random>.
class noise {
public:
    explicit noise(uint32_t seed) : s_(seed ? seed : 1u) {}
    uint32_t next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 17;
        s_ ^= s_ << 5;
        return s_;
    }
    // Roughly normal, mean 0, standard deviation about `sigma`.
    int gauss(int sigma) {
        int sum = 0;
        for (int i = 0; i < 4; ++i) sum += static_cast<int>(next() & 0xFF);
        return (sum - 510) * sigma / 148;
    }

private:
    uint32_t s_;
};

inline int16_t clamp_to(int v, int lo, int hi) {
    return static_cast<int16_t>(v < lo ? lo : v > hi ? hi : v);
}

// Fills a w x h frame with `stride` pixels a row.
inline void fill_frame(PIXEL_YC* frame, int w, int h, int stride, uint32_t seed = 5) {
    noise rnd(seed);
    const double pi = 3.14159265358979323846;
    for (int r = 0; r < h; ++r) {
        const double v = static_cast<double>(r) / h;
        for (int x = 0; x < w; ++x) {
            const double u = static_cast<double>(x) / w;
            // Luma: a diagonal gradient with a soft ripple.
            double y = 600.0 + 2800.0 * (0.6 * u + 0.4 * v) +
                       250.0 * std::sin(2 * pi * 6 * u) * std::cos(2 * pi * 4 * v);
            // Chroma: slowly varying colour fields.
            double cb = 900.0 * std::sin(2 * pi * (1.3 * u + 0.4 * v));
            double cr = 900.0 * std::cos(2 * pi * (0.7 * u - 1.1 * v));
            // Saturated bars in the lower third, hard edges every w/16.
            if (v > 0.66) {
                const int bar = static_cast<int>(u * 16);
                cb = (bar & 1) ? 1800.0 : -1700.0;
                cr = (bar & 2) ? -1600.0 : 1900.0;
                y = 1200.0 + 180.0 * bar;
            }
            // Thin coloured lines, one and two pixels wide.
            if (x % 97 == 0 || (x % 151 == 0 || x % 151 == 1)) {
                cr = 1950.0;
                cb = -600.0;
            }
            if (r % 89 == 0) {
                cb = 1950.0;
                cr = 300.0;
            }
            // "Text": small blocks of saturated red on a grid in the top band.
            if (v < 0.2 && (x / 6) % 5 < 3 && (r / 8) % 3 == 1 && ((x / 30 + r / 24) % 4) != 0) {
                y = 1100.0;
                cb = -700.0;
                cr = 2000.0;
            }
            PIXEL_YC& p = frame[static_cast<size_t>(r) * stride + x];
            p.y = clamp_to(static_cast<int>(y) + rnd.gauss(40), 0, 4096);
            p.cb = clamp_to(static_cast<int>(cb) + rnd.gauss(30), -2048, 2048);
            p.cr = clamp_to(static_cast<int>(cr) + rnd.gauss(30), -2048, 2048);
        }
    }
}

// The same contents as 16-bit planar samples for the peers: luma 0 .. 4096
// scaled to 0 .. 65535, chroma -2048 .. 2048 offset and scaled likewise.
inline uint16_t to16_luma(int v) { return static_cast<uint16_t>(v * 16 > 65535 ? 65535 : v * 16); }
inline uint16_t to16_chroma(int v) {
    const int s = (v + 2048) * 16;
    return static_cast<uint16_t>(s < 0 ? 0 : s > 65535 ? 65535 : s);
}

}  // namespace bench
