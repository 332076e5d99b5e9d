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
#include "mapping/wide_rows.h"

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

// ---- full-precision premultiplied RGBA ---------------------------------------

namespace wide {

// A half's value, straight from its fields.
double half_value(uint16_t h) {
    const int e = (h >> 10) & 0x1f, m = h & 0x3ff;
    const double s = h & 0x8000 ? -1 : 1;
    if (e == 31) return m ? std::nan("") : s * HUGE_VAL;
    return s * (e ? std::ldexp(1024 + m, e - 25) : std::ldexp(m, -24));
}

const std::vector<double>& magnitudes() {  // of the codes 0 … 0x7bff, ascending
    static const std::vector<double> v = [] {
        std::vector<double> t(0x7c00);
        for (int h = 0; h < 0x7c00; ++h) t[h] = half_value(static_cast<uint16_t>(h));
        return t;
    }();
    return v;
}

// The nearest half of v, ties to even, overflow to infinity.
uint16_t nearest_half(double v) {
    const auto& t = magnitudes();
    const uint16_t sign = std::signbit(v) ? 0x8000 : 0;
    const double a = std::fabs(v);
    if (a >= 65520) return sign | 0x7c00;
    int lo = 0, hi = 0x7bff;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        (t[mid] <= a ? lo : hi) = mid;
    }
    if (a >= t[hi]) lo = hi;
    const double dl = a - t[lo], dh = t[hi] - a;
    const int pick = lo == hi || dl < dh ? lo : dh < dl ? hi : (lo % 2 ? hi : lo);
    return static_cast<uint16_t>(sign | pick);
}

// The model of the rule in double precision: premultiplied Y'CbCr at 4096 a
// unit, and the change added back.
struct model_pixel {
    double y, cb, cr;
};

model_pixel forward(const double* rgb, rgb_matrix m) {
    const kcoef k = coef(m);
    const double y = k.kr * rgb[0] + k.kg * rgb[1] + k.kb * rgb[2];
    return {4096 * y, 4096 * (rgb[2] - y) / (2 * (1 - k.kb)),
            4096 * (rgb[0] - y) / (2 * (1 - k.kr))};
}

void back(const double* rgb, int dcb, int dcr, rgb_matrix m, double* out) {
    const kcoef k = coef(m);
    out[0] = rgb[0] + 2 * (1 - k.kr) * dcr / 4096;
    out[2] = rgb[2] + 2 * (1 - k.kb) * dcb / 4096;
    out[1] = rgb[1] - (k.kr * 2 * (1 - k.kr) * dcr + k.kb * 2 * (1 - k.kb) * dcb) / (4096 * k.kg);
}

double value_of(uint16_t s, wide_format f) { return f == wide_format::hf64 ? half_value(s) : s / 65535.0; }

bool counts(const uint16_t* px, wide_format f) {
    if (f == wide_format::pa64) return true;
    for (int c = 0; c < 3; ++c)
        if (!std::isfinite(half_value(px[c]))) return false;
    const double a = half_value(px[3]);
    return a >= 0 && a <= 1;
}

// A random premultiplied pixel: HDR values (half) or codes (PA64), now and
// then an exact 0 or 1.
void random_pixel(std::mt19937& rng, wide_format f, uint16_t* px) {
    std::uniform_real_distribution<double> hdr(-0.5, 4.0), unit(0.0, 1.0);
    std::uniform_int_distribution<int> code(0, 65535), pick(0, 9);
    for (int c = 0; c < 4; ++c) {
        const int p = pick(rng);
        if (f == wide_format::pa64)
            px[c] = static_cast<uint16_t>(p == 0 ? 0 : p == 1 ? 65535 : code(rng));
        else
            px[c] = nearest_half(p < 2 ? p : c == 3 ? unit(rng) : hdr(rng));
    }
}

const wide_format formats[] = {wide_format::pa64, wide_format::hf64};

// Every row set's results, forward and back, bit for bit those of the first
// (the portable rows); filter() gives the filtered host pixels from the
// portable rows' own.
template <typename Filter>
void expect_portable_bits(const std::vector<uint16_t>& px, wide_format f, rgb_matrix m,
                          Filter filter) {
    const auto sets = row_sets();
    const int count = static_cast<int>(px.size() / 4);
    std::vector<PIXEL_YC> host0, filtered;
    std::vector<int16_t> chroma0;
    std::vector<uint16_t> out0;
    for (const row_kernels* rows : sets) {
        std::vector<PIXEL_YC> host(count);
        std::vector<int16_t> chroma(2 * count);
        rows->wide_to_host(px.data(), f, host.data(), chroma.data(), count, m);
        if (rows == sets.front()) filtered = filter(host);
        std::vector<uint16_t> out(px);
        rows->wide_from_host(out.data(), f, filtered.data(), chroma.data(), count, m);
        if (rows == sets.front()) {
            host0 = host, chroma0 = chroma, out0 = out;
            continue;
        }
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(host[i].y, host0[i].y) << rows->name << " " << i;
            ASSERT_EQ(host[i].cb, host0[i].cb) << rows->name << " " << i;
            ASSERT_EQ(host[i].cr, host0[i].cr) << rows->name << " " << i;
        }
        ASSERT_EQ(chroma, chroma0) << rows->name;
        for (int i = 0; i < 4 * count; ++i)
            ASSERT_EQ(out[i], out0[i]) << rows->name << " pixel " << i / 4;
    }
}

}  // namespace wide

TEST(Wide, HalfConversionsRoundAsTheHardwareDoes) {
    // Every half comes back as itself through a float; floats round to the
    // nearest half, ties to even, overflow to infinity: every value, every
    // midpoint and the floats beside it, and random values, both signs.
    for (int c = 0; c < 0x10000; ++c) {
        const auto h = static_cast<uint16_t>(c);
        const float f = velmora_map::half_to_float(h);
        if (std::isnan(wide::half_value(h))) {
            EXPECT_TRUE(std::isnan(f)) << c;
            continue;
        }
        ASSERT_EQ(static_cast<double>(f), wide::half_value(h)) << c;
        ASSERT_EQ(velmora_map::float_to_half(f), h) << c;
    }
    std::vector<double> probes;
    for (int c = 0; c + 1 < 0x7c00; ++c) {
        const double mid = (wide::half_value(static_cast<uint16_t>(c)) +
                            wide::half_value(static_cast<uint16_t>(c + 1))) / 2;
        probes.push_back(mid);
        probes.push_back(std::nextafter(static_cast<float>(mid), 0.0f));
        probes.push_back(std::nextafter(static_cast<float>(mid), 1e9f));
    }
    for (double v : {65504.0, 65519.0, 65520.0, 65536.0, 1e30, 2.9e-8, 3.0e-8, 1e-30})
        probes.push_back(v);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> any(-70000.0f, 70000.0f);
    for (int i = 0; i < 100000; ++i) probes.push_back(any(rng));
    for (double p : probes)
        for (double sign : {1.0, -1.0}) {
            const float v = static_cast<float>(sign * p);
            ASSERT_EQ(velmora_map::float_to_half(v), wide::nearest_half(v)) << v;
        }
    EXPECT_EQ(velmora_map::float_to_half(HUGE_VALF), 0x7c00);
    EXPECT_TRUE(std::isnan(velmora_map::half_to_float(velmora_map::float_to_half(std::nanf("")))));
}

// The rows against the double model on random pixels, HDR included: host
// values within one unit each way, and the way back within one step of the
// format of the model applied to the same host values.
TEST(Wide, RowsFollowTheDoubleModel) {
    std::mt19937 rng(11);
    const int count = 1000;
    for (wide_format f : wide::formats)
        for (rgb_matrix m : matrices)
            for (const row_kernels* rows : row_sets()) {
                std::vector<uint16_t> px(4 * count);
                for (int i = 0; i < count; ++i) wide::random_pixel(rng, f, &px[4 * i]);
                std::vector<PIXEL_YC> host(count);
                std::vector<int16_t> chroma(2 * count);
                rows->wide_to_host(px.data(), f, host.data(), chroma.data(), count, m);
                std::vector<PIXEL_YC> filtered(host);
                std::uniform_int_distribution<int> change(-3000, 3000);
                for (auto& p : filtered) {
                    p.cb = static_cast<int16_t>(std::clamp(p.cb + change(rng), -32768, 32767));
                    p.cr = static_cast<int16_t>(std::clamp(p.cr + change(rng), -32768, 32767));
                }
                std::vector<uint16_t> out(px);
                rows->wide_from_host(out.data(), f, filtered.data(), chroma.data(), count, m);
                for (int i = 0; i < count; ++i) {
                    const uint16_t* in = &px[4 * i];
                    double rgb[3];
                    for (int c = 0; c < 3; ++c) rgb[c] = wide::value_of(in[c], f);
                    const wide::model_pixel want = wide::forward(rgb, m);
                    const PIXEL_YC& got = host[i];
                    EXPECT_EQ(chroma[2 * i], got.cb);
                    EXPECT_EQ(chroma[2 * i + 1], got.cr);
                    EXPECT_LE(std::fabs(got.y - std::clamp(want.y, -32768.0, 32767.0)), 1.0) << i;
                    EXPECT_LE(std::fabs(got.cb - std::clamp(want.cb, -32768.0, 32767.0)), 1.0) << i;
                    EXPECT_LE(std::fabs(got.cr - std::clamp(want.cr, -32768.0, 32767.0)), 1.0) << i;
                    double changed[3];
                    wide::back(rgb, filtered[i].cb - got.cb, filtered[i].cr - got.cr, m, changed);
                    EXPECT_EQ(out[4 * i + 3], in[3]) << "alpha as read";
                    for (int c = 0; c < 3; ++c) {
                        if (f == wide_format::pa64) {
                            const double code = std::clamp(changed[c] * 65535, 0.0, 65535.0);
                            EXPECT_LE(std::fabs(out[4 * i + c] - code), 1.0)
                                << rows->name << " pixel " << i << " channel " << c;
                        } else {
                            // Within one half step of the model's value.
                            const double got_v = wide::half_value(out[4 * i + c]);
                            const double step = std::max(std::ldexp(std::fabs(changed[c]), -10),
                                                         std::ldexp(1.0, -24));
                            EXPECT_LE(std::fabs(got_v - changed[c]), step)
                                << rows->name << " pixel " << i << " channel " << c;
                        }
                    }
                }
            }
}

// Every row set gives the portable rows' bits, forward and back, on pixels
// of every kind (HDR, NaN, infinities, alpha beyond 0 … 1) and odd counts.
TEST(Wide, EveryRowSetGivesThePortableBits) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> any(0, 65535), change(-40000, 40000);
    for (wide_format f : wide::formats)
        for (rgb_matrix m : matrices)
            for (int count : {1, 7, 8, 15, 16, 17, 63, 64, 65, 200}) {
                std::vector<uint16_t> px(4 * count);
                for (auto& s : px) s = static_cast<uint16_t>(any(rng));
                std::vector<PIXEL_YC> filtered(count);
                for (auto& p : filtered)
                    p = {0, static_cast<int16_t>(std::clamp(change(rng), -32768, 32767)),
                         static_cast<int16_t>(std::clamp(change(rng), -32768, 32767))};
                wide::expect_portable_bits(px, f, m, [&](const std::vector<PIXEL_YC>&) {
                    return filtered;
                });
            }
}

// Pixels that do not count (a non-finite channel, alpha outside 0 … 1) are
// zero to their neighbours and come back as read, whatever the filter did;
// so do pixels whose chroma did not change.
TEST(Wide, PixelsThatDoNotCountAndUnchangedPixelsStayAsRead) {
    const uint16_t inf = 0x7c00, nan = 0x7e01, one = 0x3c00, half = 0x3800;
    const uint16_t cases[][4] = {
        {nan, half, half, one}, {half, inf, half, one}, {half, half, inf | 0x8000, one},
        {half, half, half, 0x3c01}, {half, half, half, 0x8001}, {half, half, half, nan},
        {one, 0, 0, inf}};
    for (const row_kernels* rows : row_sets())
        for (const auto& c : cases) {
            PIXEL_YC host;
            int16_t chroma[2];
            rows->wide_to_host(c, wide_format::hf64, &host, chroma, 1, rgb_matrix::bt709);
            EXPECT_EQ(host.y | host.cb | host.cr | chroma[0] | chroma[1], 0) << rows->name;
            uint16_t out[4];
            std::memcpy(out, c, sizeof out);
            const PIXEL_YC moved = {100, 500, -700};
            rows->wide_from_host(out, wide_format::hf64, &moved, chroma, 1, rgb_matrix::bt709);
            EXPECT_EQ(std::memcmp(out, c, sizeof out), 0) << rows->name;
        }
    // Δ = 0 leaves any valid pixel's bits alone, PA64 and HF64.
    std::mt19937 rng(8);
    for (wide_format f : wide::formats)
        for (const row_kernels* rows : row_sets())
            for (int i = 0; i < 200; ++i) {
                uint16_t px[4];
                wide::random_pixel(rng, f, px);
                PIXEL_YC host;
                int16_t chroma[2];
                rows->wide_to_host(px, f, &host, chroma, 1, rgb_matrix::bt601);
                host.y = 1234;  // luma is not read on the way back
                uint16_t out[4];
                std::memcpy(out, px, sizeof out);
                rows->wide_from_host(out, f, &host, chroma, 1, rgb_matrix::bt601);
                ASSERT_EQ(std::memcmp(out, px, sizeof out), 0) << rows->name;
            }
}

// Only chroma changes: the luma of the values before the store equals the
// luma read, to float rounding, on HDR values −0.5 … 4.
TEST(Wide, LumaStaysWhatItWas) {
    std::mt19937 rng(21);
    std::uniform_int_distribution<int> change(-4000, 4000);
    for (rgb_matrix m : matrices) {
        const kcoef k = coef(m);
        for (int i = 0; i < 20000; ++i) {
            uint16_t px[4];
            wide::random_pixel(rng, wide_format::hf64, px);
            px[3] = 0x3c00;
            float rgb[3];
            if (!wide_changed_values(px, wide_format::hf64, change(rng), change(rng), m, rgb))
                continue;
            double before[3], most = 0;
            for (int c = 0; c < 3; ++c) {
                before[c] = wide::half_value(px[c]);
                most = std::max({most, std::fabs(before[c]), std::fabs(double(rgb[c]))});
            }
            const double y0 = k.kr * before[0] + k.kg * before[1] + k.kb * before[2];
            const double y1 = k.kr * rgb[0] + k.kg * rgb[1] + k.kb * rgb[2];
            ASSERT_LE(std::fabs(y1 - y0), std::ldexp(most, -20)) << i;
        }
    }
}

// Every row set gives the portable rows' bits, both ways, on plausible
// pixels with odd ones at every lane position (each kind that does not
// count, extremes, subnormals), and on every sample value in each channel;
// the chroma changes a lot, a little, in one channel only or not at all,
// whole vectors of it unchanged too.
TEST(Wide, EveryRowSetGivesThePortableBitsOnMixedRows) {
    const uint16_t inf = 0x7c00, nan = 0x7e01, signalling = 0x7c01, one = 0x3c00, h = 0x3800;
    // 11 of each: with every third pixel odd, each kind meets each of 16 lanes.
    const uint16_t odd_halves[][4] = {
        {nan, h, h, one},        {h, inf, h, one},       {h, h, inf | 0x8000, one},
        {signalling, 0, 0, one}, {h, h, h, 0x3c01},      {h, h, h, 0x8001},
        {h, h, h, nan},          {h, h, h, 0x8000},      {0x0001, 0x8001, 0x03ff, one},
        {0x7bff, 0x7bff, 0x7bff, one}, {0xfbff, 0x7bff, 0xfbff, 0}};
    const uint16_t odd_codes[][4] = {
        {0, 0, 0, 0},         {65535, 65535, 65535, 65535}, {65535, 0, 0, 1},
        {0, 65535, 0, 7},     {0, 0, 65535, 65535},         {1, 65534, 2, 0},
        {32768, 32767, 32768, 9}, {65535, 65535, 0, 3},     {0, 65535, 65535, 3},
        {1, 1, 1, 1},         {65534, 65534, 65534, 2}};
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> pick(0, 5), small(-3, 3), big(-40000, 40000);
    auto move = [&](int v, int kind) {  // 0: not at all, 1: a little, 2: a lot
        const int d = kind == 0 ? 0 : kind == 1 ? small(rng) : big(rng);
        return static_cast<int16_t>(std::clamp(v + d, -32768, 32767));
    };
    auto filter = [&](const std::vector<PIXEL_YC>& host) {
        std::vector<PIXEL_YC> filtered(host);
        for (size_t i = 0; i < filtered.size(); ++i) {
            const int cb_kind[] = {0, 1, 2, 0, 2, 1}, cr_kind[] = {0, 1, 2, 2, 0, 0};
            const int kind = i / 8 % 5 == 2 ? 0 : pick(rng);
            filtered[i].cb = move(filtered[i].cb, cb_kind[kind]);
            filtered[i].cr = move(filtered[i].cr, cr_kind[kind]);
        }
        return filtered;
    };
    for (wide_format f : wide::formats)
        for (rgb_matrix m : matrices) {
            for (int count : {8, 9, 16, 24, 31, 33, 47, 600}) {
                std::vector<uint16_t> px(4 * count);
                for (int i = 0; i < count; ++i) {
                    wide::random_pixel(rng, f, &px[4 * i]);
                    if (i % 3 == 0)
                        std::memcpy(&px[4 * i],
                                    f == wide_format::hf64 ? odd_halves[i / 3 % 11]
                                                           : odd_codes[i / 3 % 11],
                                    8);
                }
                wide::expect_portable_bits(px, f, m, filter);
            }
            for (int c = 0; c < 4; ++c) {
                std::vector<uint16_t> px(4 * 65536);
                for (int i = 0; i < 65536; ++i) {
                    wide::random_pixel(rng, f, &px[4 * i]);
                    px[4 * i + c] = static_cast<uint16_t>(i);
                }
                wide::expect_portable_bits(px, f, m, filter);
            }
        }
}
