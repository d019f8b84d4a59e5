// The shell context: everything the shell needs before it opens its window, assembled once at
// start-up and read-only afterwards (so any thread may read it once the shell runs).
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "shell/assets.hpp"
#include "shell/permissions.hpp"
#include "shell/shell_config.hpp"

namespace tamsel::shell {

// 32 × 32 pixels of 8-bit RGBA, rows from top to bottom: 4,096 bytes, stored uncompressed.
struct WindowIcon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> rgba;
};

inline constexpr std::uint32_t window_icon_size = 32;

// The launcher's own window icon.
const WindowIcon& default_window_icon();

// Where the window's page comes from: the embedded assets, or (devnet builds, when asked) the
// page's development server.
enum class PageSource : std::uint8_t { Embedded, DevelopmentServer };

struct ShellContext {
    ShellConfig config;
    PackageInfo package;
    const AssetTable* assets = nullptr;  // lives as long as the program
    WindowIcon icon;
    PermissionAuthority authority;
    PageSource page_source = PageSource::Embedded;
};

// Builds the whole context from the built-in values and the asset table start-up hands over.
// Fails only when a built-in value does not parse, which means a broken build. A devnet build
// takes its page from the development server when the environment asks for it
// (development_server_variable is "1"); a production build always shows the embedded page.
std::expected<ShellContext, ConfigError> generated_context(const AssetTable& assets);

#if TAMSEL_DEVELOPMENT_SERVER
// The same with the page's source chosen by the caller.
std::expected<ShellContext, ConfigError> generated_context(const AssetTable& assets,
                                                           PageSource source);

// What the environment asks for: the development server only when the variable is exactly "1".
PageSource requested_page_source();
#endif

}  // namespace tamsel::shell
