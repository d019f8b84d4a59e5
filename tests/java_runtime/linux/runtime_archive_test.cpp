// The stand-in network's runtime archive as a release carries it: one top folder holding the
// stand-in's two pinned files, the release file and "legal". Once extracted it passes every check
// the installation makes, with the build's own pins.
#include <gtest/gtest.h>

#include <filesystem>

#include "game_folder/managed_layout.hpp"
#include "java_runtime/archive_extraction.hpp"
#include "java_runtime/runtime_store.hpp"
#include "java_runtime/runtime_verification.hpp"
#include "runtime_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace tamsel::java_runtime {
namespace {

namespace fs = std::filesystem;
using tamsel::testing::read_file;
using tamsel::testing::zip_file_entry;
using tamsel::testing::zip_folder_entry;

TEST(RuntimeArchive, TheStandInReleaseLayoutPassesEveryCheck) {
    tamsel::testing::TempDir dir;
    const auto game = game_folder::prepare_game_folder(dir / "game");
    ASSERT_TRUE(game);
    const auto paths = java_runtime_paths(game->folder, game->layout.root);
    ASSERT_TRUE(paths);
    auto jvm =
        zip_file_entry("jdk-21.0.11+10-jre/lib/server/libjvm.so", read_file(testing::stand_in_jvm));
    jvm.method = 8;
    tamsel::testing::write_zip(
        dir / "runtime.zip",
        {zip_folder_entry("jdk-21.0.11+10-jre"),
         zip_file_entry("jdk-21.0.11+10-jre/bin/java", read_file(testing::stand_in_java), 0100755),
         jvm, zip_file_entry("jdk-21.0.11+10-jre/release", std::string(testing::expected_release)),
         zip_folder_entry("jdk-21.0.11+10-jre/legal"),
         zip_file_entry("jdk-21.0.11+10-jre/legal/LICENSE", "stand-in\n")});

    const auto staging = paths->staging / "runtime";
    fs::create_directory(staging);
    const auto& expected = built_in_expected_java_runtime();
    ASSERT_TRUE(extract_runtime_archive(game->folder, dir / "runtime.zip", paths->base, staging));
    // Reached as the installation reaches it: from the game directory's held root.
    const RuntimePlace staged{&game->folder, std::string(staging_relative) + "/runtime", staging};
    ASSERT_TRUE(check_runtime_layout(staged, *expected.profile));
    const auto release = parse_release_file(staged, *expected.profile);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->javaVersion, expected.version);
    EXPECT_EQ(release->implementorVersion, expected.fullVersion);
    const auto proven = verify_publisher_trust(staged, expected);
    ASSERT_TRUE(proven) << proven.error().to_string();
    const auto checked = run_self_check(staged, *proven, expected,
                                        SelfCheckLimits{.deadline = std::chrono::seconds(120)});
    EXPECT_TRUE(checked) << checked.error().to_string();
}

}  // namespace
}  // namespace tamsel::java_runtime
