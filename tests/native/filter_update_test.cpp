// The two mode check boxes stay mutually exclusive after every click.
#include <gtest/gtest.h>

#include "tests/support/host_harness.h"

namespace {

struct update_case {
    int status, check0, check1;
    bool writes;
    int out0, out1;
};

// Values as the host stored them before the call; 7 stands for "some other
// non-zero value", which counts as on.
const update_case cases[] = {
    {0x20000, 1, 0, false, 1, 0}, {0x20000, 1, 1, true, 1, 0},  {0x20000, 0, 1, false, 0, 1},
    {0x20000, 0, 0, true, 0, 1},  {0x20001, 0, 1, false, 0, 1}, {0x20001, 1, 1, true, 0, 1},
    {0x20001, 1, 0, false, 1, 0}, {0x20001, 0, 0, true, 1, 0},  {0x20000, 7, 0, false, 7, 0},
    {0x20000, 7, 7, true, 1, 0},  {0x20001, 7, 7, true, 0, 1},  {0x20001, 0, -3, false, 0, -3},
    {0, 1, 1, false, 1, 1},       {0x10000, 0, 0, false, 0, 0}, {0x20002, 1, 1, false, 1, 1},
    {0x1FFFF, 0, 0, false, 0, 0}, {-1, 5, 5, false, 5, 5},
};

}  // namespace

TEST(FilterUpdate, KeepsExactlyOneModeOn) {
    for (const auto& c : cases) {
        harness::host host;
        host.set(2, c.check0, c.check1);
        harness::window_updates = 0;
        EXPECT_EQ(filter_update(&host.filter, c.status), TRUE);
        SCOPED_TRACE(testing::Message() << "status " << std::hex << c.status << std::dec << " with "
                                        << c.check0 << ", " << c.check1);
        EXPECT_EQ(host.check[0], c.out0);
        EXPECT_EQ(host.check[1], c.out1);
        EXPECT_EQ(harness::window_updates.load(), c.writes ? 1 : 0);
        EXPECT_EQ(host.track[0], 2);
    }
}
