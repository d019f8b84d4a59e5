#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "java_runtime/runtime_place.hpp"
#include "java_runtime/runtime_verification.hpp"
#include "platform/os_error.hpp"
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

// The self-check of the runtime folder as an installation makes it: its main files proven and held
// first.
std::expected<void, JavaRuntimeError> proven_self_check(
    const fs::path& folder, const ExpectedJavaRuntime& expected,
    const SelfCheckLimits& limits = generous, const SelfCheckRun& run = platform::run_captured) {
    const auto place = testing::place_of(folder);
    auto proven = verify_publisher_trust(place, expected);
    if (!proven) return std::unexpected(std::move(proven.error()));
    std::expected<void, JavaRuntimeError> result;
    tamsel::testing::run_bounded(
        [&] { result = run_self_check(place, *proven, expected, limits, run); }, "the self-check");
    return result;
}

std::expected<void, JavaRuntimeError> self_check(std::string_view mode,
                                                 const SelfCheckLimits& limits = generous) {
    TempDir dir;
    testing::make_runtime(dir / "runtime", mode);
    return proven_self_check(dir / "runtime", testing::pinned_to(dir / "runtime"), limits);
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

// A program the system refuses to run says the runtime cannot answer: the self-check failed. One
// the publisher check did not prove and hold is never started at all.
TEST(SelfCheck, TheProgramMustBeAProvenRunnableFile) {
    TempDir dir;
    const auto folder = dir / "runtime";
    testing::make_runtime(folder);
    const auto expected = testing::pinned_to(folder);

    fs::permissions(folder / "bin/java", fs::perms(0644));
    const auto refused = proven_self_check(folder, expected);
    EXPECT_EQ(refused.error().kind(), Kind::SelfCheckFailed);
    EXPECT_FALSE(refused.error().self_check_never_ran());

    fs::permissions(folder / "bin/java", fs::perms(0755));
    const auto unproven =
        run_self_check(testing::place_of(folder), ProvenMainFiles{}, expected, generous);
    EXPECT_EQ(unproven.error().kind(), Kind::SelfCheckFailed);
}

// A self-check whose program could not be started for want of a process, a pipe or memory, or
// whose end could not be asked after, was never asked anything: it proves nothing either way.
TEST(SelfCheck, OneThatCouldNotStartOrBeWatchedNeverRan) {
    TempDir dir;
    const auto folder = dir / "runtime";
    testing::make_runtime(folder);
    const auto expected = testing::pinned_to(folder);
    using platform::CaptureError;
    const struct {
        const char* what;
        CaptureError failure;
    } rows[] = {
        {"no process to be had", {CaptureError::Kind::Start, platform::os_error(EAGAIN)}},
        {"no memory", {CaptureError::Kind::Start, platform::os_error(ENOMEM)}},
        {"no descriptor for a pipe", {CaptureError::Kind::Start, platform::os_error(EMFILE)}},
        {"its end could not be asked after",
         {CaptureError::Kind::Wait, platform::os_error(ECHILD)}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto result =
            proven_self_check(folder, expected, generous,
                              [&](platform::ChildCommand, const platform::CaptureLimits&)
                                  -> std::expected<platform::CapturedRun, CaptureError> {
                                  return std::unexpected(row.failure);
                              });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), Kind::SelfCheckFailed);
        EXPECT_EQ(result.error().to_string(), "Java runtime self-check failed");
        EXPECT_TRUE(result.error().self_check_never_ran());
    }
}

// The runtime folder swapped for another between the proof and the start (moved away, and a link
// to a folder whose program would answer just as well put in its place): the proven program
// runs, in the folder it was proven in, and the other never does.
TEST(SelfCheck, StartsTheProvenProgramWhateverItsFolderHasBecome) {
    TempDir dir;
    const auto folder = dir / "runtime";
    testing::make_runtime(folder, "report-environment");
    const auto expected = testing::pinned_to(folder);
    testing::make_runtime(dir / "other", "report-environment");
    int starts = 0;
    const auto result = proven_self_check(
        folder, expected, generous,
        [&](platform::ChildCommand command, const platform::CaptureLimits& limits) {
            ++starts;
            fs::rename(folder, dir / "runtime.proven");
            fs::create_directory_symlink(dir / "other", folder);
            return platform::run_captured(std::move(command), limits);
        });
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(fs::exists(dir / "runtime.proven/bin/stand-in-environment.done"));
    EXPECT_FALSE(fs::exists(dir / "other/bin/stand-in-environment.done"));
}

// The folder it starts in is walked to from the root like every other: one that has become a link
// by then stops it before anything starts.
TEST(SelfCheck, StartsOnlyInTheRuntimeFolderReachedWithoutALink) {
    TempDir dir;
    const auto folder = dir / "runtime";
    testing::make_runtime(folder, "report-environment");
    const auto expected = testing::pinned_to(folder);
    const auto place = testing::place_of(folder);
    auto proven = verify_publisher_trust(place, expected);
    ASSERT_TRUE(proven) << proven.error().to_string();
    fs::rename(folder, dir / "runtime.proven");
    fs::create_directory_symlink(dir / "runtime.proven", folder);
    int starts = 0;
    const auto result =
        run_self_check(place, *proven, expected, generous,
                       [&](platform::ChildCommand command, const platform::CaptureLimits& limits) {
                           ++starts;
                           return platform::run_captured(std::move(command), limits);
                       });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), Kind::Folder);
    EXPECT_EQ(result.error().folder_error()->kind, FolderError::Kind::UnsafePath);
    EXPECT_EQ(starts, 0);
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
    const auto result = proven_self_check(dir / "runtime", testing::pinned_to(dir / "runtime"));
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
    expected.pins = testing::pinned_to(folder).pins;
    const auto proven = proven_self_check(folder, expected);
    EXPECT_TRUE(proven) << proven.error().to_string();

    expected.fullVersion = "Temurin-21.0.11+10";
    EXPECT_EQ(proven_self_check(folder, expected).error().kind(), Kind::SelfCheckFailed);
}

}  // namespace
}  // namespace tamsel::java_runtime
