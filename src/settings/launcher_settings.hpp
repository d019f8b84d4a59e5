// The player's settings record, its JSON field table, the defaults for a machine and the
// normalisation every read and every save applies.
//
// T below is the machine's total physical memory in MiB (0 when the system does not report it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/json_record.hpp"

namespace tamsel::settings {

// What the launcher window does once the game has started.
enum class CloseBehavior : std::uint8_t { KeepOpen, Minimize, Close };

enum class Language : std::uint8_t { Ru };

// Fields in declaration order: the order of the keys in both written forms and of the values in
// the array form the reader also accepts.
struct LauncherSettings {
    // Unset means the managed default folder; stored exactly as the player gave it.
    std::optional<std::string> gameDirectory;
    // Java heap for the game, MiB.
    std::uint64_t ramMb = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool fullscreen = false;
    CloseBehavior closeBehavior = CloseBehavior::KeepOpen;
    Language language = Language::Ru;
    // Parallel download workers of the installation.
    std::uint8_t downloadConcurrency = 0;

    friend bool operator==(const LauncherSettings&, const LauncherSettings&) = default;
};

inline constexpr std::uint64_t min_ram_mib = 2048;
inline constexpr std::uint64_t max_ram_mib = 16384;
inline constexpr std::uint64_t default_ram_cap_mib = 4096;
inline constexpr std::uint64_t ram_step_mib = 512;
inline constexpr std::uint32_t min_width = 854;
inline constexpr std::uint32_t max_width = 7680;
inline constexpr std::uint32_t min_height = 480;
inline constexpr std::uint32_t max_height = 4320;
inline constexpr std::uint8_t min_download_concurrency = 1;
inline constexpr std::uint8_t max_download_concurrency = 8;

// The most the game may be given: a quarter of T, but at least 2048 MiB, is held back, and the
// result is never below 2048: max(T - max(T / 4, 2048), 2048), the subtraction stopping at 0.
std::uint64_t memory_ceiling_mib(std::uint64_t total_memory_mib);

// The record a machine starts with: no game directory, ramMb = min(ceiling, 4096) rounded down to
// a multiple of 512, 1280 x 720 windowed, "keep-open", "ru", 4 download workers.
LauncherSettings default_launcher_settings(std::uint64_t total_memory_mib);

// ramMb below 2048 becomes 2048, otherwise min(ramMb, ceiling, 16384) rounded down to a multiple
// of 512; width clamped to 854..7680, height to 480..4320; downloadConcurrency to 1..8. Every other
// field, gameDirectory included, is returned as given.
LauncherSettings normalize_launcher_settings(LauncherSettings settings,
                                             std::uint64_t total_memory_mib);

}  // namespace tamsel::settings

template <>
struct tamsel::core::JsonEnum<tamsel::settings::CloseBehavior> {
    static constexpr std::string_view name = "CloseBehavior";
    static constexpr std::pair<tamsel::settings::CloseBehavior, std::string_view> values[] = {
        {tamsel::settings::CloseBehavior::KeepOpen, "keep-open"},
        {tamsel::settings::CloseBehavior::Minimize, "minimize"},
        {tamsel::settings::CloseBehavior::Close, "close"},
    };
};

template <>
struct tamsel::core::JsonEnum<tamsel::settings::Language> {
    static constexpr std::string_view name = "Language";
    static constexpr std::pair<tamsel::settings::Language, std::string_view> values[] = {
        {tamsel::settings::Language::Ru, "ru"},
    };
};

template <>
struct tamsel::core::JsonRecord<tamsel::settings::LauncherSettings> {
    using S = tamsel::settings::LauncherSettings;
    static constexpr std::string_view name = "LauncherSettings";
    static constexpr auto fields = std::make_tuple(
        json_field("gameDirectory", &S::gameDirectory), json_field("ramMb", &S::ramMb),
        json_field("width", &S::width), json_field("height", &S::height),
        json_field("fullscreen", &S::fullscreen),
        // The file's readers also take an enumeration as the one-key object form.
        json_field("closeBehavior", &S::closeBehavior, JsonEnumForm::StringOrObject),
        json_field("language", &S::language, JsonEnumForm::StringOrObject),
        json_field("downloadConcurrency", &S::downloadConcurrency));
};
