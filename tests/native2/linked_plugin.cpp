// The shared plug-in tests on the front-end linked in: InitializePlugin
// before the first test, UninitializePlugin after the last.
#include <gtest/gtest.h>

#include "plugin2/plugin2.h"
#include "tests/windows64/plugin_under_test.h"

namespace standin2 {
plugin_entries plugin = {
    [] { return static_cast<const void*>(GetFilterPluginTable()); },
    InitializePlugin,
    UninitializePlugin,
};
}  // namespace standin2

namespace {
struct plugin_lifetime : testing::Environment {
    void SetUp() override {
        standin2::note_values_at_load();
        ASSERT_TRUE(standin2::plugin.initialize(0x00210500));
    }
    void TearDown() override { standin2::plugin.uninitialize(); }
};
testing::Environment* const lifetime = testing::AddGlobalTestEnvironment(new plugin_lifetime);
}  // namespace
