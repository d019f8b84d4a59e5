#include "shell/shell_context.hpp"

#include <gtest/gtest.h>

#include "core/json_value.hpp"

namespace tamsel::shell {
namespace {

TEST(ShellContextTest, AssemblesConfigurationTableIconAndPermissions) {
    const AssetTable table{};
    const auto context = generated_context(table);
    ASSERT_TRUE(context.has_value());
    EXPECT_EQ(context->assets, &table);
    ASSERT_EQ(context->config.windows.size(), 1u);
    EXPECT_EQ(context->config.windows[0].label, "main");
    EXPECT_TRUE(context->authority
                    .check_command("main", app_origin, "get_environment_snapshot",
                                   core::JsonValue(core::JsonObject{}))
                    .has_value());
}

TEST(ShellContextTest, IconIsThirtyTwoSquareRgbaWithAnOpaqueMiddleAndClearCorners) {
    const WindowIcon& icon = default_window_icon();
    ASSERT_EQ(icon.width, 32u);
    ASSERT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    const auto alpha = [&](std::size_t x, std::size_t y) { return icon.rgba[(y * 32 + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(31, 31), 0);
    EXPECT_EQ(alpha(16, 16), 0xff);
    EXPECT_EQ(alpha(16, 0), 0xff);  // the tile's straight edge reaches the border
}

}  // namespace
}  // namespace tamsel::shell
