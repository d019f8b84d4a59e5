/*
 * Works out how much memory the game may get on a machine, and uses that limit both for the
 * default settings and for bringing given settings into range.
 */
#include "settings/launcher_settings.hpp"

#include <algorithm>

namespace tamsel::settings {

namespace {

constexpr std::uint64_t round_down_to_step(std::uint64_t mib) {
    return mib - mib % ram_step_mib;
}

}  // namespace

std::uint64_t memory_ceiling_mib(std::uint64_t total_memory_mib) {
    // With 16384 MiB a quarter, 4096, is held back and 12288 remains; with 6000 the minimum of
    // 2048 applies and 3952 remains, which the callers round down to 3584.
    const std::uint64_t held_back = std::max(total_memory_mib / 4, min_ram_mib);
    // The comparison keeps the unsigned subtraction from wrapping on small or unreported (0)
    // memory; the result is then 2048.
    const std::uint64_t rest = total_memory_mib > held_back ? total_memory_mib - held_back : 0;
    return std::max(rest, min_ram_mib);
}

LauncherSettings default_launcher_settings(std::uint64_t total_memory_mib) {
    return LauncherSettings{
        .gameDirectory = std::nullopt,
        .ramMb =
            round_down_to_step(std::min(memory_ceiling_mib(total_memory_mib), default_ram_cap_mib)),
        .width = 1280,
        .height = 720,
        .fullscreen = false,
        .closeBehavior = CloseBehavior::KeepOpen,
        .language = Language::Ru,
        .downloadConcurrency = 4,
    };
}

LauncherSettings normalize_launcher_settings(LauncherSettings settings,
                                             std::uint64_t total_memory_mib) {
    if (settings.ramMb < min_ram_mib) {
        settings.ramMb = min_ram_mib;
    } else {
        // The ceiling is never below 2048, so the result stays within 2048..16384.
        settings.ramMb = round_down_to_step(
            std::min({settings.ramMb, memory_ceiling_mib(total_memory_mib), max_ram_mib}));
    }
    settings.width = std::clamp(settings.width, min_width, max_width);
    settings.height = std::clamp(settings.height, min_height, max_height);
    settings.downloadConcurrency = std::clamp(settings.downloadConcurrency,
                                              min_download_concurrency, max_download_concurrency);
    return settings;
}

}  // namespace tamsel::settings
