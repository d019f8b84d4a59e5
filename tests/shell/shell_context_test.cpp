/*
 * Checks the context the shell starts from: one call joins the configuration, the asset table, the
 * permission authority and the page source. The chosen page source must also decide whether the
 * authority treats the development origin as local, so the tests read both from the same context.
 * With no source given, an environment variable decides. The default window icon is tested by its
 * size and a few alpha values.
 */
#include "shell/shell_context.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/json_value.hpp"

namespace tamsel::shell {
namespace {

TEST(ShellContextTest, AssemblesConfigurationTableIconAndPermissions) {
    const AssetTable table{};
    const auto context = generated_context(table);
    ASSERT_TRUE(context.has_value());
    // The context holds the address of the caller's table and not a copy, so the table must
    // outlive it.
    EXPECT_EQ(context->assets, &table);
    ASSERT_EQ(context->config.windows.size(), 1u);
    EXPECT_EQ(context->config.windows[0].label, "main");
    EXPECT_TRUE(context->authority
                    .check_command("main", app_origin, "get_environment_snapshot",
                                   core::JsonValue(core::JsonObject{}))
                    .has_value());
}

#if TAMSEL_DEVELOPMENT_SERVER
TEST(ShellContextTest, TheDevelopmentServerIsThePageOnlyWhenAskedFor) {
    const AssetTable table{};
    const auto embedded = generated_context(table, PageSource::Embedded);
    const auto development = generated_context(table, PageSource::DevelopmentServer);
    ASSERT_TRUE(embedded.has_value() && development.has_value());
    EXPECT_EQ(embedded->page_source, PageSource::Embedded);
    EXPECT_EQ(development->page_source, PageSource::DevelopmentServer);
    EXPECT_FALSE(embedded->authority.is_local_origin(development_origin));
    EXPECT_TRUE(development->authority.is_local_origin(development_origin));

    // Only exactly "1" asks for it.
    const std::string variable(development_server_variable);
    struct Case {
        const char* value;  // null: unset
        PageSource source;
    };
    for (const Case& c :
         {Case{nullptr, PageSource::Embedded}, Case{"1", PageSource::DevelopmentServer},
          Case{"0", PageSource::Embedded}, Case{"", PageSource::Embedded},
          Case{"yes", PageSource::Embedded}, Case{"1 ", PageSource::Embedded}}) {
        if (c.value == nullptr) {
            unsetenv(variable.c_str());
        } else {
            setenv(variable.c_str(), c.value, 1);
        }
        EXPECT_EQ(requested_page_source(), c.source) << (c.value ? c.value : "unset");
        // Without a second argument the source comes from the environment just set. Page source
        // and authority are checked together, because a mismatch would refuse the development page
        // or admit it unasked.
        const auto context = generated_context(table);
        ASSERT_TRUE(context.has_value());
        EXPECT_EQ(context->page_source, c.source);
        EXPECT_EQ(context->authority.is_local_origin(development_origin),
                  c.source == PageSource::DevelopmentServer);
    }
    // The environment belongs to the whole process, so the last value would otherwise stay visible
    // to tests that run later.
    unsetenv(variable.c_str());
}
#endif

TEST(ShellContextTest, IconIsThirtyTwoSquareRgbaWithAnOpaqueMiddleAndClearCorners) {
    const WindowIcon& icon = default_window_icon();
    ASSERT_EQ(icon.width, 32u);
    ASSERT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // Pixels are stored row by row, four bytes each with alpha last. Pixel (31, 31) gives (31 * 32
    // + 31) * 4 + 3 = 4095, the final byte of the 4096 checked above.
    const auto alpha = [&](std::size_t x, std::size_t y) {
        return icon.rgba[(y * 32 + x) * 4 + 3];
    };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(31, 31), 0);
    EXPECT_EQ(alpha(16, 16), 0xff);
    EXPECT_EQ(alpha(16, 0), 0xff);  // the tile's straight edge reaches the border
}

}  // namespace
}  // namespace tamsel::shell
