// The GPU path's shader sources, natively: what every variant's text holds
// (its taps as the core's weights, nothing a field compiler refuses), the
// constants the CPU path uses bit for bit, and the integer steps the
// shaders take (split tap sums and their floors, truncated means)
// against exact arithmetic on extreme and random inputs.
#include <cstdint>
#include <cstring>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chroma/chroma.h"
#include "chroma/kernels.h"
#include "mapping/wide_rows.h"
#include "plugin2/gpu_shader.h"

namespace {

std::vector<gpu_variant> every_variant() {
    std::vector<gpu_variant> all;
    for (int n = 0; n <= 8; ++n)
        for (bool m422 : {false, true})
            for (auto m : {velmora_map::rgb_matrix::bt709, velmora_map::rgb_matrix::bt601})
                for (int o = 0; o < gpu_object_count; ++o)
                    for (int view = 0; view < gpu_view_count; ++view)
                        for (int siting = 0; siting < gpu_siting_count; ++siting) {
                            gpu_variant v;
                            v.n = n;
                            v.mode422 = m422;
                            v.matrix = m;
                            v.object = static_cast<gpu_object>(o);
                            v.view = static_cast<gpu_view>(view);
                            v.siting = static_cast<gpu_siting>(siting);
                            all.push_back(v);
                        }
    return all;
}

bool cosited_rows(const gpu_variant& v) { return v.siting != gpu_siting::centred; }
bool cosited_columns(const gpu_variant& v) {
    return !v.mode422 && v.siting == gpu_siting::top_left;
}

int count_of(const std::string& s, const std::string& what) {
    int c = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++c;
    return c;
}

TEST(GpuShader, VariantsAreNumberedDensely) {
    std::set<int> seen;
    for (const gpu_variant& v : every_variant()) {
        const int i = gpu_variant_index(v);
        EXPECT_GE(i, 0);
        EXPECT_LT(i, gpu_variant_count);
        EXPECT_TRUE(seen.insert(i).second) << gpu_variant_name(v);
    }
    EXPECT_EQ(static_cast<int>(seen.size()), gpu_variant_count);
}

TEST(GpuShader, PassesOfEachPath) {
    for (const gpu_variant& v : every_variant()) {
        SCOPED_TRACE(gpu_variant_name(v));
        // 4:2:0 Lanczos and every co-sited 4:2:0 variant go through the
        // intermediate, as the core's sweeps do.
        if (!v.mode422 && (v.n > 0 || cosited_rows(v))) {
            ASSERT_EQ(gpu_pass_count(v), 2);
            EXPECT_EQ(gpu_pass_of(v, 0), gpu_pass::horizontal);
            EXPECT_EQ(gpu_pass_of(v, 1), gpu_pass::vertical);
        } else {
            ASSERT_EQ(gpu_pass_count(v), 1);
            EXPECT_EQ(gpu_pass_of(v, 0), gpu_pass::one);
        }
    }
    EXPECT_EQ(gpu_pass_sources(gpu_pass::one), 1);
    EXPECT_EQ(gpu_pass_sources(gpu_pass::horizontal), 1);
    EXPECT_EQ(gpu_pass_sources(gpu_pass::vertical), 2);
}

// What Wine's compiler refuses or mistranslates, and what the host gives.
TEST(GpuShader, SourcesKeepToWhatEveryCompilerTakes) {
    const std::regex unsigned_suffix("[0-9]u\\b");
    for (const gpu_variant& v : every_variant())
        for (int p = 0; p < gpu_pass_count(v); ++p) {
            const gpu_pass pass = gpu_pass_of(v, p);
            const std::string s = gpu_shader_source(v, pass);
            SCOPED_TRACE(s.substr(0, s.find('\n')));
            EXPECT_EQ(s.rfind("// velmora " + gpu_variant_name(v) + " pass=", 0), 0u);
            EXPECT_EQ(count_of(s, "["), 0) << "arrays and attributes";
            EXPECT_EQ(count_of(s, "?"), 0);
            for (const char* word : {"for (", "while", "asfloat", "f32tof16", "f16tof32", "round("})
                EXPECT_EQ(count_of(s, word), 0) << word;
            EXPECT_FALSE(std::regex_search(s, unsigned_suffix));
            // main is the only function, and SV_Position its only input.
            EXPECT_EQ(count_of(s, "float4 main(float4 pos : SV_Position) : SV_Target {"), 1);
            EXPECT_EQ(count_of(s, "SV_"), 2);
            EXPECT_EQ(count_of(s, "\n}"), 2) << "the constant buffer and main";
            // Centred: two samples a tap; co-sited: the centre once and
            // two a tap beyond it; the N = 0 mean of the two rows.
            int reads = 0;
            if (pass == gpu_pass::vertical)
                reads = cosited_columns(v) ? 4 * cosited_order(v.n) - 1 : v.n == 0 ? 2 : 4 * v.n;
            EXPECT_EQ(count_of(s, "mid.Load"), reads);
        }
}

// 4:2:2 has no rows to co-site: its top-left variant is its left one.
TEST(GpuShader, TopLeftIsLeftIn422) {
    for (const gpu_variant& v : every_variant()) {
        if (!v.mode422 || v.siting != gpu_siting::top_left) continue;
        gpu_variant left = v;
        left.siting = gpu_siting::left;
        const std::string a = gpu_shader_source(v, gpu_pass::one);
        const std::string b = gpu_shader_source(left, gpu_pass::one);
        EXPECT_EQ(a.substr(a.find('\n')), b.substr(b.find('\n'))) << gpu_variant_name(v);
        EXPECT_NE(a, b) << "the first line names the variant";
    }
}

TEST(GpuShader, EachTapIsTheCoresWeightWrittenOnce) {
    for (const gpu_variant& v : every_variant())
        for (int p = 0; p < gpu_pass_count(v); ++p) {
            const gpu_pass pass = gpu_pass_of(v, p);
            const std::string s = gpu_shader_source(v, pass);
            SCOPED_TRACE(s.substr(0, s.find('\n')));
            // The direction this pass filters, and its table: co-sited
            // (N = 0 the triangle, laid out as order 1) or centred (N = 0
            // a mean, no taps).
            const bool cosited = pass == gpu_pass::vertical ? cosited_columns(v) : cosited_rows(v);
            if (v.n == 0 && !cosited) {
                EXPECT_EQ(count_of(s, "int w0 = "), 0);
                continue;
            }
            const int32_t* coef = cosited ? cosited_table(v.n) : lanczos_table(v.n);
            const int taps = cosited ? 2 * cosited_order(v.n) : 2 * v.n;
            for (int l = 0; l < taps; ++l) {
                const std::string line = "int w" + std::to_string(l) + " = " +
                                         std::to_string(coef[l]) + "; // tap " + std::to_string(l) + "\n";
                EXPECT_EQ(count_of(s, line), 1) << line;
            }
            EXPECT_EQ(count_of(s, "int w" + std::to_string(taps) + " = "), 0);
        }
}

TEST(GpuShader, ConstantsAreTheCpuPathsBits) {
    for (const gpu_variant& v : every_variant()) {
        SCOPED_TRACE(gpu_variant_name(v));
        const bool half = v.object == gpu_object::float16;
        view_settings view;
        view.gain = 5;
        view.split_tenths = 333;
        const gpu_constants k = gpu_constants_for(v, 37, 23, view);
        EXPECT_EQ(k.view[0], 12);
        EXPECT_EQ(k.view[1], 12);
        EXPECT_EQ(k.view[2], 5);
        EXPECT_EQ(k.size[0], 37);
        EXPECT_EQ(k.size[1], 23);
        EXPECT_EQ(k.size[2], 18);
        const float unit = half ? 1.0f : 1.0f / 65535.0f;
        EXPECT_EQ(std::memcmp(&k.unit[0], &unit, 4), 0);
        const auto f = velmora_map::wide_matrix_of(v.matrix, 1.0f);
        const auto b = velmora_map::wide_matrix_of(v.matrix, half ? 1.0f : 65535.0f);
        const float want[] = {f.br, f.bg, f.bb, f.rr, f.rg, f.rb, b.dr, b.dgr, b.dgb, b.db};
        const float got[] = {k.to_cb[0], k.to_cb[1], k.to_cb[2], k.to_cr[0], k.to_cr[1],
                             k.to_cr[2], k.back[0],  k.back[1],  k.back[2],  k.back[3]};
        EXPECT_EQ(std::memcmp(want, got, sizeof want), 0);
    }
}

// ---- the shaders' integer steps, in C with 32-bit lanes ---------------------

// The shader's join of the high- and low-byte sums: floor(sum / 2^18) from
// 32-bit pieces, saturated; the joined remainder stays below `bound`.
int16_t joined_floor(int64_t hi, int64_t lo, int64_t bound) {
    const int32_t H = static_cast<int32_t>(hi), L = static_cast<int32_t>(lo);
    const int64_t r = ((H & 1023) << 8) + int64_t{L};
    EXPECT_LT(std::abs(r), bound);
    int32_t f = (H >> 10) + (static_cast<int32_t>(r) >> 18);
    f = f < -32768 ? -32768 : f > 32767 ? 32767 : f;
    return static_cast<int16_t>(f);
}

// The shaders' tap sum of one pair in 32-bit lanes: every product and
// partial sum checked to fit, joined and floored (arithmetic shifts) as the
// generated source does.
int16_t split_sum(const int32_t* coef, int n, const int* a, const int* b) {
    int64_t hi = 0, lo = 0;
    for (int l = 0; l < 2 * n; ++l) {
        const int32_t s = a[l] + b[l];
        hi += static_cast<int64_t>(coef[l]) * (s >> 8);
        lo += static_cast<int64_t>(coef[l]) * (s & 255);
        EXPECT_LT(std::abs(hi), int64_t{1} << 26);
        EXPECT_LT(std::abs(lo), int64_t{1} << 26);
    }
    return joined_floor(hi, lo, int64_t{1} << 27);
}

TEST(GpuShader, SplitTapSumsAreTheCoresExactFloors) {
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> any(-32768, 32767);
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        const int32_t* coef = lanczos_table(n);
        int a[16], b[16];
        auto exact = [&] {
            int64_t s = 0;
            for (int l = 0; l < 2 * n; ++l) s += static_cast<int64_t>(coef[l]) * (a[l] + b[l]);
            return store_filtered(s);
        };
        // The extremes: every sample at a limit, each tap's sign chosen to
        // push the sum furthest either way, and flat lines.
        for (int pattern = 0; pattern < 6; ++pattern) {
            for (int l = 0; l < 2 * n; ++l) {
                const bool up = pattern == 0 || (pattern == 2 && coef[l] > 0) ||
                                (pattern == 3 && coef[l] < 0);
                a[l] = b[l] = pattern == 4 ? -1 : pattern == 5 ? 1 : up ? 32767 : -32768;
            }
            ASSERT_EQ(split_sum(coef, n, a, b), exact()) << "pattern " << pattern;
        }
        for (int i = 0; i < 200000; ++i) {
            const int scale = i % 3 == 0 ? 32768 : i % 3 == 1 ? 2048 : 8;
            for (int l = 0; l < 2 * n; ++l) {
                a[l] = any(rng) % scale;
                b[l] = any(rng) % scale;
            }
            ASSERT_EQ(split_sum(coef, n, a, b), exact());
        }
    }
}

// The co-sited sum the same way: the centre sample alone at tap 0, the
// two at distance d summed at tap d.
int16_t cosited_split_sum(const int32_t* coef, int taps, int c, const int* a, const int* b) {
    int64_t hi = static_cast<int64_t>(coef[0]) * (c >> 8), lo = static_cast<int64_t>(coef[0]) * (c & 255);
    for (int d = 1; d < taps; ++d) {
        const int32_t s = a[d] + b[d];
        hi += static_cast<int64_t>(coef[d]) * (s >> 8);
        lo += static_cast<int64_t>(coef[d]) * (s & 255);
        EXPECT_LT(std::abs(hi), int64_t{1} << 26);
        EXPECT_LT(std::abs(lo), int64_t{1} << 27);
    }
    return joined_floor(hi, lo, int64_t{1} << 28);
}

TEST(GpuShader, SplitCoSitedSumsAreTheCoresExactFloors) {
    std::mt19937 rng(19);
    std::uniform_int_distribution<int> any(-32768, 32767);
    for (int n = 0; n <= 8; ++n) {
        SCOPED_TRACE(n);
        const int32_t* coef = cosited_table(n);
        const int taps = 2 * cosited_order(n);
        int c = 0, a[16] = {}, b[16] = {};
        auto exact = [&] {
            int64_t s = static_cast<int64_t>(coef[0]) * c;
            for (int d = 1; d < taps; ++d) s += static_cast<int64_t>(coef[d]) * (a[d] + b[d]);
            return store_filtered(s);
        };
        for (int pattern = 0; pattern < 6; ++pattern) {
            auto pick = [&](int32_t w) {
                const bool up = pattern == 0 || (pattern == 2 && w > 0) || (pattern == 3 && w < 0);
                return pattern == 4 ? -1 : pattern == 5 ? 1 : up ? 32767 : -32768;
            };
            c = pick(coef[0]);
            for (int d = 1; d < taps; ++d) a[d] = b[d] = pick(coef[d]);
            ASSERT_EQ(cosited_split_sum(coef, taps, c, a, b), exact()) << "pattern " << pattern;
        }
        for (int i = 0; i < 200000; ++i) {
            const int scale = i % 3 == 0 ? 32768 : i % 3 == 1 ? 2048 : 8;
            c = any(rng) % scale;
            for (int d = 1; d < taps; ++d) {
                a[d] = any(rng) % scale;
                b[d] = any(rng) % scale;
            }
            ASSERT_EQ(cosited_split_sum(coef, taps, c, a, b), exact());
        }
    }
}

// The N = 0 co-sited row: the order-1 layout of the triangle floors as
// ⌊(a + 2b + c) / 4⌋ does.
TEST(GpuShader, CoSitedOrderZeroIsTheTriangle) {
    const int32_t* coef = cosited_table(0);
    ASSERT_EQ(cosited_order(0), 1);
    std::mt19937 rng(23);
    std::uniform_int_distribution<int> any(-32768, 32767);
    for (int i = 0; i < 100000; ++i) {
        const int l = i < 8 ? (i & 1 ? 32767 : -32768) : any(rng);
        const int m = i < 8 ? (i & 2 ? 32767 : -32768) : any(rng);
        const int r = i < 8 ? (i & 4 ? 32767 : -32768) : any(rng);
        const int a[2] = {0, l}, b[2] = {0, r};
        const int s = l + 2 * m + r;
        const int triangle = s >= 0 ? s / 4 : -((-s + 3) / 4);
        ASSERT_EQ(cosited_split_sum(coef, 2, m, a, b), triangle) << l << " " << m << " " << r;
    }
}

TEST(GpuShader, MeansTruncateTowardZeroAsTheCores) {
    for (int sum = -65536; sum <= 65534; ++sum) ASSERT_EQ((sum + ((sum >> 31) & 1)) >> 1, sum / 2);
    for (int sum = -131072; sum <= 131068; ++sum) ASSERT_EQ((sum + ((sum >> 31) & 3)) >> 2, sum / 4);
}

// The intermediate's pieces: each 16-bit result as four bytes over 255,
// stored in 8-bit UNORM, 16-bit UNORM or half, recovered by rounding.
TEST(GpuShader, IntermediatePiecesComeBackExactly) {
    for (int v = -32768; v <= 32767; ++v) {
        const uint32_t u = static_cast<uint32_t>(v) & 65535;
        const uint32_t bytes[2] = {u & 255, u >> 8};
        uint32_t back[3][2];
        for (int k = 0; k < 2; ++k) {
            const float f = static_cast<float>(bytes[k]) / 255.0f;
            const uint8_t u8 = static_cast<uint8_t>(f * 255.0f + 0.5f);
            const uint16_t u16 = static_cast<uint16_t>(f * 65535.0f + 0.5f);
            const float h = velmora_map::half_to_float(velmora_map::float_to_half(f));
            back[0][k] = static_cast<uint32_t>(static_cast<float>(u8) / 255.0f * 255.0f + 0.5f);
            back[1][k] = static_cast<uint32_t>(static_cast<float>(u16) / 65535.0f * 255.0f + 0.5f);
            back[2][k] = static_cast<uint32_t>(h * 255.0f + 0.5f);
        }
        for (auto& b : back) {
            const int32_t w = static_cast<int32_t>(b[0] | (b[1] << 8));
            ASSERT_EQ((w ^ 32768) - 32768, v);
        }
    }
}

}  // namespace
