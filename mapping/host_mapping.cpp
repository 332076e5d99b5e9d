#include "mapping/host_mapping.h"

#include <cmath>

namespace velmora_map {

namespace {

struct coefficients {
    double kr, kg, kb;
};

coefficients of(rgb_matrix m) {
    return m == rgb_matrix::bt709 ? coefficients{0.2126, 0.7152, 0.0722}
                                  : coefficients{0.299, 0.587, 0.114};
}

int16_t round_host(double v) {
    const double r = std::floor(v + 0.5);
    return static_cast<int16_t>(r < -32768 ? -32768 : r > 32767 ? 32767 : r);
}

uint16_t round_code(double v, int max) {
    const double r = std::floor(v * max + 0.5);
    return static_cast<uint16_t>(r < 0 ? 0 : r > max ? max : r);
}

}  // namespace

PIXEL_YC rgb_to_host(const uint16_t* rgb, int max, rgb_matrix m) {
    const coefficients k = of(m);
    const double r = rgb[0] / double(max), g = rgb[1] / double(max), b = rgb[2] / double(max);
    const double y = k.kr * r + k.kg * g + k.kb * b;
    return PIXEL_YC{round_host(4096 * y), round_host(4096 * (b - y) / (2 * (1 - k.kb))),
                    round_host(4096 * (r - y) / (2 * (1 - k.kr)))};
}

void host_to_rgb(const PIXEL_YC& p, int max, rgb_matrix m, uint16_t* rgb) {
    const coefficients k = of(m);
    const double y = p.y / 4096.0;
    const double r = y + p.cr / 4096.0 * 2 * (1 - k.kr);
    const double b = y + p.cb / 4096.0 * 2 * (1 - k.kb);
    const double g = (y - k.kr * r - k.kb * b) / k.kg;
    rgb[0] = round_code(r, max);
    rgb[1] = round_code(g, max);
    rgb[2] = round_code(b, max);
}

void rgba8_to_host(const uint8_t* rgba, PIXEL_YC* out, int count, rgb_matrix m) {
    for (int i = 0; i < count; ++i, rgba += 4) {
        const uint16_t rgb[3] = {rgba[0], rgba[1], rgba[2]};
        out[i] = rgb_to_host(rgb, 255, m);
    }
}

void host_to_rgba8(const PIXEL_YC* in, uint8_t* rgba, int count, rgb_matrix m) {
    for (int i = 0; i < count; ++i, rgba += 4) {
        uint16_t rgb[3];
        host_to_rgb(in[i], 255, m, rgb);
        rgba[0] = static_cast<uint8_t>(rgb[0]);
        rgba[1] = static_cast<uint8_t>(rgb[1]);
        rgba[2] = static_cast<uint8_t>(rgb[2]);
    }
}

}  // namespace velmora_map
