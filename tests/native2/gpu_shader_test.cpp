// The GPU path's shader sources, natively: what every variant's text holds
// (its taps as the core's weights, nothing a field compiler refuses), the
// constants the CPU path uses bit for bit, and the integer steps the
// shaders take (split tap sums and their floors, truncated means)
// against exact arithmetic on extreme and random inputs.
#include <cstdint>
#include <cstring>
#include <map>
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
#include "tests/support/reconstruct_reference.h"

namespace {

std::vector<gpu_variant> every_variant() {
    std::vector<gpu_variant> all;
    for (int n = 0; n <= 8; ++n)
        for (bool m422 : {false, true})
            for (auto m : {velmora_map::rgb_matrix::bt709, velmora_map::rgb_matrix::bt601})
                for (int o = 0; o < gpu_object_count; ++o)
                    for (int view = 0; view < gpu_view_count; ++view)
                        for (int siting = 0; siting < gpu_siting_count; ++siting)
                            for (int r = 0; r < gpu_reconstruct_count; ++r) {
                                gpu_variant v;
                                v.n = n;
                                v.mode422 = m422;
                                v.matrix = m;
                                v.object = static_cast<gpu_object>(o);
                                v.view = static_cast<gpu_view>(view);
                                v.siting = static_cast<gpu_siting>(siting);
                                v.reconstruct = static_cast<gpu_reconstruct>(r);
                                all.push_back(v);
                            }
    return all;
}

bool replicates(const gpu_variant& v) { return v.reconstruct == gpu_reconstruct::replicate; }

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
        const bool rows = v.n > 0 || cosited_rows(v);
        if (!replicates(v)) {
            // The groups first (4:2:0 through the rows' intermediate where
            // the replicating variant goes through it; 4:2:2 the rows'
            // pass alone, or the means), then the way back.
            std::vector<gpu_pass> want;
            if (rows) want.push_back(gpu_pass::horizontal);
            if (!v.mode422 || !rows)
                want.push_back(rows ? gpu_pass::groups_vertical : gpu_pass::groups_one);
            want.push_back(gpu_pass::reconstruct);
            ASSERT_EQ(gpu_pass_count(v), static_cast<int>(want.size()));
            for (size_t p = 0; p < want.size(); ++p)
                EXPECT_EQ(gpu_pass_of(v, static_cast<int>(p)), want[p]) << p;
            continue;
        }
        // 4:2:0 Lanczos and every co-sited 4:2:0 variant go through the
        // intermediate, as the core's sweeps do.
        if (!v.mode422 && rows) {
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
    EXPECT_EQ(gpu_pass_sources(gpu_pass::groups_one), 1);
    EXPECT_EQ(gpu_pass_sources(gpu_pass::groups_vertical), 2);
    EXPECT_EQ(gpu_pass_sources(gpu_pass::reconstruct), 2);
    EXPECT_EQ(gpu_pass_target(gpu_pass::one), gpu_image::object);
    EXPECT_EQ(gpu_pass_target(gpu_pass::horizontal), gpu_image::pieces);
    EXPECT_EQ(gpu_pass_target(gpu_pass::vertical), gpu_image::object);
    EXPECT_EQ(gpu_pass_target(gpu_pass::groups_one), gpu_image::groups);
    EXPECT_EQ(gpu_pass_target(gpu_pass::groups_vertical), gpu_image::groups);
    EXPECT_EQ(gpu_pass_target(gpu_pass::reconstruct), gpu_image::object);
}

// The replicating variants are 1.1's, pass for pass: what a project saved
// then shows is drawn by the same shaders.
TEST(GpuShader, ReplicatingVariantsAreTheFilterAlone) {
    for (const gpu_variant& v : every_variant()) {
        if (!replicates(v)) continue;
        for (int p = 0; p < gpu_pass_count(v); ++p) {
            const std::string s = gpu_shader_source(v, gpu_pass_of(v, p));
            SCOPED_TRACE(s.substr(0, s.find('\n')));
            EXPECT_EQ(count_of(s, "size.w"), 0);
            EXPECT_EQ(count_of(s, " rx"), 0);
            EXPECT_NE(s.find("reconstruct=replicate pass="), std::string::npos);
        }
    }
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
            // The way back: two taps a direction bilinear, six Lanczos 3,
            // 4:2:0 over both directions.
            int reads = 0;
            if (pass == gpu_pass::vertical || pass == gpu_pass::groups_vertical)
                reads = cosited_columns(v) ? 4 * cosited_order(v.n) - 1 : v.n == 0 ? 2 : 4 * v.n;
            if (pass == gpu_pass::reconstruct) {
                const int taps = v.reconstruct == gpu_reconstruct::bilinear ? 2 : 6;
                reads = v.mode422 ? taps : taps * taps;
            }
            EXPECT_EQ(count_of(s, "mid.Load"), reads);
            // The filter's passes read the object, the way back the groups
            // (and the object for the pixel it writes).
            if (pass == gpu_pass::reconstruct || pass == gpu_pass::one || pass == gpu_pass::vertical)
                EXPECT_EQ(count_of(s, "return result;"), 1);
            else
                EXPECT_EQ(count_of(s, "return float4((float)(u.x & 255)"), 1);
        }
}

// 4:2:2 has no rows to co-site: its top-left variant is its left one.
TEST(GpuShader, TopLeftIsLeftIn422) {
    for (const gpu_variant& v : every_variant()) {
        if (!v.mode422 || v.siting != gpu_siting::top_left) continue;
        gpu_variant left = v;
        left.siting = gpu_siting::left;
        ASSERT_EQ(gpu_pass_count(v), gpu_pass_count(left));
        for (int p = 0; p < gpu_pass_count(v); ++p) {
            const std::string a = gpu_shader_source(v, gpu_pass_of(v, p));
            const std::string b = gpu_shader_source(left, gpu_pass_of(left, p));
            EXPECT_EQ(a.substr(a.find('\n')), b.substr(b.find('\n'))) << gpu_variant_name(v);
            EXPECT_NE(a, b) << "the first line names the variant";
        }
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
            if (pass == gpu_pass::reconstruct) {
                EXPECT_EQ(count_of(s, "int w0 = "), 0);
                continue;
            }
            const bool cosited = pass == gpu_pass::vertical || pass == gpu_pass::groups_vertical
                                     ? cosited_columns(v)
                                     : cosited_rows(v);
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

// ---- the way back ------------------------------------------------------------

// One direction's taps as the reconstruct pass writes them: per parity the
// weight of each group relative to the pixel's own (zero weights left out).
struct written_taps {
    std::map<int, int> weight[2];  // [odd][group − k]
};

written_taps taps_in(const std::string& s, const std::string& P, const std::string& own) {
    written_taps t;
    // The first tap: "k", "k - 3", "k + 1"; the odd pixel's only where it
    // differs.
    auto offset = [](const std::smatch& m) {
        if (!m[1].matched) return 0;
        const int d = std::stoi(m[2]);
        return m[1] == "-" ? -d : d;
    };
    int first[2] = {0, 0};
    std::smatch m;
    const std::string at = own + "(?: ([-+]) ([0-9]+))?;";
    EXPECT_TRUE(std::regex_search(s, m, std::regex("int " + P + "_first = " + at))) << P;
    first[0] = first[1] = offset(m);
    if (std::regex_search(s, m, std::regex("if \\(o[xy]\\) " + P + "_first = " + at)))
        first[1] = offset(m);
    for (int i = 0;; ++i) {
        const std::regex line("int " + P + std::to_string(i) + "([eo]) = (-?[0-9]+); // tap ");
        int found = 0;
        for (auto it = std::sregex_iterator(s.begin(), s.end(), line); it != std::sregex_iterator();
             ++it, ++found) {
            const int odd = (*it)[1] == "o";
            const int w = std::stoi((*it)[2]);
            if (w != 0) t.weight[odd][first[odd] + i] += w;
        }
        if (found == 0) break;
        EXPECT_EQ(found, 2) << P << i << ": one weight for each parity";
    }
    return t;
}

// The published weights, as written into the centred and co-sited Lanczos
// 3 variants: the even pixel 2k over groups k − 3 … k + 2, the odd one the
// mirror image over k − 2 … k + 3; co-sited, the odd pixel over k − 2 …
// k + 3 and the even one its group alone. Bilinear in quarters.
TEST(GpuShader, TheWayBackWeighsThePublishedNumbers) {
    using taps = std::map<int, int>;
    const struct {
        gpu_reconstruct r;
        bool cosited;
        taps even, odd;
    } cases[] = {
        {gpu_reconstruct::lanczos3, false,
         {{-3, 121}, {-2, -1114}, {-1, 4440}, {0, 14628}, {1, -2184}, {2, 493}},
         {{-2, 493}, {-1, -2184}, {0, 14628}, {1, 4440}, {2, -1114}, {3, 121}}},
        {gpu_reconstruct::lanczos3, true,
         {{0, 16384}},
         {{-2, 401}, {-1, -2226}, {0, 10017}, {1, 10017}, {2, -2226}, {3, 401}}},
        {gpu_reconstruct::bilinear, false, {{-1, 1}, {0, 3}}, {{0, 3}, {1, 1}}},
        {gpu_reconstruct::bilinear, true, {{0, 4}}, {{0, 2}, {1, 2}}},
    };
    for (const auto& c : cases)
        for (bool m422 : {false, true})
            for (int siting = 0; siting < gpu_siting_count; ++siting) {
                gpu_variant v;
                v.mode422 = m422;
                v.siting = static_cast<gpu_siting>(siting);
                v.reconstruct = c.r;
                const std::string s = gpu_shader_source(v, gpu_pass::reconstruct);
                SCOPED_TRACE(s.substr(0, s.find('\n')));
                // Rows co-sited unless centred; columns (4:2:0) only at top-left.
                if (cosited_rows(v) == c.cosited) {
                    const written_taps x = taps_in(s, "rx", "k");
                    EXPECT_EQ(x.weight[0], c.even);
                    EXPECT_EQ(x.weight[1], c.odd);
                }
                if (!m422 && cosited_columns(v) == c.cosited) {
                    const written_taps y = taps_in(s, "ry", "l");
                    EXPECT_EQ(y.weight[0], c.even);
                    EXPECT_EQ(y.weight[1], c.odd);
                }
                if (m422) {
                    EXPECT_EQ(count_of(s, "int ry"), 0) << "4:2:2 goes along rows only";
                }
            }
}

// Every reconstructing variant's taps, each direction and parity, against
// the plain model of the positions and weights.
TEST(GpuShader, TheWayBackIsThePlainModelsTaps) {
    for (const gpu_variant& v : every_variant()) {
        if (replicates(v) || v.matrix != velmora_map::rgb_matrix::bt709 ||
            v.object != gpu_object::float16 || v.view != gpu_view::result)
            continue;
        const std::string s = gpu_shader_source(v, gpu_pass::reconstruct);
        SCOPED_TRACE(s.substr(0, s.find('\n')));
        const ref::reconstruct how =
            v.reconstruct == gpu_reconstruct::bilinear ? ref::bilinear : ref::lanczos3;
        auto expect_model = [&](const written_taps& t, bool cosited) {
            const int k = 10;  // far from either edge: no clamping
            for (int odd = 0; odd < 2; ++odd) {
                std::map<int, int> want;
                for (const ref::tap& m : ref::taps_at(how, 2 * k + odd, cosited))
                    if (m.weight != 0) want[m.group - k] += m.weight;
                EXPECT_EQ(t.weight[odd], want) << (odd ? "odd" : "even") << " pixel";
            }
        };
        expect_model(taps_in(s, "rx", "k"), cosited_rows(v));
        if (!v.mode422) expect_model(taps_in(s, "ry", "l"), cosited_columns(v));
    }
}

// The way back's sums in 32-bit lanes: bilinear 4:2:0 over both directions
// at once, Lanczos 3 a direction at a time, for any 16-bit group values.
TEST(GpuShader, TheWayBacksSumsFitInt) {
    for (const gpu_variant& v : every_variant()) {
        if (replicates(v) || v.matrix != velmora_map::rgb_matrix::bt709 ||
            v.object != gpu_object::float16 || v.view != gpu_view::result || v.n != 0)
            continue;
        const std::string s = gpu_shader_source(v, gpu_pass::reconstruct);
        SCOPED_TRACE(s.substr(0, s.find('\n')));
        auto magnitude = [](const written_taps& t) {
            int64_t most = 0;
            for (const auto& parity : t.weight) {
                int64_t m = 0;
                for (const auto& g : parity) m += std::abs(g.second);
                most = std::max(most, m);
            }
            return most;
        };
        const int64_t x = magnitude(taps_in(s, "rx", "k"));
        const int64_t y = v.mode422 ? 1 : magnitude(taps_in(s, "ry", "l"));
        const bool lanczos = v.reconstruct == gpu_reconstruct::lanczos3;
        const int64_t largest = lanczos ? std::max(x, y) * 32768 + 8192 : x * y * 32768 + 8;
        EXPECT_LT(largest, int64_t{1} << 31);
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
        EXPECT_EQ(k.size[3], 11);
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
