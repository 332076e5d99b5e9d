// What the frame fuzz targets share: the input read byte by byte (zeros
// once it runs out) and samples made from it in one of four kinds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz_input {

struct input {
    const uint8_t* p;
    size_t n;
    uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
};

// mode 0: any int16; 1: the host's normal range (luma 0 … 4095 when
// range_hi, chroma -2048 … 2047 otherwise); 2: the saturation edges and
// zero; 3: small values.
inline int16_t sample(input& in, int mode, int range_hi) {
    const uint8_t lo = in.byte();
    const uint8_t hi = in.byte();
    const int raw = static_cast<int16_t>(static_cast<uint16_t>(lo | hi << 8));
    switch (mode) {
        case 0: return static_cast<int16_t>(raw);
        case 1: return static_cast<int16_t>((raw & 4095) - (range_hi ? 0 : 2048));
        case 2: return static_cast<int16_t>(lo & 1 ? 32767 : lo & 2 ? -32768 : 0);
        default: return static_cast<int16_t>(raw % 8);
    }
}

}  // namespace fuzz_input
