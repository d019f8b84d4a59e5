#include "settings/app_data.hpp"

#include <cstdlib>
#include <string_view>

#include "build_config.hpp"

namespace tamsel::settings {

namespace {

constexpr std::string_view identifier = build::application_identifier;
static_assert(!identifier.empty() && identifier.find('/') == std::string_view::npos &&
                  identifier != "." && identifier != "..",
              "the application identifier must be one plain folder name");

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// Set, non-empty and absolute: a relative base would make the folder depend on the current
// directory.
const std::string* usable(const std::optional<std::string>& value) {
    if (!value || value->empty() || value->front() != '/') return nullptr;
    return &*value;
}

}  // namespace

AppDataEnvironment AppDataEnvironment::from_process() {
    return AppDataEnvironment{.xdg_data_home = variable("XDG_DATA_HOME"), .home = variable("HOME")};
}

std::expected<std::filesystem::path, CommandError> application_data_directory(
    const AppDataEnvironment& environment) {
    if (const auto* base = usable(environment.xdg_data_home)) {
        return std::filesystem::path(*base) / identifier;
    }
    if (const auto* home = usable(environment.home)) {
        return std::filesystem::path(*home) / ".local" / "share" / identifier;
    }
    return std::unexpected(CommandError::app_data_unavailable());
}

std::expected<std::filesystem::path, CommandError> application_data_directory() {
    return application_data_directory(AppDataEnvironment::from_process());
}

}  // namespace tamsel::settings
