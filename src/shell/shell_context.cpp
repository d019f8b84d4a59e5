/*
 * Assembles the context the shell starts from: parsed configuration, package details, permission
 * authority, page source, asset table and window icon. The public generated_context overloads
 * differ only in how they pick the page source and authority; context_with does the assembly and
 * returns the first parse error it meets. The icon's pixels are computed during compilation into
 * one constant array, and each context's icon is a view of that array. The environment is
 * consulted only in builds with TAMSEL_DEVELOPMENT_SERVER set; otherwise the page source is fixed
 * to the embedded one.
 */
#include "shell/shell_context.hpp"

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace tamsel::shell {
namespace {

constexpr std::size_t icon_bytes = std::size_t{window_icon_size} * window_icon_size * 4;

struct Rgba {
    std::uint8_t r, g, b, a;
};

// The icon's artwork: a disc (a ring and its centre) on a rounded deep-blue tile. It is drawn
// when the program is compiled, so it needs no file and no decoder.
constexpr Rgba icon_pixel(int x, int y) {
    constexpr Rgba clear{0, 0, 0, 0};
    constexpr Rgba tile{0x0b, 0x2d, 0x89, 0xff};
    constexpr Rgba paper{0xf3, 0xf7, 0xff, 0xff};
    constexpr int size = static_cast<int>(window_icon_size);
    constexpr int radius = 7;

    // Outside the rounded corners.
    const int cx = x < radius ? radius : (x >= size - radius ? size - 1 - radius : x);
    const int cy = y < radius ? radius : (y >= size - radius ? size - 1 - radius : y);
    // The clamped point is the nearest one in the inner square 7..24, so the distance is non-zero
    // only near an edge. Pixel (2, 2) gives 25 + 25 = 50, above 49, and is cut; (2, 3) gives 25 +
    // 16 = 41 and stays.
    const int corner = (x - cx) * (x - cx) + (y - cy) * (y - cy);
    if (corner > radius * radius) return clear;

    // Twice the offset from the centre (15.5, 15.5), so the disc sits exactly in the middle.
    const int dx = 2 * x + 1 - size;
    const int dy = 2 * y + 1 - size;
    const int d2 = dx * dx + dy * dy;
    // Distances are doubled too, so the ring spans radii 9 to 11 pixels and the hub reaches 2.5.
    // Pixel (26, 16) has offsets 21 and 1, and 442 lies between 324 and 484: ring.
    const bool ring = d2 >= 18 * 18 && d2 <= 22 * 22;
    const bool hub = d2 <= 5 * 5;
    return ring || hub ? paper : tile;
}

constexpr std::array<std::uint8_t, icon_bytes> draw_icon() {
    std::array<std::uint8_t, icon_bytes> pixels{};
    std::size_t at = 0;
    for (int y = 0; y < static_cast<int>(window_icon_size); ++y) {
        for (int x = 0; x < static_cast<int>(window_icon_size); ++x) {
            const Rgba p = icon_pixel(x, y);
            pixels[at++] = p.r;
            pixels[at++] = p.g;
            pixels[at++] = p.b;
            pixels[at++] = p.a;
        }
    }
    return pixels;
}

// Being constexpr, this forces draw_icon to run in the compiler, where a write past the array's
// end would not compile.
constexpr std::array<std::uint8_t, icon_bytes> icon_rgba = draw_icon();

}  // namespace

const WindowIcon& default_window_icon() {
    // The span borrows icon_rgba, which has static storage, so copies of the icon stay valid
    // without owning pixels.
    static const WindowIcon icon{window_icon_size, window_icon_size, icon_rgba};
    return icon;
}

namespace {

std::expected<ShellContext, ConfigError> context_with(const AssetTable& assets,
                                                      PermissionAuthority authority,
                                                      PageSource source) {
    // Both built-in values are parsed before anything is moved, so a failure leaves no half-built
    // context. The address of `assets` is kept, not a copy of the table.
    auto config = build_shell_config();
    if (!config) return std::unexpected(config.error());
    auto package = build_package_info();
    if (!package) return std::unexpected(package.error());
    return ShellContext{
        .config = std::move(*config),
        .package = std::move(*package),
        .assets = &assets,
        .icon = default_window_icon(),
        .authority = std::move(authority),
        .page_source = source,
    };
}

}  // namespace

#if TAMSEL_DEVELOPMENT_SERVER
PageSource requested_page_source() {
    // getenv needs zero-terminated text; the temporary string provides it until the call returns.
    const char* value = std::getenv(std::string(development_server_variable).c_str());
    // An unset variable gives null, which must be ruled out before a string_view is made from it.
    return value != nullptr && std::string_view(value) == "1" ? PageSource::DevelopmentServer
                                                              : PageSource::Embedded;
}

std::expected<ShellContext, ConfigError> generated_context(const AssetTable& assets,
                                                           PageSource source) {
    // Authority and page source follow from the same argument, so the development permissions
    // cannot be paired with the embedded page.
    return context_with(assets,
                        source == PageSource::DevelopmentServer
                            ? build_development_permission_authority()
                            : build_permission_authority(),
                        source);
}

std::expected<ShellContext, ConfigError> generated_context(const AssetTable& assets) {
    return generated_context(assets, requested_page_source());
}
#else
std::expected<ShellContext, ConfigError> generated_context(const AssetTable& assets) {
    return context_with(assets, build_permission_authority(), PageSource::Embedded);
}
#endif

}  // namespace tamsel::shell
