// velmora.auf2 as the host sees it, shared by the native tests (front-end
// linked in) and the Wine tests (the DLL loaded): the table and items by raw
// offset, and calls of func_proc_video against the model.
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/windows64/exedit2_standin.h"
#include "tests/windows64/plugin_under_test.h"

using namespace standin2;

namespace standin2 {
item_values values_at_load;
void note_values_at_load() {
    const auto items = items_of(plugin.get_table());
    if (items.size() < 3) return;  // the table test says what is wrong
    values_at_load = {read<double>(items[0], item_value), read<int32_t>(items[1], item_value),
                      read<int32_t>(items[2], item_value)};
}
}  // namespace standin2

namespace {

const void* table() { return plugin.get_table(); }

std::string describe(int w, int h, const settings& s) {
    return std::to_string(w) + "x" + std::to_string(h) + " track " + std::to_string(s.track) +
           " sampling " + std::to_string(s.sampling) + " matrix " + std::to_string(s.matrix);
}

// One call on `img`, checked against the model; "" when right.
std::string check_call(const host& hst, std::vector<uint8_t> img, int w, int h, const settings& s) {
    call c;
    c.w = w;
    c.h = h;
    c.image = img;
    const auto want = expected(img, w, h, s);
    const bool r = hst.run(c, s);
    std::string e = !r ? "returned false" : c.fault;
    if (e.empty() && (c.gets != 1 || c.sets != 1))
        e = "image services called " + std::to_string(c.gets) + "/" + std::to_string(c.sets) +
            " times";
    if (e.empty()) e = off_model(c.image, want, w);
    return e.empty() ? "" : describe(w, h, s) + ": " + e;
}

}  // namespace

TEST(Table, FieldsByOffset) {
    const void* t = table();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(table(), t) << "one table";
    EXPECT_EQ(read<int32_t>(t, table_flag), 1 | 8);
    EXPECT_EQ(text(pointer(t, table_name)), u"Velmora");
    EXPECT_EQ(pointer(t, table_label), nullptr);
    const std::u16string info = text(pointer(t, table_information));
    const std::u16string tail = u" - chroma subsampling preview (4:2:2 / 4:2:0)";
    ASSERT_GT(info.size(), 8 + tail.size()) << narrow(info);
    EXPECT_EQ(info.substr(0, 8), u"Velmora ");
    EXPECT_EQ(info.substr(info.size() - tail.size()), tail) << narrow(info);
    const std::u16string version = info.substr(8, info.size() - 8 - tail.size());
    EXPECT_NE(version.find(u'.'), std::u16string::npos) << narrow(version);
    EXPECT_NE(pointer(t, table_proc_video), nullptr);
    for (int offset : {table_proc_audio, table_create, table_destroy})
        EXPECT_EQ(pointer(t, offset), nullptr) << "offset " << offset;
}

TEST(Table, ItemsByOffset) {
    const auto items = items_of(table());
    ASSERT_EQ(items.size(), 3u);

    const void* n = items[0];
    EXPECT_EQ(text(pointer(n, item_type)), u"track");
    EXPECT_EQ(text(pointer(n, item_name)), u"N");
    const struct {
        int offset;
        double value;
    } track[] = {{track_minimum, 0.0}, {track_maximum, 8.0}, {track_step, 1.0}};
    for (const auto& f : track) EXPECT_EQ(read<double>(n, f.offset), f.value) << f.offset;
    EXPECT_EQ(values_at_load.track, 2.0);
    EXPECT_EQ(values_at_load.sampling, 0) << "the first entry is the default";
    EXPECT_EQ(values_at_load.matrix, 0) << "the first entry is the default";

    const struct {
        const char16_t* name;
        std::vector<select_entry> entries;
    } selects[] = {
        {u"サンプリング", {{u"YUV420(YV12相当)", 0}, {u"YUV422(YUY2相当)", 1}}},
        {u"色変換", {{u"BT.709", 0}, {u"BT.601", 1}}},
    };
    for (int i = 0; i < 2; ++i) {
        const void* item = items[1 + i];
        EXPECT_EQ(text(pointer(item, item_type)), u"select");
        EXPECT_EQ(text(pointer(item, item_name)), selects[i].name);
        const auto got = entries_of(item);
        ASSERT_EQ(got.size(), selects[i].entries.size());
        for (size_t e = 0; e < got.size(); ++e) {
            EXPECT_EQ(got[e].name, selects[i].entries[e].name) << narrow(got[e].name);
            EXPECT_EQ(got[e].value, selects[i].entries[e].value);
        }
    }
}

TEST(Table, NamesAreTheExactUtf16Units) {
    // "サンプリング", "色変換" and "相当" spelled as code units, so a source
    // encoding slip cannot pass on both sides.
    const std::u16string sampling = {0x30B5, 0x30F3, 0x30D7, 0x30EA, 0x30F3, 0x30B0};
    const std::u16string matrix = {0x8272, 0x5909, 0x63DB};
    const auto items = items_of(table());
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(text(pointer(items[1], item_name)), sampling);
    EXPECT_EQ(text(pointer(items[2], item_name)), matrix);
    const auto entries = entries_of(items[1]);
    ASSERT_EQ(entries.size(), 2u);
    const std::u16string soutou = {0x76F8, 0x5F53};
    EXPECT_EQ(entries[0].name, u"YUV420(YV12" + soutou + u")");
    EXPECT_EQ(entries[1].name, u"YUV422(YUY2" + soutou + u")");
}

TEST(Frames, MatchTheModel) {
    const host hst(table());
    std::mt19937 rng(2026);
    const int sizes[][2] = {{1, 1},  {1, 2},   {2, 1},   {2, 2},   {3, 1},   {1, 3},
                            {3, 3},  {5, 7},   {7, 5},   {16, 9},  {17, 9},  {33, 2},
                            {2, 33}, {64, 48}, {97, 61}, {320, 3}, {3, 240}, {333, 211}};
    // Track values as doubles (rounded, clamped), and select values the
    // items do not list, which mean the default.
    const settings cases[] = {
        {2.0, 0, 0}, {2.0, 1, 0},  {0.0, 0, 1},  {0.0, 1, 1},  {1.0, 0, 0},  {8.0, 1, 1},
        {2.5, 0, 1}, {2.49, 1, 0}, {-3.0, 0, 0}, {12.0, 1, 0}, {5.0, 7, -1}, {3.0, -2, 5},
    };
    int i = 0;
    for (const auto& wh : sizes)
        for (const auto& s : cases) {
            if (wh[0] * wh[1] > 20000 && ++i % 3 != 0) continue;  // big ones: a third of cases
            const auto img = random_image(rng, wh[0], wh[1]);
            ASSERT_EQ(check_call(hst, img, wh[0], wh[1], s), "");
        }
}

TEST(Frames, FlatPicturesComeBackByteIdentical) {
    const host hst(table());
    std::mt19937 rng(24);
    std::uniform_int_distribution<int> byte(0, 255);
    const settings modes[] = {{0, 0, 0}, {2, 0, 0}, {0, 1, 1}, {8, 1, 0}, {3, 0, 1}};
    for (int i = 0; i < 400; ++i) {
        const uint8_t px[4] = {static_cast<uint8_t>(byte(rng)), static_cast<uint8_t>(byte(rng)),
                               static_cast<uint8_t>(byte(rng)), static_cast<uint8_t>(byte(rng))};
        call c;
        c.w = 9;
        c.h = 6;
        for (int p = 0; p < c.w * c.h; ++p) c.image.insert(c.image.end(), px, px + 4);
        const auto before = c.image;
        const settings& s = modes[i % 5];
        ASSERT_TRUE(hst.run(c, s));
        ASSERT_EQ(c.fault, "");
        ASSERT_EQ(first_difference(c.image, before, c.w), "") << describe(c.w, c.h, s);
    }
}

// Every 24-bit colour as a horizontal pair, which the 4:2:2 mean leaves
// alone: the whole road of a call (conversion, core, conversion back) must
// give each flat colour back exactly, with either matrix.
TEST(Frames, All2To24FlatColoursRoundTrip) {
    const host hst(table());
    call c;
    c.w = 4096;
    c.h = 8192;
    c.image.resize(static_cast<size_t>(c.w) * c.h * 4);
    for (uint32_t colour = 0; colour < (1u << 24); ++colour)
        for (int k = 0; k < 2; ++k) {
            uint8_t* p = &c.image[(2 * static_cast<size_t>(colour) + k) * 4];
            p[0] = static_cast<uint8_t>(colour >> 16);
            p[1] = static_cast<uint8_t>(colour >> 8);
            p[2] = static_cast<uint8_t>(colour);
            p[3] = static_cast<uint8_t>(colour * 7 + k);
        }
    const auto before = c.image;
    for (int32_t matrix : {0, 1}) {
        ASSERT_TRUE(hst.run(c, settings{0.0, 1, matrix}));
        ASSERT_EQ(c.fault, "");
        ASSERT_EQ(first_difference(c.image, before, c.w), "") << "matrix " << matrix;
    }
}

TEST(Frames, EmptyImageIsLeftAlone) {
    const host hst(table());
    for (const auto& wh : {std::pair<int, int>{0, 0}, {0, 5}, {5, 0}}) {
        call c;
        c.w = wh.first;
        c.h = wh.second;
        EXPECT_TRUE(hst.run(c, settings{}));
        EXPECT_EQ(c.gets + c.sets, 0) << c.w << "x" << c.h;
    }
}

TEST(Frames, ImagesBeyondTheLimitFailWithNothingWritten) {
    const host hst(table());
    for (const auto& wh : {std::pair<int, int>{16385, 1}, {1, 16385}, {1 << 30, 1 << 30}}) {
        call c;
        c.w = wh.first;
        c.h = wh.second;
        EXPECT_FALSE(hst.run(c, settings{}));
        EXPECT_EQ(c.sets, 0) << c.w << "x" << c.h;
        EXPECT_EQ(c.fault, "");
    }
}

TEST(Frames, LongestSidesWork) {
    const host hst(table());
    std::mt19937 rng(16384);
    for (const auto& wh : {std::pair<int, int>{16384, 3}, {2, 16384}}) {
        const auto img = random_image(rng, wh.first, wh.second);
        EXPECT_EQ(check_call(hst, img, wh.first, wh.second, settings{3.0, 0, 0}), "");
        EXPECT_EQ(check_call(hst, img, wh.first, wh.second, settings{5.0, 1, 1}), "");
    }
}

TEST(Threads, TwoCallersAtOnceGetTheirOwnPictures) {
    // One table, so both callers run with the same settings; the host writes
    // them before either starts.
    for (const settings& s : {settings{2.0, 0, 0}, settings{4.0, 1, 1}, settings{0.0, 0, 1}}) {
        const host hst(table());
        hst.set_items(s);
        std::string errors[2];
        auto caller = [&](int who) {
            std::mt19937 rng(static_cast<unsigned>(100 + who));
            for (int f = 0; f < 24 && errors[who].empty(); ++f) {
                const int w = who ? 64 + f * 7 : 301 - f * 5, h = who ? 50 + f : 97 + f * 3;
                const auto img = random_image(rng, w, h);
                call c;
                c.w = w;
                c.h = h;
                c.image = img;
                const bool r = hst.proc(c);
                std::string e = !r ? "returned false" : c.fault;
                if (e.empty()) e = off_model(c.image, expected(img, w, h, s), w);
                if (!e.empty())
                    errors[who] =
                        "caller " + std::to_string(who) + " " + describe(w, h, s) + ": " + e;
            }
        };
        std::thread other(caller, 1);
        caller(0);
        other.join();
        EXPECT_EQ(errors[0], "");
        EXPECT_EQ(errors[1], "");
    }
}
