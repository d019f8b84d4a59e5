#include "settings/launcher_settings.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tamsel::settings {
namespace {

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t u32_max = std::numeric_limits<std::uint32_t>::max();

struct MachineCase {
    std::uint64_t total;
    std::uint64_t ceiling;
    std::uint64_t default_ram;
    // What a stored ramMb of 16384 (the cap) reads as on this machine.
    std::uint64_t capped_ram;
};

TEST(MemoryCeiling, CeilingDefaultAndCapOverMachineSizes) {
    const MachineCase cases[] = {
        {0, 2048, 2048, 2048},
        {2048, 2048, 2048, 2048},
        {4096, 2048, 2048, 2048},
        {5000, 2952, 2560, 2560},
        {6000, 3952, 3584, 3584},
        // Around a quarter reaching 2048: T / 4 is 2048 for 8192..8195 and 2049 from 8196, so the
        // held-back share steps from 2048 to T / 4 there without a jump in the ceiling.
        {8191, 6143, 4096, 5632},
        {8192, 6144, 4096, 6144},
        {8193, 6145, 4096, 6144},
        {8194, 6146, 4096, 6144},
        {8195, 6147, 4096, 6144},
        {8196, 6147, 4096, 6144},
        {8197, 6148, 4096, 6144},
        {16384, 12288, 4096, 12288},
        {65536, 49152, 4096, 16384},
        {u64_max, u64_max - u64_max / 4, 4096, 16384},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        EXPECT_EQ(memory_ceiling_mib(c.total), c.ceiling);
        EXPECT_EQ(default_launcher_settings(c.total).ramMb, c.default_ram);
        LauncherSettings stored = default_launcher_settings(c.total);
        stored.ramMb = 16384;
        EXPECT_EQ(normalize_launcher_settings(stored, c.total).ramMb, c.capped_ram);
    }
}

TEST(MemoryCeiling, AgreesWithTheThresholdWording) {
    // The same ceiling worded with a threshold: T - (T < 8196 ? 2048 : T / 4), at least 2048.
    const auto threshold_form = [](std::uint64_t t) -> std::uint64_t {
        const std::uint64_t held = t < 8196 ? 2048 : t / 4;
        return std::max<std::uint64_t>(t > held ? t - held : 0, 2048);
    };
    for (std::uint64_t t = 0; t <= 70000; ++t) {
        ASSERT_EQ(memory_ceiling_mib(t), threshold_form(t)) << "T = " << t;
    }
}

TEST(DefaultLauncherSettings, FixedFieldsOfTheDefaultRecord) {
    const LauncherSettings expected{
        .gameDirectory = std::nullopt,
        .ramMb = 4096,
        .width = 1280,
        .height = 720,
        .fullscreen = false,
        .closeBehavior = CloseBehavior::KeepOpen,
        .language = Language::Ru,
        .downloadConcurrency = 4,
    };
    EXPECT_EQ(default_launcher_settings(16384), expected);
    // Defaults are already normal.
    for (std::uint64_t t : {0ull, 6000ull, 16384ull, 65536ull}) {
        EXPECT_EQ(normalize_launcher_settings(default_launcher_settings(t), t),
                  default_launcher_settings(t));
    }
}

TEST(NormalizeLauncherSettings, RamOnASixteenGibibyteMachine) {
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 2048},      {2047, 2048},    {2048, 2048},     {2559, 2048},
        {3000, 2560},   {5000, 4608},    {4096, 4096},     {12288, 12288},
        {12800, 12288}, {100000, 12288}, {u64_max, 12288},
    };
    for (const auto& [stored, expected] : cases) {
        LauncherSettings settings = default_launcher_settings(16384);
        settings.ramMb = stored;
        EXPECT_EQ(normalize_launcher_settings(settings, 16384).ramMb, expected) << stored;
    }
}

TEST(NormalizeLauncherSettings, ClampsWindowSizeAndConcurrency) {
    const std::pair<std::uint32_t, std::uint32_t> widths[] = {
        {0, 854},     {853, 854},   {854, 854},     {1920, 1920},
        {7680, 7680}, {7681, 7680}, {u32_max, 7680}};
    for (const auto& [stored, expected] : widths) {
        LauncherSettings settings = default_launcher_settings(16384);
        settings.width = stored;
        EXPECT_EQ(normalize_launcher_settings(settings, 16384).width, expected) << stored;
    }
    const std::pair<std::uint32_t, std::uint32_t> heights[] = {
        {0, 480}, {479, 480}, {480, 480}, {1080, 1080}, {4320, 4320}, {100000, 4320}};
    for (const auto& [stored, expected] : heights) {
        LauncherSettings settings = default_launcher_settings(16384);
        settings.height = stored;
        EXPECT_EQ(normalize_launcher_settings(settings, 16384).height, expected) << stored;
    }
    const std::pair<int, int> workers[] = {{0, 1}, {1, 1}, {5, 5}, {8, 8}, {9, 8}, {255, 8}};
    for (const auto& [stored, expected] : workers) {
        LauncherSettings settings = default_launcher_settings(16384);
        settings.downloadConcurrency = static_cast<std::uint8_t>(stored);
        EXPECT_EQ(normalize_launcher_settings(settings, 16384).downloadConcurrency, expected)
            << stored;
    }
}

TEST(NormalizeLauncherSettings, LeavesTheOtherFieldsAlone) {
    const LauncherSettings stored{
        .gameDirectory = "  ..\\not checked here  ",
        .ramMb = 4096,
        .width = 1280,
        .height = 720,
        .fullscreen = true,
        .closeBehavior = CloseBehavior::Minimize,
        .language = Language::Ru,
        .downloadConcurrency = 4,
    };
    EXPECT_EQ(normalize_launcher_settings(stored, 16384), stored);
    LauncherSettings empty_directory = stored;
    empty_directory.gameDirectory = "";
    EXPECT_EQ(normalize_launcher_settings(empty_directory, 16384).gameDirectory, "");
}

}  // namespace
}  // namespace tamsel::settings
