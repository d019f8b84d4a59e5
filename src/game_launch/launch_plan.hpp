// The launch plan: the exact program, working folder and arguments the game is started with, built
// fresh for each launch from the installed release's launch descriptor, its verified manifest, the
// active Java runtime, the player's settings and the signed-in account. Every file the plan rests
// on (the descriptor, each class-path file and each native library) is checked again against the
// manifest by size and SHA-256 while the plan is built; nothing on the disk is taken on trust, and
// nothing is written or repaired.
//
// The game's one-time ticket is no part of the plan: it travels only on the game's standard input,
// never in its arguments or its environment.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "build_config.hpp"
#include "core/uuid.hpp"
#include "game_folder/game_folder.hpp"
#include "game_launch/command_line.hpp"
#include "game_launch/launch_error.hpp"
#include "manifest/client_manifest.hpp"
#include "platform/child_process.hpp"
#include "platform/fs.hpp"
#include "settings/launcher_settings.hpp"

namespace tamsel::game_launch {

// The network's two game servers. The game joins the primary one, or the second-region one while
// the mirror route is active; the primary one is also the server a game ticket must be issued for.
struct GameServerHost {
    static constexpr std::string_view primary = build::game_server;
    static constexpr std::string_view second_region = build::game_server_second_region;
};

// The server the game joins at start.
constexpr std::string_view game_server_host(bool mirror) {
    return mirror ? GameServerHost::second_region : GameServerHost::primary;
}

// The heap the game starts with never exceeds this, whatever its maximum.
inline constexpr std::uint64_t initial_heap_cap_mib = 512;
// What the game is told in place of an access token, which never goes on a command line.
inline constexpr std::string_view access_token_placeholder = "tamsel";

// Move-only: it holds the program and the folder the game starts as.
struct LaunchPlan {
    // The active runtime's Java program's path (where load_active_runtime proved it): the game's
    // own name for it, and on Windows what the system starts.
    std::filesystem::path program;
    // The game directory as it was handed in, not resolved.
    std::filesystem::path workingDirectory;
    // The Java options, the main class and the game's own arguments, each one argument.
    std::vector<std::string> arguments;
    // The Java program as the runtime's proof opened it and holds it: the game is started as this
    // very file, whatever `program` names by then.
    platform::File program_file;
    // The game directory's root that the command holds (it outlives the plan), through which the
    // plan was checked: the game starts in this very folder.
    const game_folder::GameFolder* working_folder = nullptr;
};

// What the arguments are made of, once the files behind them are proven.
struct LaunchArgumentInputs {
    std::filesystem::path game_directory;
    // The class path, already joined by join_path_list.
    std::string class_path;
    std::string asset_index;
    std::string username;
    core::Uuid minecraft_uuid;
    std::uint64_t ram_mb = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool fullscreen = false;
    bool mirror = false;
};

// The argument list, in this order: -Xms (the smaller of ram_mb and 512) and -Xmx (ram_mb) in
// MiB, -Djava.library.path= with the "natives" folder, -cp and the class path, the main class,
// then --username, --version "Tamsel 1.21.1", --gameDir, --assetsDir (the "assets" folder),
// --assetIndex, --uuid (32 lower-case hexadecimal digits), --accessToken "tamsel", --userType
// "legacy", --versionType "release", --quickPlayMultiplayer and the game server, --width and
// --height; "--fullscreen" last, only when it is set (31 arguments, else 30). Invalid when the
// username is not 3 to 16 of A-Z a-z 0-9 _ (so that it can never be read as an option), or the
// natives folder cannot stand as a path list of one entry.
std::expected<std::vector<std::string>, LaunchError> compose_launch_arguments(
    const LaunchArgumentInputs& inputs, const LaunchProfile& profile = host_launch_profile());

// Succeeds when `name` in `folder` (a folder the caller holds; a link of that name is not
// followed) is a regular file of exactly `size` bytes whose SHA-256, as 64 lower-case hexadecimal
// digits, equals `sha256`. A name that is not one plain component, a missing name, a link, a
// folder or other node, a wrong length (decided before reading) or a wrong digest is Unsafe; a
// failure to open or read the file is Io. The file is read relative to the folder through one
// 128 KiB buffer.
std::expected<void, LaunchError> verify_file_digest(const platform::Directory& folder,
                                                    std::string_view name, std::uint64_t size,
                                                    std::string_view sha256);

// Builds the plan; the first failing step decides the error:
//  1. the game directory's path must be absolute: else Unsafe; every file and folder below it is
//     reached from its held root one folder at a time, never through a link (a link, a file or a
//     missing folder on the way is Unsafe);
//  2. the manifest's first record for "tamsel-launch.json" must be a client file: else Invalid;
//  3. the descriptor file must match that record (verify_file_digest);
//  4. the record's size must be at most 262,144 bytes: else Invalid;
//  5. the file is read (Io), and what was read must still be the verified bytes (Unsafe);
//  6. it must parse and obey every descriptor rule: else Invalid;
//  7. each class-path entry must have a client record (else Invalid) and its file must match it;
//  8. the class-path files' paths are joined by the profile's path-list rule (else Invalid);
//  9. "assets", then "natives", in the game directory must be real folders: else Unsafe;
// 10. each native entry must have a client record (else Invalid), lie inside "natives" (else
//     Invalid) and match its record; native files are checked but never named in the arguments;
// 11. the Java program, held open as the runtime's proof opened it, must be a regular file, and
//     its path must name that very file and no link: else Unsafe. Below the game directory (as
//     given, or with its links resolved, as the runtime's paths are) its folder is reached from
//     the held root like every other; a program elsewhere is checked by its path;
// 12. the arguments are composed (compose_launch_arguments).
// The game directory is used as given for the working folder, --gameDir and every path; the mirror
// flag picks the game server. The paths go to the game, which opens them itself; every check made
// here goes through the folders walked from `game`, the directory's held root. The plan keeps the
// held program and points at the held root (the caller's, which must outlive it), so the game
// starts as the program and in the folder checked.
std::expected<LaunchPlan, LaunchError> build_launch_plan(
    const game_folder::GameFolder& game, const std::filesystem::path& game_directory,
    const manifest::ClientManifest& manifest, platform::HeldProgram java_executable,
    const settings::LauncherSettings& settings, std::string_view username,
    const core::Uuid& minecraft_uuid, bool mirror,
    const LaunchProfile& profile = host_launch_profile());

}  // namespace tamsel::game_launch
