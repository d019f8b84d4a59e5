// The command-line rules this build launches the game by.
#include "game_launch/command_line.hpp"

#include <gtest/gtest.h>

namespace tamsel::game_launch {
namespace {

TEST(CommandLine, ThisBuildUsesTheWindowsRules) {
    const auto& profile = host_launch_profile();
    EXPECT_EQ(profile.path_list_separator, ';');
    EXPECT_EQ(profile.path_list_form, PathListForm::QuoteEntriesWithSeparator);
    EXPECT_EQ(profile.argument_passing, ArgumentPassing::MsvcrtCommandLine);
}

}  // namespace
}  // namespace tamsel::game_launch
