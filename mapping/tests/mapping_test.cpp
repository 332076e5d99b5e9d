// The mapping's rows against references written straight from the formulas:
// double precision for the 8-bit mapping (what velmora-run always did),
// exact integers for the 16-bit one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "mapping/host_mapping.h"
#include "mapping/row_kernels.h"

using namespace velmora_map;

namespace {

const rgb_matrix matrices[] = {rgb_matrix::bt601, rgb_matrix::bt709};

// Every row set this CPU runs (portable first), each held to the references.
std::vector<const row_kernels*> row_sets() {
    const row_kernels* all[8];
    const int n = available_row_kernels(all, 8);
    return std::vector<const row_kernels*>(all, all + n);
}

struct kcoef {
    double kr, kg, kb;
};

kcoef coef(rgb_matrix m) {
    return m == rgb_matrix::bt709 ? kcoef{0.2126, 0.7152, 0.0722} : kcoef{0.299, 0.587, 0.114};
}

int16_t round_host(double v) {
    const double r = std::floor(v + 0.5);
    return static_cast<int16_t>(r < -32768 ? -32768 : r > 32767 ? 32767 : r);
}

int round_code(double v, int max) {
    const double r = std::floor(v * max + 0.5);
    return static_cast<int>(r < 0 ? 0 : r > max ? max : r);
}

PIXEL_YC ref_forward8(int r8, int g8, int b8, rgb_matrix m) {
    const kcoef k = coef(m);
    const double r = r8 / 255.0, g = g8 / 255.0, b = b8 / 255.0;
    const double y = k.kr * r + k.kg * g + k.kb * b;
    return PIXEL_YC{round_host(4096 * y), round_host(4096 * (b - y) / (2 * (1 - k.kb))),
                    round_host(4096 * (r - y) / (2 * (1 - k.kr)))};
}

// The inverse unrounded: each code's exact value, clamped to 0 … 255.
void exact_inverse8(const PIXEL_YC& p, rgb_matrix m, double* rgb) {
    const kcoef k = coef(m);
    const double y = p.y / 4096.0;
    const double r = y + p.cr / 4096.0 * 2 * (1 - k.kr);
    const double b = y + p.cb / 4096.0 * 2 * (1 - k.kb);
    const double g = (y - k.kr * r - k.kb * b) / k.kg;
    const double v[3] = {r * 255, g * 255, b * 255};
    for (int c = 0; c < 3; ++c) rgb[c] = v[c] < 0 ? 0 : v[c] > 255 ? 255 : v[c];
}

void ref_inverse8(const PIXEL_YC& p, rgb_matrix m, int* rgb) {
    double v[3];
    exact_inverse8(p, m, v);
    for (int c = 0; c < 3; ++c) rgb[c] = static_cast<int>(std::floor(v[c] + 0.5));
}

bool same(const PIXEL_YC& a, const PIXEL_YC& b) {
    return a.y == b.y && a.cb == b.cb && a.cr == b.cr;
}

// Every 8-bit colour, a row of 256 blues at a time, through the rows and
// back: the host samples equal the double-precision mapping's, the codes
// back equal the double-precision inverse's, and every colour comes back as
// it was (so a flat picture, which the filter leaves alone, is unchanged).
TEST(Rgb8, EveryColourMatchesTheDoubleMappingAndComesBack) {
    for (const row_kernels* k : row_sets())
        for (rgb_matrix m : matrices) {
            SCOPED_TRACE(k->name);
            std::vector<uint8_t> rgba(256 * 4), back(256 * 4), turned(256 * 4),
                turned_back(256 * 4);
            std::vector<PIXEL_YC> host(256), turned_host(256);
            for (int r = 0; r < 256; ++r)
                for (int g = 0; g < 256; ++g) {
                    for (int b = 0; b < 256; ++b) {
                        uint8_t* p = &rgba[b * 4];
                        p[0] = uint8_t(r), p[1] = uint8_t(g), p[2] = uint8_t(b),
                        p[3] = uint8_t(b ^ r);
                    }
                    k->rgb8_to_host(rgba.data(), 4, host.data(), 256, m);
                    back = rgba;
                    for (int b = 0; b < 256; ++b) back[b * 4 + 3] = uint8_t(~back[b * 4 + 3]);
                    k->host_to_rgb8(host.data(), back.data(), 4, 256, m);
                    // The same row begun halfway along, so that every colour
                    // meets the rows' vector steps as well as their last few
                    // pixels, in both directions.
                    std::rotate_copy(rgba.begin(), rgba.begin() + 128 * 4, rgba.end(),
                                     turned.begin());
                    k->rgb8_to_host(turned.data(), 4, turned_host.data(), 256, m);
                    std::rotate_copy(back.begin(), back.begin() + 128 * 4, back.end(),
                                     turned_back.begin());
                    k->host_to_rgb8(turned_host.data(), turned_back.data(), 4, 256, m);
                    for (int j = 0; j < 256; ++j) {
                        const int b = (j + 128) % 256;
                        ASSERT_TRUE(same(turned_host[j], host[b])) << r << " " << g << " " << b;
                        ASSERT_EQ(std::memcmp(&turned_back[j * 4], &back[b * 4], 4), 0)
                            << r << " " << g << " " << b;
                    }
                    for (int b = 0; b < 256; ++b) {
                        const PIXEL_YC want = ref_forward8(r, g, b, m);
                        ASSERT_TRUE(same(host[b], want))
                            << r << " " << g << " " << b << ": " << host[b].y << " " << host[b].cb
                            << " " << host[b].cr << " vs " << want.y << " " << want.cb << " "
                            << want.cr;
                        int inv[3];
                        ref_inverse8(host[b], m, inv);
                        const uint8_t* q = &back[b * 4];
                        ASSERT_EQ(q[0], inv[0]) << r << " " << g << " " << b;
                        ASSERT_EQ(q[1], inv[1]) << r << " " << g << " " << b;
                        ASSERT_EQ(q[2], inv[2]) << r << " " << g << " " << b;
                        ASSERT_EQ(q[0], r);
                        ASSERT_EQ(q[1], g);
                        ASSERT_EQ(q[2], b);
                        ASSERT_EQ(q[3], uint8_t(~(b ^ r))) << "alpha was written";
                    }
                }
        }
}

// Host samples the forward mapping does not make, as filtered chroma is:
// the single-precision inverse may give one code more or less than the
// double-precision one where the exact value is within about 1e-4 of a half,
// never further than 1/1024 past the half, never more than one; the
// extremes clamp alike. Packed RGB and RGBA (whose alpha stays) alike.
TEST(Rgb8, OtherHostSamplesWithinOneCodeOfTheDoubleInverse) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> luma(-600, 4700), chroma(-2700, 2700), any(-32768, 32767);
    for (const row_kernels* k : row_sets())
        for (rgb_matrix m : matrices)
            for (int step : {3, 4}) {
                long off_by_one = 0;
                const int n = 1 << 20;
                std::vector<PIXEL_YC> in(n);
                for (int i = 0; i < n; ++i) {
                    const bool wild = i % 16 == 0;
                    in[i] = PIXEL_YC{int16_t(wild ? any(rng) : luma(rng)),
                                     int16_t(wild ? any(rng) : chroma(rng)),
                                     int16_t(wild ? any(rng) : chroma(rng))};
                }
                const int16_t extremes[] = {-32768, 0, 32767};
                for (int i = 0; i < 27; ++i)
                    in[i] = PIXEL_YC{extremes[i % 3], extremes[i / 3 % 3], extremes[i / 9]};
                std::vector<uint8_t> out(step * size_t(n));
                for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(i * 37);
                k->host_to_rgb8(in.data(), out.data(), step, n, m);
                // Every set gives the portable codes, so a picture comes out
                // the same whatever the CPU.
                std::vector<uint8_t> portable(out.size());
                for (size_t i = 0; i < portable.size(); ++i) portable[i] = uint8_t(i * 37);
                row_sets()[0]->host_to_rgb8(in.data(), portable.data(), step, n, m);
                ASSERT_TRUE(out == portable) << k->name << " differs from the portable rows";
                for (int i = 0; i < n; ++i) {
                    int want[3];
                    ref_inverse8(in[i], m, want);
                    double exact[3];
                    exact_inverse8(in[i], m, exact);
                    const size_t at = step * size_t(i);
                    for (int c = 0; c < 3; ++c) {
                        const int diff = std::abs(int(out[at + c]) - want[c]);
                        ASSERT_LE(diff, 1) << in[i].y << " " << in[i].cb << " " << in[i].cr;
                        ASSERT_LT(std::fabs(out[at + c] - exact[c]), 0.5 + 1.0 / 1024)
                            << in[i].y << " " << in[i].cb << " " << in[i].cr;
                        off_by_one += diff;
                    }
                    if (step == 4) {
                        ASSERT_EQ(out[at + 3], uint8_t((at + 3) * 37)) << "alpha of " << i;
                    }
                }
                EXPECT_LT(off_by_one, 3 * n / 1000) << "codes one off the double inverse";
                std::printf(
                    "%s, matrix %d, %d bytes a pixel: %ld of %d codes one off the "
                    "double-precision inverse\n",
                    k->name, int(m), step, off_by_one, 3 * n);
            }
}

// The 16-bit mapping, exact: y = round(L / sum) − 32768 and so on.
int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int16_t exact_round(int64_t num, int64_t den, int64_t offset) {
    const int64_t v = floor_div(2 * num + den, 2 * den) + offset;
    return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

PIXEL_YC ref_forward16(int64_t r, int64_t g, int64_t b, rgb_matrix m) {
    const int64_t kr = m == rgb_matrix::bt709 ? 2126 : 299,
                  kg = m == rgb_matrix::bt709 ? 7152 : 587, kb = m == rgb_matrix::bt709 ? 722 : 114,
                  s = m == rgb_matrix::bt709 ? 10000 : 1000;
    return PIXEL_YC{exact_round(kr * r + kg * g + kb * b, s, -32768),
                    exact_round((s - kb) * b - kr * r - kg * g, 2 * (s - kb), 0),
                    exact_round((s - kr) * r - kg * g - kb * b, 2 * (s - kr), 0)};
}

TEST(Rgb16, MatchesTheExactMappingAndComesBackWithinTwoCodes) {
    std::mt19937 rng(16);
    std::uniform_int_distribution<int> code(0, 65535);
    for (const row_kernels* k : row_sets())
        for (rgb_matrix m : matrices) {
            const int n = 1 << 18;
            std::vector<uint16_t> px(4 * size_t(n)), back;
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < 4; ++c) px[4 * size_t(i) + c] = uint16_t(code(rng));
            // The corners of the cube.
            for (int i = 0; i < 8; ++i)
                for (int c = 0; c < 3; ++c) px[4 * size_t(i) + c] = (i >> c & 1) ? 65535 : 0;
            std::vector<PIXEL_YC> host(n);
            k->rgb16_to_host(px.data(), 4, host.data(), n, m);
            back = px;
            k->host_to_rgb16(host.data(), back.data(), 4, n, m);
            int worst = 0;
            for (int i = 0; i < n; ++i) {
                const uint16_t* p = &px[4 * size_t(i)];
                const PIXEL_YC want = ref_forward16(p[0], p[1], p[2], m);
                ASSERT_TRUE(same(host[i], want)) << p[0] << " " << p[1] << " " << p[2];
                for (int c = 0; c < 3; ++c)
                    worst = std::max(worst, std::abs(back[4 * size_t(i) + c] - p[c]));
                ASSERT_EQ(back[4 * size_t(i) + 3], p[3]) << "alpha was written";
            }
            EXPECT_LE(worst, 2);
        }
}

// R = G = B keeps all 65536 levels: y = code − 32768, no chroma, and back.
TEST(Rgb16, GreyColoursPassExactly) {
    for (const row_kernels* k : row_sets())
        for (rgb_matrix m : matrices) {
            std::vector<uint16_t> px(3 * 65536), back(3 * 65536);
            for (int v = 0; v < 65536; ++v) px[3 * v] = px[3 * v + 1] = px[3 * v + 2] = uint16_t(v);
            std::vector<PIXEL_YC> host(65536);
            k->rgb16_to_host(px.data(), 3, host.data(), 65536, m);
            k->host_to_rgb16(host.data(), back.data(), 3, 65536, m);
            for (int v = 0; v < 65536; ++v) {
                ASSERT_TRUE(same(host[v], PIXEL_YC{int16_t(v - 32768), 0, 0})) << v;
                ASSERT_EQ(back[3 * v], v);
                ASSERT_EQ(back[3 * v + 1], v);
                ASSERT_EQ(back[3 * v + 2], v);
            }
        }
}

TEST(Grey, MatchesTheFormulasAndPassesExactly) {
    std::vector<uint8_t> g8(2 * 256), back8(2 * 256, 0x5a);
    for (int v = 0; v < 256; ++v) g8[2 * v] = uint8_t(v), g8[2 * v + 1] = uint8_t(v ^ 0x33);
    std::vector<PIXEL_YC> host(256);
    grey8_to_host(g8.data(), 2, host.data(), 256);
    host_to_grey8(host.data(), back8.data(), 2, 256);
    for (int v = 0; v < 256; ++v) {
        ASSERT_TRUE(same(host[v], PIXEL_YC{round_host(v * 4096.0 / 255.0), 0, 0})) << v;
        ASSERT_EQ(back8[2 * v], v);
        ASSERT_EQ(back8[2 * v + 1], 0x5a) << "alpha was written";
    }
    // Back from any luma, as after a filter: the double formula, clamped.
    std::vector<PIXEL_YC> any(65536);
    for (int v = 0; v < 65536; ++v) any[v] = PIXEL_YC{int16_t(v - 32768), 0, 0};
    std::vector<uint8_t> out(65536);
    host_to_grey8(any.data(), out.data(), 1, 65536);
    for (int v = 0; v < 65536; ++v) ASSERT_EQ(out[v], round_code((v - 32768) / 4096.0, 255)) << v;

    std::vector<uint16_t> g16(65536), back16(65536);
    for (int v = 0; v < 65536; ++v) g16[v] = uint16_t(v);
    grey16_to_host(g16.data(), 1, any.data(), 65536);
    host_to_grey16(any.data(), back16.data(), 1, 65536);
    EXPECT_EQ(back16, g16);
    EXPECT_EQ(any[0].y, -32768);
    EXPECT_EQ(any[65535].y, 32767);
}

// The one-pixel calls are the rows' arithmetic.
TEST(Rgb, OnePixelCallsAgreeWithTheRows) {
    std::mt19937 rng(3);
    for (rgb_matrix m : matrices)
        for (int max : {255, 65535})
            for (int i = 0; i < 20000; ++i) {
                const uint16_t rgb[3] = {uint16_t(rng() % (max + 1)), uint16_t(rng() % (max + 1)),
                                         uint16_t(rng() % (max + 1))};
                PIXEL_YC row;
                if (max == 255) {
                    const uint8_t b[3] = {uint8_t(rgb[0]), uint8_t(rgb[1]), uint8_t(rgb[2])};
                    rgb8_to_host(b, 3, &row, 1, m);
                } else {
                    rgb16_to_host(rgb, 3, &row, 1, m);
                }
                const PIXEL_YC one = rgb_to_host(rgb, max, m);
                ASSERT_TRUE(same(one, row));
                const PIXEL_YC p{int16_t(rng()), int16_t(rng()), int16_t(rng())};
                uint16_t a[3];
                host_to_rgb(p, max, m, a);
                if (max == 255) {
                    uint8_t b[3];
                    host_to_rgb8(&p, b, 3, 1, m);
                    for (int c = 0; c < 3; ++c) ASSERT_EQ(a[c], b[c]);
                } else {
                    uint16_t b[3];
                    host_to_rgb16(&p, b, 3, 1, m);
                    for (int c = 0; c < 3; ++c) ASSERT_EQ(a[c], b[c]);
                }
            }
}

// The plane rows are the one-sample mapping, at every depth, with samples
// above the depth's range and host values beyond the code range.
TEST(YCbCr, RowsAreTheSampleMapping) {
    std::mt19937 rng(10);
    for (const row_kernels* k : row_sets())
        for (int bits : {8, 9, 10, 12, 14, 16}) {
            const int n = 4099, bytes = bits > 8 ? 2 : 1;
            std::vector<uint8_t> planes(3 * size_t(n) * bytes);
            for (auto& b : planes) b = uint8_t(rng());
            std::vector<PIXEL_YC> host(n);
            SCOPED_TRACE(k->name);
            const uint8_t* p = planes.data();
            k->ycbcr_to_host(p, p + n * bytes, p + 2 * n * bytes, bits, host.data(), n);
            auto sample = [&](int plane, int i) {
                const uint8_t* s = p + (size_t(plane) * n + i) * bytes;
                return bytes == 1 ? s[0] : s[0] | s[1] << 8;
            };
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(host[i].y, luma_to_host(sample(0, i), bits)) << bits;
                ASSERT_EQ(host[i].cb, chroma_to_host(sample(1, i), bits)) << bits;
                ASSERT_EQ(host[i].cr, chroma_to_host(sample(2, i), bits)) << bits;
            }
            for (auto& h : host) h = PIXEL_YC{int16_t(rng()), int16_t(rng()), int16_t(rng())};
            std::vector<uint8_t> out(planes.size());
            uint8_t* o = out.data();
            k->host_to_ycbcr(host.data(), bits, o, o + n * bytes, o + 2 * n * bytes, n);
            auto got = [&](int plane, int i) {
                const uint8_t* s = o + (size_t(plane) * n + i) * bytes;
                return bytes == 1 ? s[0] : s[0] | s[1] << 8;
            };
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(got(0, i), luma_from_host(host[i].y, bits)) << bits;
                ASSERT_EQ(got(1, i), chroma_from_host(host[i].cb, bits)) << bits;
                ASSERT_EQ(got(2, i), chroma_from_host(host[i].cr, bits)) << bits;
            }
        }
}

}  // namespace
