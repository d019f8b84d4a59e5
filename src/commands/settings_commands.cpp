#include "commands/settings_commands.hpp"

#include <cstddef>
#include <utility>

#include "commands/host_platform.hpp"
#include "distribution/managed_layout.hpp"
#include "runtime/command_runner.hpp"
#include "settings/settings_file.hpp"

namespace tamsel::commands {

using errors::CommandError;
using settings::LauncherSettings;

namespace {

// How many bytes of a well-formed sequence start at `lead` may follow it, and the range of the
// first of them (the later ones are always 80..BF). Zero for a byte that starts nothing.
struct SequenceShape {
    std::size_t continuation = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
};

SequenceShape shape_of(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return {1, 0x80, 0xBF};
    if (lead == 0xE0) return {2, 0xA0, 0xBF};  // no overlong forms
    if (lead == 0xED) return {2, 0x80, 0x9F};  // no surrogates
    if (lead >= 0xE1 && lead <= 0xEF) return {2, 0x80, 0xBF};
    if (lead == 0xF0) return {3, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {3, 0x80, 0xBF};
    if (lead == 0xF4) return {3, 0x80, 0x8F};  // nothing above U+10FFFF
    return {};
}

constexpr std::string_view replacement = "\xEF\xBF\xBD";

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        if (lead < 0x80) {
            text += static_cast<char>(lead);
            ++at;
            continue;
        }
        const SequenceShape shape = shape_of(lead);
        std::size_t length = 1;  // bytes of the sequence seen to be well formed so far
        bool complete = shape.continuation > 0;
        for (std::size_t k = 1; complete && k <= shape.continuation; ++k) {
            if (at + k >= bytes.size()) {
                complete = false;
                break;
            }
            const auto next = static_cast<unsigned char>(bytes[at + k]);
            const unsigned char low = k == 1 ? shape.low : 0x80;
            const unsigned char high = k == 1 ? shape.high : 0xBF;
            if (next < low || next > high) {
                complete = false;
                break;
            }
            ++length;
        }
        if (complete) {
            text.append(bytes.substr(at, length));
        } else {
            // The well-formed start of a sequence is one ill-formed part; the byte that broke
            // it starts the next one.
            text += replacement;
        }
        at += length;
    }
    return text;
}

std::expected<EnvironmentSnapshot, CommandError> get_environment_snapshot(
    const ShellHandle& shell) {
    auto directory = settings::managed_game_directory(shell.app_data_environment());
    if (!directory) return std::unexpected(std::move(directory.error()));
    return EnvironmentSnapshot{
        .os = std::string(host_os()),
        .arch = std::string(host_arch()),
        .totalMemoryMb = settings::total_memory_mib(),
        .managedGameDirectory = utf8_lossy(directory->native()),
        .native = true,
    };
}

std::expected<LauncherSettings, CommandError> load_settings(const ShellHandle& shell) {
    auto path = settings::settings_file_path(shell.app_data_environment());
    if (!path) return std::unexpected(std::move(path.error()));
    // The call has a thread of its own already, so the blocking work runs here; what it throws
    // is its own failure, not the command's.
    auto loaded = runtime::catch_fault([&] { return settings::load_settings_blocking(*path); });
    if (!loaded) return std::unexpected(CommandError::settings_unreadable());
    return std::move(*loaded);
}

std::expected<LauncherSettings, CommandError> save_settings(
    const ShellHandle& shell, InstallationState& installation, LauncherSettings request,
    const settings::PrepareGameDirectory& prepare) {
    {
        // Only this test holds the slot: an installation that starts right after it runs beside
        // the save and reads either file whole.
        auto job = installation.job.lock();
        if (*job) return std::unexpected(CommandError::installation_running());
    }
    auto path = settings::settings_file_path(shell.app_data_environment());
    if (!path) return std::unexpected(std::move(path.error()));
    auto saved = runtime::catch_fault(
        [&] { return settings::save_settings_blocking(*path, std::move(request), prepare); });
    if (!saved) return std::unexpected(CommandError::settings_not_saved());
    return std::move(*saved);
}

std::expected<LauncherSettings, CommandError> save_settings(const ShellHandle& shell,
                                                            InstallationState& installation,
                                                            LauncherSettings request) {
    return save_settings(shell, installation, std::move(request),
                         &distribution::prepare_game_directory_layout);
}

}  // namespace tamsel::commands
