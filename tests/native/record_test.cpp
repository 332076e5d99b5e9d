// The record as the plug-in hands it out, and a freshly loaded filter's
// default behaviour. (The byte-level layout is checked against the built DLL
// in the Windows tests.)
#include <cstring>

#include <gtest/gtest.h>

#include "tests/support/host_harness.h"

// Reads the static filter record through GetFilterTable, checks its address and its declared
// fields, and then runs a host with untouched settings to show that the declared defaults take
// effect.
TEST(Record, GetFilterTableHandsOutOneStaticRecord) {
    EXPECT_EQ(GetFilterTable(), GetFilterTable());
    EXPECT_EQ(GetFilterTable(), &filter_definition);
}

TEST(Record, DeclaresNameTrackBarAndCheckBoxes) {
    const FILTER& f = *GetFilterTable();
    EXPECT_EQ(f.flag, 0x00041000);
    EXPECT_STREQ(f.name, "Velmora");
    ASSERT_EQ(f.track_n, 1);
    EXPECT_STREQ(f.track_name[0], "N");
    EXPECT_EQ(f.track_default[0], 2);
    EXPECT_EQ(f.track_s[0], 0);
    EXPECT_EQ(f.track_e[0], 8);
    ASSERT_EQ(f.check_n, 2);
    // Counts bytes: 11 up to YUY2, four escaped ones and the closing parenthesis. Each escape must
    // remain a single byte.
    EXPECT_EQ(std::strlen(f.check_name[0]), 16u);
    EXPECT_STREQ(f.check_name[0], "YUV422(YUY2\x91\x8A\x93\x96)");
    EXPECT_STREQ(f.check_name[1], "YUV420(YV12\x91\x8A\x93\x96)");
    EXPECT_EQ(f.check_default[0], 0);
    EXPECT_EQ(f.check_default[1], 1);
    EXPECT_EQ(f.func_proc, &filter_proc);
    EXPECT_EQ(f.func_update, &filter_update);
    EXPECT_NE(std::strstr(f.information, "Velmora"), nullptr);
    EXPECT_EQ(f.track, nullptr);
    EXPECT_EQ(f.check, nullptr);
    EXPECT_EQ(f.exfunc, nullptr);
}

TEST(Record, FreshFilterRunsLanczos2In420) {
    harness::thread_count = 3;
    harness::host host;
    frames::test_frame f(37, 23);
    std::mt19937 rng(7);
    f.fill_random(rng, -2048, 2047);
    const auto want = f.expected(2, 0, 1);
    // There is no host.set before this run, so order 2 and checks 0 and 1 can only come from the
    // defaults, the same values the expected frame was computed with.
    host.run(f);
    EXPECT_EQ(frames::first_difference(f.edit, want, f.stride), "");
    EXPECT_FALSE(host.exchanged);
}
