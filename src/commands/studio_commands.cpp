/*
 * Starts the studio, lists its songs and opens a downloaded song in it. Each command finds the
 * game directory from the shell's environment and opens it as a root, then hands that root and the
 * configured path to the music module. The two commands that start the studio share studio.process
 * through starter() and hold studio.launch while they use it; listing takes no lock. Failures of
 * each module are turned into a CommandError at the step where they occur, and the first one ends
 * the command, except for a studio that already runs when a song is opened.
 */
#include "commands/studio_commands.hpp"

#include <optional>
#include <utility>

#include "commands/authenticated_command.hpp"
#include "commands/error_conversions.hpp"
#include "distribution/managed_state.hpp"
#include "game_folder/managed_layout.hpp"
#include "music/music_api.hpp"
#include "music/song_records.hpp"
#include "music/studio_process.hpp"
#include "platform/path_text.hpp"
#include "settings/settings_file.hpp"

namespace tamsel::commands {

namespace {

// How a studio that cannot be started is told: a missing archive, a failed proof and a studio
// still running apart, everything else as one.
CommandError studio_error(const music::StudioError& error) {
    using Kind = music::StudioError::Kind;
    // A kind added to StudioError later falls into the default and is told as a failed start until
    // it gets a case of its own.
    switch (error.kind()) {
        case Kind::ArchiveMissing:
            return CommandError::studio_missing();
        case Kind::ArchiveMismatch:
            return CommandError::studio_verification_failed();
        case Kind::AlreadyRunning:
            return CommandError::studio_running();
        default:
            return CommandError::studio_start_failed();
    }
}

// The returned function keeps a reference to `studio`, so it must not outlive it. It works on
// studio.process without locking anything itself; a caller must hold studio.launch for as long as
// the starter may run, as both callers here do.
music::StudioStarter starter(NoteBlockStudioState& studio) {
    return [&studio](const platform::HeldProgram& executable,
                     const platform::HeldFolder& studio_folder,
                     const std::optional<std::filesystem::path>& song) {
        return music::spawn_note_block_studio(studio.process, executable, studio_folder, song);
    };
}

}  // namespace

StudioEnvironment launcher_studio_environment() {
    return StudioEnvironment{music::built_in_studio_package(), {}};
}

music::SongsFolderSurroundings songs_folder_surroundings(
    ShellHandle& shell, const std::filesystem::path& game_directory,
    const music::NoteBlockStudioPackage& package) {
    // The studio folder is derived from the package, so a command must pass the same package here
    // and to ensure_note_block_studio, or the songs and the studio would belong to different
    // folders.
    return music::songs_folder_surroundings(music::note_block_studio_dir(game_directory, package),
                                            shell.app_data_environment());
}

std::expected<std::uint32_t, CommandError> open_note_block_studio(
    ShellHandle& shell, NoteBlockStudioState& studio, const StudioEnvironment& environment) {
    // Held until the function returns, so the check for an installed client and the start are one
    // step to other launches. A second call waits here and then meets the process the first one
    // recorded.
    const auto launch = studio.launch.lock();
    auto game_directory = settings::managed_game_directory(shell.app_data_environment());
    if (!game_directory) return std::unexpected(to_command_error(game_directory.error()));
    auto prepared = game_folder::prepare_game_folder(*game_directory);
    if (!prepared) return std::unexpected(to_command_error(std::move(prepared.error())));
    auto installed = distribution::installed_sequence(prepared->folder, prepared->layout);
    if (!installed) return std::unexpected(to_command_error(std::move(installed.error())));
    // A sequence of 0 counts as no installed client. State that cannot be read has already
    // returned its own error above, so the two are told apart.
    if (*installed == 0) return std::unexpected(CommandError::studio_missing());

    // The directory as configured, as open_song_in_studio passes it, so both find one studio
    // folder.
    auto started =
        music::ensure_note_block_studio(prepared->folder, *game_directory, environment.package,
                                        starter(studio), std::nullopt, environment.free_space);
    if (!started) return std::unexpected(studio_error(started.error()));
    return *started;
}

std::expected<std::uint32_t, CommandError> open_note_block_studio(ShellHandle& shell,
                                                                  NoteBlockStudioState& studio) {
    return open_note_block_studio(shell, studio, launcher_studio_environment());
}

// Only opens the directory, where open_note_block_studio prepares it with prepare_game_folder.
// Listing and opening a song both come through here, so they report an unusable directory in the
// same way.
std::expected<game_folder::GameFolder, CommandError> open_songs_root(
    const std::filesystem::path& game_directory) {
    auto game = game_folder::GameFolder::open(game_directory);
    if (!game) {
        return std::unexpected(
            to_command_error(music::SongFileError::folder(std::move(game.error()))));
    }
    return std::move(*game);
}

std::expected<std::vector<music::StudioSongFile>, CommandError> list_studio_songs(
    ShellHandle& shell, const StudioEnvironment& environment) {
    auto game_directory = settings::managed_game_directory(shell.app_data_environment());
    if (!game_directory) return std::unexpected(to_command_error(game_directory.error()));
    auto game = open_songs_root(*game_directory);
    if (!game) return std::unexpected(std::move(game.error()));
    // The open root and the configured path go in together and must name the same directory; both
    // come from the one game_directory read above.
    auto listed = music::list_studio_songs_files(
        *game, *game_directory,
        songs_folder_surroundings(shell, *game_directory, environment.package));
    if (!listed) return std::unexpected(to_command_error(listed.error()));
    return std::move(*listed);
}

std::expected<std::vector<music::StudioSongFile>, CommandError> list_studio_songs(
    ShellHandle& shell) {
    return list_studio_songs(shell, launcher_studio_environment());
}

// Works in three stages: check the arguments, download under the session, then store and start
// under the launch lock. A failure in one stage leaves the later ones undone, so a failed download
// opens no folder and starts nothing.
std::expected<std::string, CommandError> open_song_in_studio(ShellHandle& shell, AuthState& auth,
                                                             NoteBlockStudioState& studio,
                                                             std::string_view song_id,
                                                             std::string_view sha256,
                                                             const SessionServices& services,
                                                             const StudioEnvironment& environment) {
    constexpr std::size_t sha256_length = 64;
    // The length is tested apart from the digits: a digest of 63 correct digits is refused for its
    // size alone.
    if (!music::is_valid_song_id(song_id) || sha256.size() != sha256_length ||
        music::has_non_lowercase_hex(sha256)) {
        return std::unexpected(CommandError::song_request_invalid());
    }
    // The session must be live, but the file is fetched without the token.
    auto bytes =
        with_renewed_session(auth, services,
                             [&](const api::ApiClient& client)
                                 -> std::expected<std::vector<std::uint8_t>, CommandError> {
                                 auto downloaded = music::download_song_file(client, sha256);
                                 if (!downloaded) {
                                     // The second argument is the answer for a song the API does
                                     // not have, so the page sees the same error as for a
                                     // malformed id or digest.
                                     return std::unexpected(to_command_error(
                                         downloaded.error(), CommandError::song_request_invalid()));
                                 }
                                 return std::move(*downloaded);
                             });
    if (!bytes) return std::unexpected(bytes.error());

    // Taken only now so that a slow download does not hold up open_note_block_studio. From here to
    // the return, storing the song and starting the studio are one step to other launches.
    const auto launch = studio.launch.lock();
    auto game_directory = settings::managed_game_directory(shell.app_data_environment());
    if (!game_directory) return std::unexpected(to_command_error(game_directory.error()));
    // One root for both: the song is stored in the very directory the studio then starts from.
    auto game = open_songs_root(*game_directory);
    if (!game) return std::unexpected(std::move(game.error()));
    auto stored = music::save_song_file(
        *game, *game_directory,
        songs_folder_surroundings(shell, *game_directory, environment.package), song_id, *bytes);
    if (!stored) return std::unexpected(to_command_error(stored.error()));
    // The stored name is UTF-8 text, while a path built straight from a narrow string is read in
    // the platform's own encoding; the conversion keeps names outside ASCII intact.
    const std::filesystem::path song =
        music::songs_directory(*game_directory) / platform::path_from_utf8(*stored);
    auto started = music::ensure_note_block_studio(*game, *game_directory, environment.package,
                                                   starter(studio), song, environment.free_space);
    // A studio that runs already keeps running without the song, which stays stored.
    if (!started && started.error().kind() != music::StudioError::Kind::AlreadyRunning) {
        // The song saved above is not removed here, so it stays in the songs folder although the
        // command fails.
        return std::unexpected(studio_error(started.error()));
    }
    // Moved out only at the end, because the song's path above is built from this name.
    return std::move(*stored);
}

std::expected<std::string, CommandError> open_song_in_studio(ShellHandle& shell, AuthState& auth,
                                                             NoteBlockStudioState& studio,
                                                             std::string_view song_id,
                                                             std::string_view sha256) {
    return open_song_in_studio(shell, auth, studio, song_id, sha256, launcher_session_services(),
                               launcher_studio_environment());
}

}  // namespace tamsel::commands
