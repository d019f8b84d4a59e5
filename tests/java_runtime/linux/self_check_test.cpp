#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "java_runtime/runtime_place.hpp"
#include "java_runtime/runtime_verification.hpp"
#include "runtime_fixture.hpp"
#include "support/bounded_wait.hpp"
#include "support/scoped_variable.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::java_runtime {
namespace {

namespace fs = std::filesystem;
using game_folder::FolderError;
using Kind = JavaRuntimeError::Kind;
using namespace std::chrono_literals;
using tamsel::testing::TempDir;

// A deadline no real start comes near: only a runtime that never answers reaches it.
constexpr SelfCheckLimits generous{.deadline = 120s};
// For runtimes that never answer: the outcome cannot depend on how fast the machine is.
constexpr SelfCheckLimits short_deadline{.deadline = 300ms};

std::expected<void, JavaRuntimeError> self_check(std::string_view mode,
                                                 const SelfCheckLimits& limits = generous) {
    TempDir dir;
    testing::make_runtime(dir / "runtime", mode);
    std::expected<void, JavaRuntimeError> result;
    tamsel::testing::run_bounded(
        [&] {
            result = run_self_check(testing::place_of(dir / "runtime"),
                                    testing::pinned_to(dir / "runtime"), limits);
        },
        "the self-check");
    return result;
}

TEST(SelfCheck, ModesOfTheStandInRuntime) {
    const std::map<std::string, std::optional<Kind>> rows{
        {"", std::nullopt},
        {"stdout", std::nullopt},
        // The grandchild keeps both streams open for ever; ending the group closes them.
        {"grandchild", std::nullopt},
        {"exit-1", Kind::SelfCheckFailed},
        {"wrong-version", Kind::SelfCheckFailed},
        {"flood", Kind::SelfCheckFailed},
        {"flood-both", Kind::SelfCheckFailed},
        {"invalid-utf8", Kind::SelfCheckFailed},
    };
    for (const auto& [mode, refused] : rows) {
        SCOPED_TRACE(mode);
        const auto result = self_check(mode);
        if (refused) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind(), *refused);
        } else {
            EXPECT_TRUE(result) << result.error().to_string();
        }
    }
}

TEST(SelfCheck, ARuntimeThatNeverAnswersIsEndedAtTheDeadline) {
    for (const char* mode : {"hang", "hang-grandchild"}) {
        SCOPED_TRACE(mode);
        const auto result = self_check(mode, short_deadline);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), Kind::SelfCheckTimeout);
    }
}

TEST(SelfCheck, TheProgramMustBeARealRunnableFile) {
    TempDir dir;
    const auto folder = dir / "runtime";
    testing::make_runtime(folder);
    const auto expected = testing::pinned_to(folder);

    fs::permissions(folder / "bin/java", fs::perms(0644));
    EXPECT_EQ(run_self_check(testing::place_of(folder), expected, generous).error().kind(),
              Kind::SelfCheckFailed);

    fs::rename(folder / "bin/java", dir / "java");
    const auto missing = run_self_check(testing::place_of(folder), expected, generous);
    EXPECT_EQ(missing.error().kind(), Kind::Folder);
    EXPECT_EQ(missing.error().folder_error()->kind, FolderError::Kind::Io);

    fs::permissions(dir / "java", fs::perms(0755));
    fs::create_symlink(dir / "java", folder / "bin/java");
    const auto linked = run_self_check(testing::place_of(folder), expected, generous);
    EXPECT_EQ(linked.error().kind(), Kind::Folder);
    EXPECT_EQ(linked.error().folder_error()->kind, FolderError::Kind::UnsafePath);
}

TEST(SelfCheckOutput, CountsBothStreamsTowardsOneCap) {
    const auto expected =
        testing::pinned_to(fs::path(TAMSEL_STAND_IN_JAVA).parent_path().parent_path());
    const std::string banner =
        "openjdk version \"21.0.11\" 2026-04-21 LTS\nOpenJDK Runtime Environment "
        "Temurin-21.0.11+10\n";
    EXPECT_TRUE(self_check_output_proves("", false, banner, false, expected, 65'536));
    EXPECT_TRUE(self_check_output_proves(banner, false, "", false, expected, 65'536));
    const std::string filler(65'536 - banner.size(), 'x');
    EXPECT_TRUE(self_check_output_proves(filler, false, banner, false, expected, 65'536));
    EXPECT_FALSE(self_check_output_proves(filler + "x", false, banner, false, expected, 65'536));
    EXPECT_FALSE(self_check_output_proves("", false, banner, true, expected, 65'536));
    EXPECT_FALSE(self_check_output_proves("openjdk version 21.0.11 Temurin-21.0.11+10", false, "",
                                          false, expected, 65'536));
    EXPECT_FALSE(self_check_output_proves("openjdk version \"21.0.11\"", false, "", false, expected,
                                          65'536));
}

// A banner is proof only of the very version and build expected: a near one is not.
TEST(SelfCheckOutput, NamesTheExactVersionAndBuild) {
    ExpectedJavaRuntime expected;
    expected.version = "21.0.11";
    expected.fullVersion = "Temurin-21.0.11+10";
    const auto banner = [](std::string_view version, std::string_view build) {
        return "openjdk version " + std::string(version) +
               " 2026-04-21 LTS\nOpenJDK Runtime Environment " + std::string(build) + "\n";
    };
    const struct {
        const char* what;
        std::string banner;
        bool proves;
    } rows[] = {
        {"the expected ones", banner("\"21.0.11\"", "Temurin-21.0.11+10"), true},
        {"an older update", banner("\"21.0.10\"", "Temurin-21.0.11+10"), false},
        {"a longer version", banner("\"21.0.11.1\"", "Temurin-21.0.11+10"), false},
        {"the version with its build", banner("\"21.0.11+11\"", "Temurin-21.0.11+10"), false},
        {"an unquoted version", banner("21.0.11", "Temurin-21.0.11+10"), false},
        {"another build", banner("\"21.0.11\"", "Temurin-21.0.11+11"), false},
        {"a shorter build", banner("\"21.0.11\"", "Temurin-21.0.11+1"), false},
        {"no build", banner("\"21.0.11\"", "21.0.11+10"), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(self_check_output_proves("", false, row.banner, false, expected, 65'536),
                  row.proves);
    }
}

using tamsel::testing::ScopedVariable;

// The Java option variables would change how the runtime starts and what it prints: none of them
// reaches the self-check's program, while the rest of the launcher's environment does.
TEST(SelfCheck, TheRuntimeSeesTheEnvironmentWithoutTheJavaOptionVariables) {
    const ScopedVariable vm_options("_JAVA_OPTIONS", "-Dinjected=1");
    const ScopedVariable tool_options("JAVA_TOOL_OPTIONS", "-Dinjected=2");
    const ScopedVariable launcher_options("JDK_JAVA_OPTIONS", "-Dinjected=3");
    const ScopedVariable kept("TAMSEL_SELF_CHECK_KEPT", "kept");
    TempDir dir;
    testing::make_runtime(dir / "runtime", "report-environment");
    std::expected<void, JavaRuntimeError> result;
    tamsel::testing::run_bounded(
        [&] {
            result = run_self_check(testing::place_of(dir / "runtime"),
                                    testing::pinned_to(dir / "runtime"), generous);
        },
        "the self-check");
    ASSERT_TRUE(result) << result.error().to_string();
    // The program has exited: its marker is there, or it never wrote its report.
    ASSERT_TRUE(fs::exists(dir / "runtime/bin/stand-in-environment.done"));

    std::vector<std::string> environment;
    for (auto& [tag, bytes] : testing::record_items(
             tamsel::testing::read_file(dir / "runtime/bin/stand-in-environment"))) {
        if (tag == "env") environment.push_back(std::move(bytes));
    }
    const auto has = [&](std::string_view name) {
        return std::any_of(environment.begin(), environment.end(), [&](const std::string& entry) {
            return entry.starts_with(std::string(name) + "=");
        });
    };
    for (const char* name : {"_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS"}) {
        EXPECT_FALSE(has(name)) << name;
    }
    EXPECT_NE(std::find(environment.begin(), environment.end(), "TAMSEL_SELF_CHECK_KEPT=kept"),
              environment.end());
}

// The installed Debian runtime, checked against what its own release file says, with option
// variables set that would make it fail were they handed on.
TEST(SelfCheck, ProvesTheMachinesOpenJdk17WithItsOwnValues) {
    const fs::path folder = "/usr/lib/jvm/java-17-openjdk-amd64";
    if (!fs::is_regular_file(folder / "bin/java") || fs::is_symlink(folder / "bin/java")) {
        GTEST_SKIP() << "Debian's openjdk-17-jre-headless is not installed: " << folder
                     << "/bin/java is not a program file";
    }
    ExpectedJavaRuntime expected;
    const auto release = tamsel::testing::read_file(folder / "release");
    const auto value = [&](std::string_view key) {
        const auto at = release.find(std::string(key) + "=\"");
        if (at == std::string::npos) return std::string{};
        const auto start = at + key.size() + 2;
        return release.substr(start, release.find('"', start) - start);
    };
    expected.version = value("JAVA_VERSION");
    expected.fullVersion = value("JAVA_RUNTIME_VERSION");
    ASSERT_FALSE(expected.version.empty());
    ASSERT_FALSE(expected.fullVersion.empty());

    const ScopedVariable launcher_options("JDK_JAVA_OPTIONS", "--no-such-option");
    const ScopedVariable vm_options("_JAVA_OPTIONS", "-Xno-such-option");
    const ScopedVariable tool_options("JAVA_TOOL_OPTIONS", "-Xno-such-option");
    const auto proven = run_self_check(testing::place_of(folder), expected, generous);
    EXPECT_TRUE(proven) << proven.error().to_string();

    expected.fullVersion = "Temurin-21.0.11+10";
    EXPECT_EQ(run_self_check(testing::place_of(folder), expected, generous).error().kind(),
              Kind::SelfCheckFailed);
}

}  // namespace
}  // namespace tamsel::java_runtime
