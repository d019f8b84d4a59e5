#include "game_launch/launch_plan.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "api/account.hpp"
#include "core/sha256.hpp"
#include "game_folder/file_proofs.hpp"
#include "game_folder/game_folder.hpp"
#include "game_folder/managed_layout.hpp"
#include "game_launch/launch_descriptor.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "platform/volume.hpp"

namespace tamsel::game_launch {

namespace {

static_assert(GameServerHost::primary.size() == 20);
static_assert(GameServerHost::second_region.size() == 23);

constexpr std::string_view assets_folder_name = "assets";
constexpr std::string_view natives_folder_name = "natives";
constexpr std::string_view version_prefix = "Tamsel ";

// A path as an argument: its UTF-8 text (on Linux, the path's own bytes).
std::string path_text(const std::filesystem::path& path) {
    return platform::utf8_of(path);
}

// A NUL would cut the path short in every system call, so the call would see another path.
bool holds_nul(const std::filesystem::path& path) {
    return path.native().find('\0') != std::filesystem::path::string_type::npos;
}

using game_folder::FolderError;
using game_folder::GameFolder;
using game_folder::LocatedFile;

// A walk stopped by a link, a file or a missing folder on the way found no launch file there;
// any other failure of the system is reported as it is.
LaunchError walk_error(FolderError error) {
    if (error.is_unsafe_path() || error.is_not_found()) return LaunchError::unsafe();
    return LaunchError::from_io(std::move(error.io));
}

// A missing folder, a link or a file where the folder must be: none of them can be launched from.
std::expected<void, LaunchError> check_folder(const GameFolder& game, std::string_view relative) {
    if (!game.walk(relative)) return std::unexpected(LaunchError::unsafe());
    return {};
}

// Proves the file at `relative` (a descriptor path) against its record, its folder reached from the
// held root; the located file is kept for a caller that reads it.
std::expected<LocatedFile, LaunchError> verify_in_game(const GameFolder& game,
                                                       std::string_view relative,
                                                       const manifest::ManifestFile& record) {
    auto located = game.locate(relative);
    if (!located) return std::unexpected(walk_error(std::move(located.error())));
    if (auto verified =
            verify_file_digest(located->parent.folder(), located->name, record.size, record.sha256);
        !verified) {
        return std::unexpected(std::move(verified.error()));
    }
    return std::move(*located);
}

// The Java program is started as the file the runtime's proof holds, and named by its path (on
// Windows also started by it): that path must lead, without a link in its last component, to the
// very regular file held. The runtime's paths start from the game directory with its links
// resolved, so that form counts as below the game directory as well; such a program's folder is
// reached from the held root. A program elsewhere lies outside the game directory and is checked
// by its path.
std::expected<void, LaunchError> check_java_program(const GameFolder& game,
                                                    const std::filesystem::path& game_directory,
                                                    const platform::HeldProgram& program) {
    const auto& java = program.path;
    if (holds_nul(java) || !program.file.is_open()) return std::unexpected(LaunchError::unsafe());
    const auto held = program.file.attributes();
    if (!held || !held->is_regular()) return std::unexpected(LaunchError::unsafe());
    auto relative = game_folder::relative_below(game_directory, java);
    if (!relative) {
        // path-ok: the game directory's root itself, resolved.
        auto resolved = platform::real_path(game_directory);
        if (!resolved) return std::unexpected(LaunchError::unsafe());
        relative = game_folder::relative_below(*resolved, java);
    }
    std::expected<platform::NodeAttributes, platform::IoError> own;
    if (relative) {
        const auto located = game.locate(*relative);
        if (!located) return std::unexpected(LaunchError::unsafe());
        own = located->parent.folder().own_attributes(located->name);
    } else {
        own = platform::own_attributes(java);  // path-ok: outside the game directory
    }
    if (!own || !own->is_regular() || !own->same_node(*held)) {
        return std::unexpected(LaunchError::unsafe());
    }
    return {};
}

// The client record of a descriptor path; Invalid when there is none or it is not a client file.
std::expected<const manifest::ManifestFile*, LaunchError> client_record(
    const manifest::ClientManifest& manifest, std::string_view path) {
    const auto* record = manifest::find_manifest_file(manifest.files, path);
    if (record == nullptr || record->category != manifest::FileCategory::Client) {
        return std::unexpected(LaunchError::invalid());
    }
    return record;
}

// Reads the descriptor that verify_file_digest has just proven, in the folder it was proven in, and
// proves the bytes actually read once more: the file could have been replaced between the check
// and the read.
std::expected<std::string, LaunchError> read_proven_descriptor(
    const LocatedFile& file, const manifest::ManifestFile& record) {
    auto bytes =
        platform::read_file_limited_in(file.parent.folder(), file.name, max_launch_descriptor_size);
    if (!bytes) {
        if (bytes.error().too_large()) return std::unexpected(LaunchError::unsafe());
        return std::unexpected(LaunchError::from_io(std::move(bytes.error().io)));
    }
    if (bytes->size() != record.size) return std::unexpected(LaunchError::unsafe());
    const auto digest = core::sha256_hex(*bytes);
    if (!digest) {
        return std::unexpected(LaunchError::from_io(
            platform::IoError::raised(platform::IoErrorKind::Other, "SHA-256 is unavailable")));
    }
    if (*digest != record.sha256) return std::unexpected(LaunchError::unsafe());
    return std::move(*bytes);
}

}  // namespace

std::expected<std::vector<std::string>, LaunchError> compose_launch_arguments(
    const LaunchArgumentInputs& inputs, const LaunchProfile& profile) {
    // The name is the one value of the player's that becomes an argument of its own.
    if (!api::is_valid_username(inputs.username)) return std::unexpected(LaunchError::invalid());
    const auto natives_dir = inputs.game_directory / natives_folder_name;
    const std::string natives_entry[] = {path_text(natives_dir)};
    // Java splits its library path as it splits the class path.
    auto library_path = join_path_list(natives_entry, profile);
    if (!library_path) return std::unexpected(std::move(library_path.error()));

    std::vector<std::string> arguments;
    arguments.reserve(31);
    arguments.push_back("-Xms" + std::to_string(std::min(inputs.ram_mb, initial_heap_cap_mib)) +
                        "M");
    arguments.push_back("-Xmx" + std::to_string(inputs.ram_mb) + "M");
    arguments.push_back("-Djava.library.path=" + *library_path);
    arguments.push_back("-cp");
    arguments.push_back(inputs.class_path);
    // The built-in class, never the descriptor's copy of it.
    arguments.emplace_back(knot_main_class);
    arguments.push_back("--username");
    arguments.push_back(inputs.username);
    arguments.push_back("--version");
    arguments.push_back(std::string(version_prefix) + std::string(game_version));
    arguments.push_back("--gameDir");
    arguments.push_back(path_text(inputs.game_directory));
    arguments.push_back("--assetsDir");
    arguments.push_back(path_text(inputs.game_directory / assets_folder_name));
    arguments.push_back("--assetIndex");
    arguments.push_back(inputs.asset_index);
    arguments.push_back("--uuid");
    arguments.push_back(inputs.minecraft_uuid.simple());
    arguments.push_back("--accessToken");
    arguments.emplace_back(access_token_placeholder);
    arguments.push_back("--userType");
    arguments.push_back("legacy");
    arguments.push_back("--versionType");
    arguments.push_back("release");
    arguments.push_back("--quickPlayMultiplayer");
    arguments.emplace_back(game_server_host(inputs.mirror));
    arguments.push_back("--width");
    arguments.push_back(std::to_string(inputs.width));
    arguments.push_back("--height");
    arguments.push_back(std::to_string(inputs.height));
    if (inputs.fullscreen) arguments.push_back("--fullscreen");
    return arguments;
}

std::expected<void, LaunchError> verify_file_digest(const platform::Directory& folder,
                                                    std::string_view name, std::uint64_t size,
                                                    std::string_view sha256) {
    if (!game_folder::is_plain_name(name)) return std::unexpected(LaunchError::unsafe());
    const auto intact = game_folder::verify_file_in(folder, name, size, sha256);
    if (!intact) {
        if (intact.error().kind == FolderError::Kind::Io) {
            return std::unexpected(LaunchError::from_io(intact.error().io));
        }
        return std::unexpected(LaunchError::unsafe());
    }
    if (!*intact) return std::unexpected(LaunchError::unsafe());
    return {};
}

std::expected<LaunchPlan, LaunchError> build_launch_plan(
    const GameFolder& game, const std::filesystem::path& game_directory,
    const manifest::ClientManifest& manifest, platform::HeldProgram java_executable,
    const settings::LauncherSettings& settings, std::string_view username,
    const core::Uuid& minecraft_uuid, bool mirror, const LaunchProfile& profile) {
    // A relative folder would mean one place here and another to the game, which starts in it.
    if (!game_directory.is_absolute() || holds_nul(game_directory)) {
        return std::unexpected(LaunchError::unsafe());
    }
    auto descriptor_record = client_record(manifest, launch_descriptor_file_name);
    if (!descriptor_record) return std::unexpected(std::move(descriptor_record.error()));
    const auto& record = **descriptor_record;
    auto descriptor_file = verify_in_game(game, launch_descriptor_file_name, record);
    if (!descriptor_file) return std::unexpected(std::move(descriptor_file.error()));
    if (record.size > max_launch_descriptor_size) return std::unexpected(LaunchError::invalid());
    auto bytes = read_proven_descriptor(*descriptor_file, record);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto descriptor = parse_launch_descriptor(*bytes);
    if (!descriptor || !validate_launch_descriptor(*descriptor)) {
        return std::unexpected(LaunchError::invalid());
    }

    std::vector<std::string> class_path_entries;
    class_path_entries.reserve(descriptor->classpath.size());
    for (const auto& entry : descriptor->classpath) {
        auto entry_record = client_record(manifest, entry);
        if (!entry_record) return std::unexpected(std::move(entry_record.error()));
        auto path = game_folder::join_relative(game_directory, entry);
        if (auto verified = verify_in_game(game, entry, **entry_record); !verified) {
            return std::unexpected(std::move(verified.error()));
        }
        class_path_entries.push_back(path_text(path));
    }
    auto class_path = join_path_list(class_path_entries, profile);
    if (!class_path) return std::unexpected(std::move(class_path.error()));

    for (const auto folder : {assets_folder_name, natives_folder_name}) {
        if (auto checked = check_folder(game, folder); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
    }
    const auto natives_dir = game_directory / natives_folder_name;
    for (const auto& entry : descriptor->natives) {
        auto entry_record = client_record(manifest, entry);
        if (!entry_record) return std::unexpected(std::move(entry_record.error()));
        const auto path = game_folder::join_relative(game_directory, entry);
        if (!game_folder::is_under_root(natives_dir, path) || path == natives_dir) {
            return std::unexpected(LaunchError::invalid());
        }
        if (auto verified = verify_in_game(game, entry, **entry_record); !verified) {
            return std::unexpected(std::move(verified.error()));
        }
    }

    if (auto java = check_java_program(game, game_directory, java_executable); !java) {
        return std::unexpected(std::move(java.error()));
    }

    auto arguments = compose_launch_arguments(
        LaunchArgumentInputs{
            .game_directory = game_directory,
            .class_path = std::move(*class_path),
            .asset_index = descriptor->assetIndex,
            .username = std::string(username),
            .minecraft_uuid = minecraft_uuid,
            .ram_mb = settings.ramMb,
            .width = settings.width,
            .height = settings.height,
            .fullscreen = settings.fullscreen,
            .mirror = mirror,
        },
        profile);
    if (!arguments) return std::unexpected(std::move(arguments.error()));
    return LaunchPlan{
        .program = std::move(java_executable.path),
        .workingDirectory = game_directory,
        .arguments = std::move(*arguments),
        .program_file = std::move(java_executable.file),
        .working_folder = &game,
    };
}

}  // namespace tamsel::game_launch
