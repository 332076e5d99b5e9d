// velmora.auf2 as the host sees it, shared by the native tests (front-end
// linked in) and the Wine tests (the DLL loaded): the table and items by raw
// offset, and calls of func_proc_video against the model.
#include <algorithm>
#include <cmath>
#include <iterator>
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
// Snapshot of the item values, to be taken before any call writes settings into the table. The
// items are live storage that the host overwrites, so by the time ItemsByOffset runs the table may
// hold another test's settings, and the defaults can only be read from here.
item_values values_at_load;
void note_values_at_load() {
    // Items are matched by name and not by position, so an item that moved is still captured and
    // its order is judged separately by ItemsByOffset. An item whose name is not found leaves its
    // field as item_values initialised it.
    for (const void* item : items_of(plugin.get_table())) {
        const std::u16string name = text(pointer(item, item_name));
        // Track items hold a double and select items a 32-bit integer at the same offset, so the
        // type read here has to follow the kind of the item.
        if (name == u"N") values_at_load.track = read<double>(item, item_value);
        if (name == u"サンプリング") values_at_load.sampling = read<int32_t>(item, item_value);
        if (name == u"位置") values_at_load.siting = read<int32_t>(item, item_value);
        if (name == u"再構成") values_at_load.reconstruct = read<int32_t>(item, item_value);
        if (name == u"色変換") values_at_load.matrix = read<int32_t>(item, item_value);
        if (name == u"表示") values_at_load.view = read<int32_t>(item, item_value);
        if (name == u"強調") values_at_load.gain = read<double>(item, item_value);
        if (name == u"境界") values_at_load.split = read<double>(item, item_value);
        if (name == u"演算") values_at_load.compute = read<int32_t>(item, item_value);
    }
}
}  // namespace standin2

namespace {

const void* table() { return plugin.get_table(); }

// Names only size, track, sampling and matrix. Tests that vary siting, reconstruction, view, gain
// or split have to add those to the failure message themselves.
std::string describe(int w, int h, const settings& s) {
    return std::to_string(w) + "x" + std::to_string(h) + " track " + std::to_string(s.track) +
           " sampling " + std::to_string(s.sampling) + " matrix " + std::to_string(s.matrix);
}

// One call on `img`, checked against the model; "" when right.
std::string check_call(const host& hst, std::vector<uint8_t> img, int w, int h, const settings& s) {
    // The call works on its own copy of the picture. The plug-in writes c.image in place, while
    // img stays as it was and feeds the model.
    call c;
    c.w = w;
    c.h = h;
    c.image = img;
    const auto want = expected(img, w, h, s);
    const bool r = hst.run(c, s);
    std::string e = !r ? "returned false" : c.fault;
    // Exactly one read and one write are required, so this helper cannot serve for an empty image,
    // where neither service is called.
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
    // Compared for equality and not as a mask: the field must be 9, and one more bit set would
    // fail as surely as one missing.
    EXPECT_EQ(read<int32_t>(t, table_flag), 1 | 8);
    EXPECT_EQ(text(pointer(t, table_name)), u"Velmora");
    EXPECT_EQ(pointer(t, table_label), nullptr);
    const std::u16string info = text(pointer(t, table_information));
    const std::u16string tail = u" - chroma subsampling preview (4:2:2 / 4:2:0)";
    // Strictly greater, so at least one unit is left for the version between the 8 units of
    // "Velmora " and the tail. It must be an ASSERT: with a shorter text the subtractions below
    // would wrap round and substr would throw.
    ASSERT_GT(info.size(), 8 + tail.size()) << narrow(info);
    EXPECT_EQ(info.substr(0, 8), u"Velmora ");
    EXPECT_EQ(info.substr(info.size() - tail.size()), tail) << narrow(info);
    // What is left between prefix and tail is the version. Only a dot is asked of it, so a new
    // version number needs no change here.
    const std::u16string version = info.substr(8, info.size() - 8 - tail.size());
    EXPECT_NE(version.find(u'.'), std::u16string::npos) << narrow(version);
    EXPECT_NE(pointer(t, table_proc_video), nullptr);
    for (int offset : {table_proc_audio, table_create, table_destroy})
        EXPECT_EQ(pointer(t, offset), nullptr) << "offset " << offset;
}

// The items in the host's order, as saved projects know them.
struct track_item {
    const char16_t* name;
    double value, minimum, maximum, step;
};
struct select_item {
    const char16_t* name;
    std::vector<select_entry> entries;
};
// Exactly one of track and select is set in a row. ItemsByOffset takes the track branch when track
// is not null and otherwise dereferences select without a check, so a row with both null would
// crash the test.
struct item_row {
    int index;
    const track_item* track;
    const select_item* select;
};
const track_item n_item = {u"N", 2.0, 0.0, 8.0, 1.0};
const track_item gain_item = {u"強調", 8.0, 1.0, 64.0, 1.0};
// The step of 0.1 agrees with the split view's rule, which rounds ten times the percentage to an
// integer; see SplitLineAndEnds.
const track_item split_item = {u"境界", 50.0, 0.0, 100.0, 0.1};
const select_item sampling_item = {u"サンプリング",
                                   {{u"YUV420(YV12相当)", 0}, {u"YUV422(YUY2相当)", 1}}};
const select_item matrix_item = {u"色変換", {{u"BT.709", 0}, {u"BT.601", 1}}};
const select_item view_item = {u"表示", {{u"結果", 0}, {u"差分", 1}, {u"比較", 2}}};
const select_item siting_item = {u"位置", {{u"中央", 0}, {u"左", 1}, {u"左上", 2}}};
const select_item reconstruct_item = {u"再構成",
                                      {{u"複製", 0}, {u"双線形", 1}, {u"Lanczos3", 2}}};
const select_item compute_item = {u"演算", {{u"GPU", 0}, {u"CPU", 1}}};  // always the last item
// The index is the position in the table's item list. Inserting an item shifts the rows after it,
// as well as the fixed indices used in NamesAreTheExactUtf16Units.
const item_row item_rows[] = {{0, &n_item, nullptr},      {1, nullptr, &sampling_item},
                              {2, nullptr, &siting_item}, {3, nullptr, &reconstruct_item},
                              {4, nullptr, &matrix_item}, {5, nullptr, &view_item},
                              {6, &gain_item, nullptr},   {7, &split_item, nullptr},
                              {8, nullptr, &compute_item}};

TEST(Table, ItemsByOffset) {
    const auto items = items_of(table());
    // Equal counts are asserted first because the loop indexes the list by row.index. It also
    // makes an additional item fail, even when the listed ones are right.
    ASSERT_EQ(items.size(), std::size(item_rows));
    for (const item_row& row : item_rows) {
        const void* item = items[row.index];
        if (row.track) {
            const track_item& t = *row.track;
            EXPECT_EQ(text(pointer(item, item_type)), u"track") << row.index;
            EXPECT_EQ(text(pointer(item, item_name)), t.name) << row.index;
            EXPECT_EQ(read<double>(item, track_minimum), t.minimum) << row.index;
            EXPECT_EQ(read<double>(item, track_maximum), t.maximum) << row.index;
            EXPECT_EQ(read<double>(item, track_step), t.step) << row.index;
            continue;
        }
        // Reached only by rows without a track, thanks to the continue above, so select is not
        // null here.
        const select_item& sel = *row.select;
        EXPECT_EQ(text(pointer(item, item_type)), u"select") << row.index;
        EXPECT_EQ(text(pointer(item, item_name)), sel.name) << row.index;
        const auto got = entries_of(item);
        // An ASSERT, since the loop runs over the entries found and uses the same index on the
        // expected ones; a longer list would read past their end.
        ASSERT_EQ(got.size(), sel.entries.size()) << row.index;
        for (size_t e = 0; e < got.size(); ++e) {
            EXPECT_EQ(got[e].name, sel.entries[e].name) << narrow(got[e].name);
            EXPECT_EQ(got[e].value, sel.entries[e].value);
        }
    }
    // The defaults come from the snapshot, not from the items, so the result does not depend on
    // which tests have already run.
    EXPECT_EQ(values_at_load.track, 2.0);
    EXPECT_EQ(values_at_load.sampling, 0) << "the first entry is the default";
    EXPECT_EQ(values_at_load.matrix, 0) << "the first entry is the default";
    EXPECT_EQ(values_at_load.view, 0) << "the first entry is the default";
    EXPECT_EQ(values_at_load.siting, 0) << "the first entry is the default";
    EXPECT_EQ(values_at_load.reconstruct, 0) << "replicate, what 1.0 and 1.1 showed";
    EXPECT_EQ(values_at_load.gain, 8.0);
    EXPECT_EQ(values_at_load.split, 50.0);
    EXPECT_EQ(values_at_load.compute, 0) << "the first entry is the default";
}

TEST(Table, NamesAreTheExactUtf16Units) {
    // The Japanese names spelled as code units, so a source encoding slip
    // cannot pass on both sides.
    const std::u16string sampling = {0x30B5, 0x30F3, 0x30D7, 0x30EA, 0x30F3, 0x30B0};
    const std::u16string matrix = {0x8272, 0x5909, 0x63DB};
    const std::u16string view = {0x8868, 0x793A}, gain = {0x5F37, 0x8ABF}, split = {0x5883, 0x754C};
    const std::u16string siting = {0x4F4D, 0x7F6E};
    const std::u16string reconstruct = {0x518D, 0x69CB, 0x6210};
    const std::u16string compute = {0x6F14, 0x7B97};
    const auto items = items_of(table());
    // The fixed indices below go up to 7 and the compute item is taken from the back, so nine
    // items are needed for all of them to be distinct.
    ASSERT_GE(items.size(), 9u);
    EXPECT_EQ(text(pointer(items.back(), item_name)), compute);
    EXPECT_EQ(text(pointer(items[1], item_name)), sampling);
    EXPECT_EQ(text(pointer(items[2], item_name)), siting);
    EXPECT_EQ(text(pointer(items[3], item_name)), reconstruct);
    EXPECT_EQ(text(pointer(items[4], item_name)), matrix);
    EXPECT_EQ(text(pointer(items[5], item_name)), view);
    EXPECT_EQ(text(pointer(items[6], item_name)), gain);
    EXPECT_EQ(text(pointer(items[7], item_name)), split);
    const auto ways = entries_of(items[3]);
    ASSERT_EQ(ways.size(), 3u);
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // commas in the list would otherwise split the macro's arguments.
    EXPECT_EQ(ways[0].name, (std::u16string{0x8907, 0x88FD}));
    EXPECT_EQ(ways[1].name, (std::u16string{0x53CC, 0x7DDA, 0x5F62}));
    EXPECT_EQ(ways[2].name, u"Lanczos3");
    const auto sitings = entries_of(items[2]);
    ASSERT_EQ(sitings.size(), 3u);
    EXPECT_EQ(sitings[0].name, (std::u16string{0x4E2D, 0x592E}));
    EXPECT_EQ(sitings[1].name, (std::u16string{0x5DE6}));
    EXPECT_EQ(sitings[2].name, (std::u16string{0x5DE6, 0x4E0A}));
    const auto entries = entries_of(items[1]);
    ASSERT_EQ(entries.size(), 2u);
    const std::u16string soutou = {0x76F8, 0x5F53};
    // Only the two Japanese characters are spelled as units; the rest of each name is ASCII, which
    // a source encoding slip would not alter.
    EXPECT_EQ(entries[0].name, u"YUV420(YV12" + soutou + u")");
    EXPECT_EQ(entries[1].name, u"YUV422(YUY2" + soutou + u")");
    const auto views = entries_of(items[5]);
    ASSERT_EQ(views.size(), 3u);
    EXPECT_EQ(views[0].name, (std::u16string{0x7D50, 0x679C}));
    EXPECT_EQ(views[1].name, (std::u16string{0x5DEE, 0x5206}));
    EXPECT_EQ(views[2].name, (std::u16string{0x6BD4, 0x8F03}));
}

TEST(Frames, MatchTheModel) {
    const host hst(table());
    // One generator with a fixed seed runs through all sizes and cases. Runs are repeatable, but
    // adding, removing or reordering a case changes the pictures of those after it.
    std::mt19937 rng(2026);
    // Sides of 1 leave no pair or block in that direction, and odd sides leave a last column or
    // row outside the groups, which is where an index error would show first.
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
            // The counter advances only for big pictures, because && stops at the first false
            // operand. Of these sizes only 333x211, with 70263 pixels, is over the bound, so it
            // runs cases 3, 6, 9 and 12 of the twelve.
            if (wh[0] * wh[1] > 20000 && ++i % 3 != 0) continue;  // big ones: a third of cases
            const auto img = random_image(rng, wh[0], wh[1]);
            ASSERT_EQ(check_call(hst, img, wh[0], wh[1], s), "");
        }
}

// In a flat picture every chroma mean equals the chroma of its pixels, so any change must come
// from the conversions or their rounding. Alpha is random as well and has to come back too.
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
        // The modulus is the number of modes, so the 400 pictures give each mode 80. It has to
        // change along with the list.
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
    // 4096 x 8192 is 2^25 pixels, exactly two for each of the 2^24 colours. At four bytes a pixel
    // that is 128 MiB, and the copy kept for comparison takes as much again.
    c.w = 4096;
    c.h = 8192;
    c.image.resize(static_cast<size_t>(c.w) * c.h * 4);
    for (uint32_t colour = 0; colour < (1u << 24); ++colour)
        for (int k = 0; k < 2; ++k) {
            // Colour n fills pixels 2n and 2n + 1. As the width is even, a pair starts at an even
            // column and never runs over a row's end: a row holds 2048 colours, and colour 2048
            // starts at pixel 4096, which is column 0 of row 1.
            uint8_t* p = &c.image[(2 * static_cast<size_t>(colour) + k) * 4];
            p[0] = static_cast<uint8_t>(colour >> 16);
            p[1] = static_cast<uint8_t>(colour >> 8);
            p[2] = static_cast<uint8_t>(colour);
            // Alpha varies with the colour and differs within the pair, with only the low byte
            // kept: colour 1 gets 7 and 8. This shows that alpha is carried through pixel by pixel
            // even where the colour is flat.
            p[3] = static_cast<uint8_t>(colour * 7 + k);
        }
    const auto before = c.image;
    // The second matrix runs on the output of the first without a reset. That is sound only
    // because the first comparison is an ASSERT: the test goes on only when the picture is still
    // identical to the original.
    for (int32_t matrix : {0, 1}) {
        // Sampling 1 is 4:2:2, which averages within a row. With 4:2:0 the rows above and below,
        // which hold other colours, would be mixed in and the pairs would not survive.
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
        // An empty object counts as success, and the plug-in must not even ask for the image: one
        // zero side is enough, not only both.
        EXPECT_EQ(c.gets + c.sets, 0) << c.w << "x" << c.h;
    }
}

TEST(Frames, ImagesBeyondTheLimitFailWithNothingWritten) {
    const host hst(table());
    // 16385 is one more than the longest side that LongestSidesWork accepts. The last pair has
    // 2^60 pixels, a product whose low 32 bits are all zero, so a size check done in 32 bits would
    // take it for an empty image.
    for (const auto& wh : {std::pair<int, int>{16385, 1}, {1, 16385}, {1 << 30, 1 << 30}}) {
        call c;
        c.w = wh.first;
        c.h = wh.second;
        // No picture is allotted for these calls; the refusal has to rest on the reported sides
        // alone.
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
        // Written once, before the threads exist. The callers then use proc, which takes no
        // settings, and not run, so that neither writes the shared items while the other is
        // reading them.
        hst.set_items(s);
        // One slot per caller: each thread writes only its own, and both are read after the join,
        // so no lock is needed.
        std::string errors[2];
        auto caller = [&](int who) {
            std::mt19937 rng(static_cast<unsigned>(100 + who));
            for (int f = 0; f < 24 && errors[who].empty(); ++f) {
                // Caller 1 grows from 64x50 to 225x73 while caller 0 goes from 301x97 to 186x166.
                // The sizes change with every frame and differ between the callers, so working
                // memory shared by mistake or left at an old size would show in the pictures.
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
        // The thread gets a copy of the lambda, but its captures are references to locals of this
        // loop body, so the join has to come before the body ends.
        std::thread other(caller, 1);
        caller(0);
        other.join();
        EXPECT_EQ(errors[0], "");
        EXPECT_EQ(errors[1], "");
    }
}

// ---- full precision ------------------------------------------------------------

namespace {

const int32_t texture_formats[] = {format_hf64, format_pa64, format_rgba8};

// One call on a full-precision object, checked against the model; "" when
// right.
std::string check_wide(const host& hst, const std::vector<double>& values, int w, int h,
                       int32_t format, const settings& s) {
    call c = wide_call(w, h, format, values);
    const std::vector<uint16_t> in = c.texels;
    // The model has to start from the values the texels really hold, not from the doubles passed
    // in: 0.35, for one, is exact in none of the three formats, and the model would otherwise be
    // blamed for the rounding of the input.
    std::vector<double> read(in.size());  // what the plug-in is given
    for (size_t i = 0; i < in.size(); ++i) read[i] = texel_value(in[i], format);
    const bool r = hst.run(c, s);
    std::string e = !r ? "returned false" : c.fault;
    // Besides one resource read and one write, the 8-bit services must stay untouched. Without
    // this a silent fall-back to 8 bits could pass wherever its error is within the tolerance.
    if (e.empty() && (c.gets + c.sets != 0 || c.resource_gets != 1 || c.resource_sets != 1))
        e = "services called " + std::to_string(c.gets) + "/" + std::to_string(c.sets) + " and " +
            std::to_string(c.resource_gets) + "/" + std::to_string(c.resource_sets) + " times";
    if (e.empty()) e = off_wide_model(c.texels, in, expected_wide(read, w, h, s), format, s, w);
    return e.empty() ? "" : describe(w, h, s) + " format " + std::to_string(format) + ": " + e;
}

// Premultiplied values of one colour over alpha.
std::vector<double> premultiplied(const std::vector<double>& colour_alpha) {
    // Expects groups of four with alpha last, and leaves alpha itself as it is: 0.8 at alpha 0.5
    // becomes 0.4.
    std::vector<double> v(colour_alpha);
    for (size_t i = 0; i < v.size(); i += 4)
        for (int c = 0; c < 3; ++c) v[i + c] *= v[i + 3];
    return v;
}

// FlatColoursComeBackBitForBit picks from this list with a modulus of 6, which has to follow its
// length.
const settings wide_modes[] = {{0, 0, 0}, {2, 0, 0}, {0, 1, 1}, {8, 1, 0}, {3, 0, 1}, {1, 1, 1}};

}  // namespace

// Ramps of 10-bit steps, grey and a colour of constant chroma: every level
// comes back as read at 16 bits and in half floats, so nothing is quantised
// to 8 bits on the way.
TEST(Wide, RampsComeBackAsRead) {
    const host hst(table());
    // The colour's offsets from grey are multiples of 2^−10, so with levels
    // of k/1024 every channel is exact in a half and chroma is the same in
    // every pixel.
    const double offsets[][3] = {{0, 0, 0}, {48.0 / 1024, 0, -40.0 / 1024}};
    for (int32_t format : {format_hf64, format_pa64})
        for (const auto& d : offsets)
            for (const settings& s : wide_modes) {
                const int w = 1024, h = 2;
                std::vector<double> v;
                for (int r = 0; r < h; ++r)
                    for (int k = 0; k < w; ++k) {
                        // In half floats the steps are k/1024. In the 16-bit format they are 64
                        // texel units, from 0 up to 1023 * 64 = 65472, so neighbouring levels
                        // differ by much less than one 8-bit step and would merge if anything were
                        // quantised to 8 bits.
                        const double level = format == format_hf64 ? k / 1024.0 : k * 64 / 65535.0;
                        // Keeps the coloured ramp inside 0 to 1 after its offsets: at the lowest
                        // level blue is 40/1024 - 40/1024 = 0, and at the highest red is 1 -
                        // 48/1024 + 48/1024 = 1. A clipped channel would change the chroma, which
                        // this test needs constant.
                        const double lvl = std::clamp(level, 40.0 / 1024, 1 - 48.0 / 1024);
                        // Grey has no offsets and so takes the whole ramp; the coloured one
                        // repeats its end levels where the clamp holds.
                        const double g = d[0] == 0 ? level : lvl;
                        v.insert(v.end(), {g + d[0], g + d[1], g + d[2], 1.0});
                    }
                call c = wide_call(w, h, format, v);
                const auto before = c.texels;
                ASSERT_TRUE(hst.run(c, s));
                ASSERT_EQ(c.fault, "");
                ASSERT_EQ(c.resource_sets, 1);
                for (size_t i = 0; i < before.size(); ++i)
                    ASSERT_EQ(c.texels[i], before[i])
                        << describe(w, h, s) << " format " << format << " sample " << i;
            }
}

// Flat colours with one alpha a picture, HDR values included: bit for bit on
// every texture format.
TEST(Wide, FlatColoursComeBackBitForBit) {
    const host hst(table());
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> hdr(-0.5, 4.0), unit(0.0, 1.0);
    for (int i = 0; i < 120; ++i) {
        const int32_t format = texture_formats[i % 3];
        // Only half floats can hold values below 0 or above 1, so the other two formats draw their
        // colours from 0 to 1.
        const bool wide_range = format == format_hf64;
        double px[4];
        for (int c = 0; c < 3; ++c) px[c] = wide_range ? hdr(rng) : unit(rng);
        px[3] = i % 4 == 0 ? 1.0 : unit(rng);
        std::vector<double> v;
        for (int p = 0; p < 11 * 6; ++p) v.insert(v.end(), px, px + 4);
        // The colours are drawn as straight values and multiplied by alpha here, since the
        // object's texels are premultiplied.
        call c = wide_call(11, 6, format, premultiplied(v));
        const auto before = c.texels;
        const settings& s = wide_modes[i % 6];
        ASSERT_TRUE(hst.run(c, s));
        ASSERT_EQ(c.fault, "");
        ASSERT_EQ(c.texels, before) << describe(11, 6, s) << " format " << format;
    }
}

// A red line on white, a soft-edged object and HDR noise against the model
// of the rule, every order and both samplings, each texture format.
TEST(Wide, PicturesFollowTheModel) {
    const host hst(table());
    std::mt19937 rng(16);
    std::uniform_real_distribution<double> hdr(-0.5, 4.0);
    const int w = 23, h = 14;
    std::vector<double> line, soft, noise;
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
            // The line covers columns 9 and 10, which belong to different pairs, 8-9 and 10-11.
            // Each pair thus holds one red and one white pixel, and the chroma spreads on both
            // sides of the line.
            const bool red = x == 9 || x == 10;
            line.insert(line.end(), {1.0, red ? 0.0 : 1.0, red ? 0.0 : 1.0, 1.0});
            // Alpha is 0 up to column 4, 0.5 at column 10 and 1 from column 16 on, so the picture
            // has fully transparent, partly covered and opaque pixels in each row. The colours on
            // the next line are already premultiplied by it.
            const double a = std::clamp((x - 4) / 12.0, 0.0, 1.0);
            soft.insert(soft.end(), {0.9 * a, 0.3 * a, 0.1 * a, a});
            noise.insert(noise.end(), {hdr(rng), hdr(rng), hdr(rng), 1.0});
        }
    for (int32_t format : texture_formats)
        for (int n = 0; n <= 8; ++n)
            for (int32_t sampling : {0, 1})
                for (int32_t matrix : {0, 1}) {
                    const settings s{double(n), sampling, matrix};
                    ASSERT_EQ(check_wide(hst, line, w, h, format, s), "") << "line";
                    ASSERT_EQ(check_wide(hst, soft, w, h, format, s), "") << "soft edge";
                    // The noise reaches from -0.5 to 4, which the other two formats cannot
                    // represent.
                    if (format == format_hf64) {
                        ASSERT_EQ(check_wide(hst, noise, w, h, format, s), "") << "HDR";
                    }
                }
}

// Only chroma changes: luma read and luma written differ by no more than the
// half floats' own rounding of the channels, on HDR values −0.5 … 4.
TEST(Wide, HdrLumaStays) {
    const host hst(table());
    std::mt19937 rng(40);
    std::uniform_real_distribution<double> hdr(-0.5, 4.0);
    const int w = 64, h = 32;
    std::vector<double> v;
    for (int i = 0; i < w * h; ++i) v.insert(v.end(), {hdr(rng), hdr(rng), hdr(rng), 1.0});
    for (const settings& s : wide_modes) {
        call c = wide_call(w, h, format_hf64, v);
        const auto before = c.texels;
        ASSERT_TRUE(hst.run(c, s));
        const matrix_k k = k_of(s.matrix);
        // The weights of red, green and blue. Green is what the other two leave, so they add up to
        // 1.
        const double kc[3] = {k.kr, 1 - k.kr - k.kb, k.kb};
        for (int i = 0; i < w * h; ++i) {
            double y0 = 0, y1 = 0, slack = 0;
            for (int ch = 0; ch < 3; ++ch) {
                const double a = half_value(before[4 * i + ch]), b = half_value(c.texels[4 * i + ch]);
                y0 += kc[ch] * a;
                y1 += kc[ch] * b;
                // Half the spacing of a half float at the written value, weighted like the channel
                // itself. With 11 significant bits that is at most |b| * 2^-11, for example 2^-9
                // at 4. Below 2^-14 the spacing no longer shrinks, hence the lower bound there.
                slack += kc[ch] * std::ldexp(std::max(std::fabs(b), std::ldexp(1.0, -14)), -11);
            }
            ASSERT_LE(std::fabs(y1 - y0), slack) << "pixel " << i << " " << describe(w, h, s);
        }
    }
}

// Pixels with a non-finite channel or an alpha outside 0 … 1 come back as
// read and are zero to their neighbours: the rest of the picture is what the
// same picture with transparent black in their place gives.
TEST(Wide, PixelsThatDoNotCountStayAsRead) {
    const host hst(table());
    const int w = 12, h = 8;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> v;
    for (int i = 0; i < w * h; ++i) v.insert(v.end(), {unit(rng), unit(rng), unit(rng), 1.0});
    const double nan = std::nan(""), inf = HUGE_VAL;
    // Pixel is row * 12 + column, so 13 is (1, 1) and 47 is (11, 3) at the right edge. The entries
    // cover NaN and both infinities in a colour channel, then alpha above 1, below 0 and NaN.
    const struct {
        int pixel;
        double px[4];
    } odd[] = {{13, {nan, 0.5, 0.5, 1}}, {30, {0.5, inf, 0.2, 1}}, {47, {0.1, 0.2, -inf, 1}},
               {50, {0.5, 0.5, 0.5, 1.5}}, {70, {0.5, 0.5, 0.5, -0.25}}, {85, {0.4, 0.4, 0.4, nan}}};
    std::vector<double> zeroed = v;
    for (const auto& o : odd)
        for (int c = 0; c < 4; ++c) {
            v[4 * o.pixel + c] = o.px[c];
            zeroed[4 * o.pixel + c] = 0.0;
        }
    for (const settings& s : wide_modes) {
        // Both pictures run with the same settings and differ only at the odd pixels, so the
        // second gives the expected neighbours without needing the model.
        call a = wide_call(w, h, format_hf64, v), b = wide_call(w, h, format_hf64, zeroed);
        const auto before = a.texels;
        ASSERT_TRUE(hst.run(a, s));
        ASSERT_TRUE(hst.run(b, s));
        for (int i = 0; i < w * h; ++i) {
            // At an odd pixel the output is compared with the input, elsewhere with the zeroed
            // picture's output. The comparison is on the 16-bit texels, because a NaN compared as
            // a number would not equal itself.
            const bool is_odd = std::any_of(std::begin(odd), std::end(odd),
                                            [&](const auto& o) { return o.pixel == i; });
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(a.texels[4 * i + c], is_odd ? before[4 * i + c] : b.texels[4 * i + c])
                    << "pixel " << i << " " << describe(w, h, s);
        }
    }
}

// Where the host lacks a service, refuses the read or reports another size,
// the call is 1.0.0's 8-bit road, byte for byte; a failing write returns
// false with the object as it was. The data format follows the texture's.
TEST(Wide, FallsBackOrFailsCleanly) {
    const host hst(table());
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int w = 19, h = 10;
    std::vector<double> v;
    for (int i = 0; i < w * h; ++i) v.insert(v.end(), {unit(rng), unit(rng), unit(rng), 1.0});
    const settings s{3, 0, 0};
    for (int32_t format : texture_formats) {
        // 1.0.0's road: the 8-bit image through the 8-bit-only host.
        call eight = wide_call(w, h, format, v);
        std::vector<uint8_t> image(4 * static_cast<size_t>(w) * h);
        // Brings each texel to the value it stands for and then to 8 bits, which gives the image
        // an 8-bit read of the same object would deliver.
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<uint8_t>(
                to_texel(texel_value(eight.texels[i], format), format_rgba8));
        call old;
        old.w = w;
        old.h = h;
        old.image = image;
        ASSERT_TRUE(hst.run(old, s));
        std::vector<uint16_t> want(old.image.size());
        // The 8-bit result goes back into the object's own format. The expected texels thus carry
        // the 8-bit rounding, and a call that stayed at full precision would not match them in
        // general.
        for (size_t i = 0; i < want.size(); ++i) want[i] = to_texel(old.image[i] / 255.0, format);

        for (host_mode mode : {host_mode::no_size_service, host_mode::no_get_service,
                               host_mode::no_set_service, host_mode::read_fails,
                               host_mode::size_differs}) {
            call c = wide_call(w, h, format, v, mode);
            ASSERT_TRUE(hst.run(c, s)) << int(mode);
            EXPECT_EQ(c.fault, "");
            // One 8-bit read and one 8-bit write, and no full-precision write. The number of
            // full-precision reads is left open, since in some of these modes the read is tried
            // before the plug-in turns to 8 bits.
            EXPECT_EQ(c.gets, 1) << int(mode);
            EXPECT_EQ(c.sets, 1) << int(mode);
            EXPECT_EQ(c.resource_sets, 0) << int(mode);
            EXPECT_EQ(c.texels, want) << "format " << format << " mode " << int(mode);
        }
        // A failed write is handled differently from a failed read: the call reports failure and
        // does not try the 8-bit services afterwards, which the last check of this block confirms.
        call failing = wide_call(w, h, format, v, host_mode::write_fails);
        const auto before = failing.texels;
        EXPECT_FALSE(hst.run(failing, s));
        EXPECT_EQ(failing.texels, before);
        EXPECT_EQ(failing.gets + failing.sets, 0);

        // Without a texture, or its service, the object moves as half floats.
        for (host_mode mode : {host_mode::normal, host_mode::no_texture, host_mode::no_texture_service}) {
            call c = wide_call(w, h, format, v, mode);
            ASSERT_TRUE(hst.run(c, s));
            // The 16-bit format is asked for only when a texture can be seen and is not itself
            // half float. An 8-bit object is therefore asked for as 16-bit in the normal mode, but
            // as half float when its texture is not available.
            EXPECT_EQ(c.format_asked, mode == host_mode::normal && format != format_hf64
                                          ? format_pa64
                                          : format_hf64)
                << "format " << format << " mode " << int(mode);
        }
    }
}

TEST(Threads, TwoFullPrecisionCallersAtOnce) {
    const settings s{4.0, 0, 1};
    const host hst(table());
    // As in the 8-bit test, the settings are written once before the threads start. That is also
    // why the callers repeat the steps of check_wide around proc: check_wide goes through run,
    // which takes settings with each call.
    hst.set_items(s);
    std::string errors[2];
    auto caller = [&](int who) {
        std::mt19937 rng(static_cast<unsigned>(300 + who));
        std::uniform_real_distribution<double> hdr(-0.5, 4.0);
        for (int f = 0; f < 16 && errors[who].empty(); ++f) {
            // Caller 1 grows from 40x30 to 115x45 and caller 0 goes from 131x57 to 86x87, so no
            // frame of one has the size of the other's frame with the same number.
            const int w = who ? 40 + f * 5 : 131 - f * 3, h = who ? 30 + f : 57 + f * 2;
            std::vector<double> v;
            for (int i = 0; i < w * h; ++i) v.insert(v.end(), {hdr(rng), hdr(rng), hdr(rng), 1.0});
            call c = wide_call(w, h, format_hf64, v);
            const auto in = c.texels;
            std::vector<double> read(in.size());
            for (size_t i = 0; i < in.size(); ++i) read[i] = half_value(in[i]);
            std::string e = !hst.proc(c) ? "returned false" : c.fault;
            if (e.empty())
                e = off_wide_model(c.texels, in, expected_wide(read, w, h, s), format_hf64, s, w);
            if (!e.empty()) errors[who] = "caller " + std::to_string(who) + ": " + e;
        }
    };
    std::thread other(caller, 1);
    caller(0);
    other.join();
    EXPECT_EQ(errors[0], "");
    EXPECT_EQ(errors[1], "");
}

// ---- views ---------------------------------------------------------------------

// The difference and split views on both roads against the model: the 8-bit
// road on random pictures, the full-precision one on a red line on white
// and HDR noise.
TEST(Views, FollowTheModel) {
    const host hst(table());
    std::mt19937 rng(18);
    std::uniform_real_distribution<double> hdr(-0.5, 4.0);
    const int w = 29, h = 12;
    std::vector<double> line, noise;
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
            const bool red = x == 11;
            line.insert(line.end(), {1.0, red ? 0.0 : 1.0, red ? 0.0 : 1.0, 1.0});
            // Every fifth column, starting with column 0, has alpha 0.5, so the views meet partly
            // transparent pixels next to opaque ones.
            noise.insert(noise.end(), {hdr(rng), hdr(rng), hdr(rng), x % 5 ? 1.0 : 0.5});
        }
    // The last three numbers are view, gain and split. The bottom row goes outside the items'
    // ranges, with splits of -7 and 250 and gains of 0 and 99, so the plug-in and the model have
    // to clamp alike.
    const settings cases[] = {
        {2, 0, 0, 1, 8, 50},   {0, 1, 1, 1, 1, 50},   {8, 0, 1, 1, 64, 50}, {3, 1, 0, 1, 2.5, 0},
        {2, 0, 0, 2, 8, 50},   {0, 1, 1, 2, 8, 33.3}, {5, 0, 0, 2, 8, 0},   {1, 1, 1, 2, 8, 100},
        {2, 0, 0, 2, 8, -7},   {2, 0, 0, 2, 8, 250},  {2, 0, 0, 1, 0, 50},  {2, 0, 0, 1, 99, 50},
    };
    for (const settings& s : cases) {
        const auto img = random_image(rng, w, h);
        ASSERT_EQ(check_call(hst, img, w, h, s), "") << "view " << s.view;
        for (int32_t format : texture_formats)
            ASSERT_EQ(check_wide(hst, line, w, h, format, s), "") << "line, view " << s.view;
        ASSERT_EQ(check_wide(hst, noise, w, h, format_hf64, s), "") << "HDR, view " << s.view;
    }
}

// A flat picture shows no change: uniform mid grey, opaque, whatever its
// alpha; an unknown view value means the result.
TEST(Views, DifferenceOfAFlatPictureIsMidGrey) {
    const host hst(table());
    const int w = 10, h = 6;
    call eight;
    eight.w = w;
    eight.h = h;
    for (int i = 0; i < w * h; ++i) eight.image.insert(eight.image.end(), {200, 30, 90, 128});
    // The highest gain, 64, would enlarge even a difference of one step, so grey at this setting
    // means there was no difference at all.
    ASSERT_TRUE(hst.run(eight, settings{2, 0, 0, 1, 64, 50}));
    for (int i = 0; i < w * h; ++i)
        ASSERT_EQ(first_difference({eight.image.begin() + 4 * i, eight.image.begin() + 4 * i + 4},
                                   {128, 128, 128, 255}, 1),
                  "")
            << "pixel " << i;
    std::vector<double> v;
    for (int i = 0; i < w * h; ++i) v.insert(v.end(), {0.4, 2.5, -0.2, 0.5});
    for (int32_t format : texture_formats) {
        call c = wide_call(w, h, format, v);
        ASSERT_TRUE(hst.run(c, settings{3, 1, 1, 1, 8, 50}));
        // The expected grey and white are converted by the same function as the input, so the
        // comparison is exact in each format.
        const uint16_t grey = to_texel(0.5, format), one = to_texel(1.0, format);
        for (int i = 0; i < w * h; ++i)
            ASSERT_EQ(std::vector<uint16_t>(c.texels.begin() + 4 * i, c.texels.begin() + 4 * i + 4),
                      (std::vector<uint16_t>{grey, grey, grey, one}))
                << "format " << format << " pixel " << i;
        call unknown = wide_call(w, h, format, v);
        const auto before = unknown.texels;
        ASSERT_TRUE(hst.run(unknown, settings{3, 1, 1, 7, 8, 50}));
        EXPECT_EQ(unknown.texels, before) << "an unknown view shows the result";
    }
}

// The split's line: at min(b, w − 1) with b = ⌊round(10·P)·w / 1000⌋, in runs
// of four rows from white; at 0 % the rest is the result, at 100 % the
// original.
TEST(Views, SplitLineAndEnds) {
    const host hst(table());
    std::mt19937 rng(33);
    // The line column traced by the rule above: width 7 at 33.3 gives 333 * 7 / 1000 = 2. Width 11
    // at 99.96 rounds to 1000 and gives 11, which is limited to the last column, 10. Width 1 puts
    // the line on its only column.
    const struct {
        int w;
        double split;
        int line;
    } cases[] = {{7, 33.3, 2}, {13, 33.3, 4}, {1, 33.3, 0}, {9, 0, 0},
                 {9, 100, 8},  {10, 55.55, 5}, {11, 99.96, 10}};
    for (const auto& k : cases) {
        const int h = 10;
        const auto img = random_image(rng, k.w, h);
        const settings s{2, 0, 0, 2, 8, k.split};
        call c;
        c.w = k.w;
        c.h = h;
        c.image = img;
        ASSERT_TRUE(hst.run(c, s));
        // The same picture in the result view supplies the pixels expected to the right of the
        // line, so this test checks only how the split is put together.
        call result;
        result.w = k.w;
        result.h = h;
        result.image = img;
        ASSERT_TRUE(hst.run(result, settings{2, 0, 0, 0, 8, 50}));
        for (int r = 0; r < h; ++r)
            for (int x = 0; x < k.w; ++x) {
                const size_t i = 4 * (static_cast<size_t>(r) * k.w + x);
                const std::vector<uint8_t> got(c.image.begin() + i, c.image.begin() + i + 4);
                // Rows 0 to 3 are white, 4 to 7 black, and 8 and 9 white again; ten rows are
                // enough to see the pattern change twice.
                const uint8_t shade = r / 4 % 2 == 0 ? 255 : 0;
                // Left of the line the original picture is expected, right of it the result.
                const auto& other = x < k.line || (k.split >= 100) ? img : result.image;
                const std::vector<uint8_t> want =
                    x == k.line ? std::vector<uint8_t>{shade, shade, shade, 255}
                                : std::vector<uint8_t>(other.begin() + i, other.begin() + i + 4);
                ASSERT_EQ(got, want) << "width " << k.w << " split " << k.split << " (" << x
                                     << ", " << r << ")";
            }
    }
}

// ---- siting --------------------------------------------------------------------

// Every siting, order and sampling on both roads against the model; a
// single coloured column at an even and an odd position, to show the
// co-sited filter is not the centred one mirrored.
TEST(Siting, BothRoadsFollowTheModel) {
    const host hst(table());
    std::mt19937 rng(20);
    const int w = 21, h = 10;
    std::vector<double> column;
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
            // Column 8 is the first of its pair and column 13 the second of its own, so a filter
            // shifted the wrong way cannot pass at both.
            const bool c = x == 8 || x == 13;
            column.insert(column.end(), {c ? 0.9 : 0.2, c ? 0.1 : 0.5, c ? 0.3 : 0.5, 1.0});
        }
    // 9 is not a value of the siting item, so it tests how the plug-in and the model treat an
    // unlisted choice.
    for (int32_t siting : {0, 1, 2, 9})
        for (int n = 0; n <= 8; ++n)
            for (int32_t sampling : {0, 1}) {
                settings s{double(n), sampling, n % 2};
                s.siting = siting;
                const auto img = random_image(rng, w, h);
                ASSERT_EQ(check_call(hst, img, w, h, s), "") << "siting " << siting;
                ASSERT_EQ(check_wide(hst, column, w, h, format_hf64, s), "") << "siting " << siting;
                // Even orders now show the difference and odd ones the split. The checks above ran
                // with the result view, so each combination is tested both plain and in a view.
                s.view = 1 + n % 2;
                ASSERT_EQ(check_wide(hst, column, w, h, format_pa64, s), "") << "siting " << siting;
            }
}

// ---- reconstruction ------------------------------------------------------------

// Every reconstruction, siting, order and sampling on both roads against the
// model, an odd size both ways (a last column and row in no group); a value
// the item does not list means replicate, as a project saved before the
// item existed shows.
TEST(Reconstruction, BothRoadsFollowTheModel) {
    const host hst(table());
    std::mt19937 rng(23);
    // Column 20 and row 10 have no partner, so they lie outside the pairs and blocks and exercise
    // the rule for the edge.
    const int w = 21, h = 11;
    std::vector<double> column;
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
            const bool c = x == 8 || x == 13;
            column.insert(column.end(), {c ? 0.9 : 0.2, c ? 0.1 : 0.5, c ? 0.3 : 0.5, 1.0});
        }
    for (int32_t reconstruct : {0, 1, 2, 7})
        for (int32_t siting : {0, 1, 2})
            for (int n = 0; n <= 8; ++n)
                for (int32_t sampling : {0, 1}) {
                    // Adding the siting to the order makes both matrices occur with each order and
                    // with each siting, without another loop.
                    settings s{double(n), sampling, (n + siting) % 2};
                    s.siting = siting;
                    s.reconstruct = reconstruct;
                    // describe does not mention reconstruction or siting, so they are attached
                    // here to whatever fails in this round.
                    SCOPED_TRACE("reconstruct " + std::to_string(reconstruct) + " siting " +
                                 std::to_string(siting));
                    const auto img = random_image(rng, w, h);
                    ASSERT_EQ(check_call(hst, img, w, h, s), "");
                    ASSERT_EQ(check_wide(hst, column, w, h, format_hf64, s), "");
                    s.view = 1 + n % 2;
                    ASSERT_EQ(check_wide(hst, column, w, h, format_pa64, s), "");
                    // Looks like the first check of this round, but s.view has changed since, so
                    // this one covers the 8-bit road's difference and split views.
                    ASSERT_EQ(check_call(hst, img, w, h, s), "");
                }
}

// Objects with few or no groups: one pixel, one row, one column, a single
// pair or block, odd sizes; every object with no group comes back as read.
TEST(Reconstruction, SmallObjectsFollowTheModel) {
    const host hst(table());
    std::mt19937 rng(29);
    const int sizes[][2] = {{1, 1}, {1, 6}, {6, 1}, {2, 1}, {1, 2}, {2, 2}, {3, 3}, {5, 2}, {2, 7}, {9, 4}};
    for (const auto& wh : sizes)
        for (int32_t reconstruct : {1, 2})
            for (int32_t siting : {0, 1, 2})
                for (int32_t sampling : {0, 1})
                    for (int n : {0, 3}) {
                        settings s{double(n), sampling, 0};
                        s.siting = siting;
                        s.reconstruct = reconstruct;
                        const auto img = random_image(rng, wh[0], wh[1]);
                        ASSERT_EQ(check_call(hst, img, wh[0], wh[1], s), "")
                            << "reconstruct " << reconstruct << " siting " << siting;
                        std::vector<double> v;
                        // The full-precision road gets the same random bytes, alpha included, as
                        // fractions of 255, so both roads are tried on the same picture.
                        for (uint8_t b : img) v.push_back(b / 255.0);
                        ASSERT_EQ(check_wide(hst, v, wh[0], wh[1], format_hf64, s), "")
                            << "reconstruct " << reconstruct << " siting " << siting;
                    }
}
