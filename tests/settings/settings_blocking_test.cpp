#include "settings/settings_blocking.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/settings_file.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::settings {
namespace {

using testing::TempDir;
namespace stdfs = std::filesystem;

constexpr std::uint64_t sixteen_gib = 16384;

// A preparation's own failure, which the save must hand back untouched.
struct Refusal {
    std::string why;
    friend bool operator==(const Refusal&, const Refusal&) = default;
};
using Failure = SaveFailure<Refusal>;

// Records every directory it is asked to prepare and answers `result`.
struct RecordingPrepare {
    std::vector<std::string> calls;
    std::expected<void, Refusal> result{};

    PrepareGameDirectory<Refusal> callable() {
        return [this](std::string_view directory) {
            calls.emplace_back(directory);
            return result;
        };
    }
};

class SaveSettings : public ::testing::Test {
protected:
    TempDir dir;
    stdfs::path path = dir / "data" / "settings.json";
    RecordingPrepare prepare;

    LauncherSettings request() const { return default_launcher_settings(sixteen_gib); }
};

TEST_F(SaveSettings, StoresAndAnswersTheNormalisedRecord) {
    LauncherSettings sent = request();
    sent.ramMb = 5000;
    sent.width = 100;
    sent.downloadConcurrency = 0;
    const auto saved = save_settings_blocking(path, sent, sixteen_gib, prepare.callable());
    ASSERT_TRUE(saved.has_value());

    LauncherSettings expected = sent;
    expected.ramMb = 4608;
    expected.width = 854;
    expected.downloadConcurrency = 1;
    EXPECT_EQ(*saved, expected);
    EXPECT_EQ(load_settings_file(path, sixteen_gib), *saved);
    EXPECT_TRUE(prepare.calls.empty()) << "a null gameDirectory prepares nothing";
    EXPECT_FALSE(stdfs::exists(dir / "data" / "game"));
}

TEST_F(SaveSettings, PreparesTheChosenDirectoryBeforeWriting) {
    LauncherSettings sent = request();
    sent.gameDirectory = "C:\\Games\\..\\Тамсель ";
    const auto saved = save_settings_blocking(path, sent, sixteen_gib, prepare.callable());
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(prepare.calls, std::vector<std::string>{"C:\\Games\\..\\Тамсель "});
    EXPECT_EQ(saved->gameDirectory, sent.gameDirectory) << "stored as sent";
    EXPECT_EQ(load_settings_file(path, sixteen_gib)->gameDirectory, sent.gameDirectory);
}

TEST_F(SaveSettings, FailedPreparationLeavesTheFileAlone) {
    ASSERT_TRUE(write_settings_file(path, request()).has_value());
    const std::string before = testing::read_file(path);

    LauncherSettings sent = request();
    sent.gameDirectory = "relative";
    sent.width = 1920;
    for (const auto& error : {Refusal{"invalid"}, Refusal{"unsafe"}}) {
        prepare.result = std::unexpected(error);
        const auto saved = save_settings_blocking(path, sent, sixteen_gib, prepare.callable());
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error(), Failure(error));
        EXPECT_EQ(testing::read_file(path), before);
    }

    // Nothing to prepare with: refused before anything is written.
    stdfs::remove(path);
    const auto no_prepare =
        save_settings_blocking(path, sent, sixteen_gib, PrepareGameDirectory<Refusal>{});
    ASSERT_FALSE(no_prepare.has_value());
    EXPECT_EQ(no_prepare.error(), Failure(SettingsError::NotSaved));
    EXPECT_FALSE(stdfs::exists(path));
}

TEST_F(SaveSettings, WriteFailureIsNotSaved) {
    dir.write("data", "a file where the folder belongs");
    const auto saved = save_settings_blocking(path, request(), prepare.callable());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), Failure(SettingsError::NotSaved));
}

TEST_F(SaveSettings, LoadUsesThisMachinesMemory) {
    const auto missing = load_settings_blocking(path);
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(*missing, default_launcher_settings(total_memory_mib()));
    EXPECT_FALSE(stdfs::exists(path));

    LauncherSettings big = request();
    big.ramMb = 1'000'000;
    ASSERT_TRUE(write_settings_file(path, big).has_value());
    const auto read = load_settings_blocking(path);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->ramMb, normalize_launcher_settings(big, total_memory_mib()).ramMb);
}

}  // namespace
}  // namespace tamsel::settings
