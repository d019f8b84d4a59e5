// Note Block Studio's commands: open_note_block_studio starts the studio from the installed
// client, list_studio_songs lists the songs folder, and open_song_in_studio downloads a song of
// the network's library into the songs folder and opens the studio with it. The dispatcher takes
// their page parameters and checks the window before calling them.
//
// The studio comes from the installed client's archive, proven against the package built into
// the launcher each time and extracted once (music/studio_package.hpp). NoteBlockStudioState's
// launch lock keeps the two commands that start it apart; open_song_in_studio takes it only after
// its download, when it no longer holds AuthState's operation lock.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_error.hpp"
#include "commands/managed_states.hpp"
#include "commands/session_commands.hpp"
#include "commands/shell_handle.hpp"
#include "game_folder/game_folder.hpp"
#include "music/song_files.hpp"
#include "music/studio_package.hpp"

namespace tamsel::commands {

// The package and where the studio lives; tests give their own.
struct StudioEnvironment {
    music::NoteBlockStudioPackage package;
    // The free space of a volume; empty asks the system.
    game_folder::FreeSpaceProbe free_space;
};

// The launcher's own: the built-in package and the system's free space.
StudioEnvironment launcher_studio_environment();

// Starts the studio without a song: the studio's process id. Needs an installed client
// ("TMS-STUDIO-0001" without one, before the archive is looked at); a studio the launcher started
// that still runs is "TMS-STUDIO-0003"; a missing archive "TMS-STUDIO-0001", one that fails its
// proof "TMS-STUDIO-0002", every other failure "TMS-STUDIO-0004". No network and no session.
std::expected<std::uint32_t, CommandError> open_note_block_studio(
    ShellHandle& shell, NoteBlockStudioState& studio, const StudioEnvironment& environment);
std::expected<std::uint32_t, CommandError> open_note_block_studio(ShellHandle& shell,
                                                                  NoteBlockStudioState& studio);

// The songs folder's songs, newest first (prepared first: its folder, the studio's older songs,
// the studio's settings).
std::expected<std::vector<music::StudioSongFile>, CommandError> list_studio_songs(
    ShellHandle& shell, const StudioEnvironment& environment);
std::expected<std::vector<music::StudioSongFile>, CommandError> list_studio_songs(
    ShellHandle& shell);

// Downloads the song whose file has `sha256` (anonymously, after a session renewal), stores it as
// "<song_id>.nbs" in the songs folder and starts the studio with it: the stored file's name. A
// studio that already runs is left as it is and the answer is the same. A bad id or digest is
// "TMS-MUSIC-0004" before any lock or request, and so is a song the API does not have (404).
std::expected<std::string, CommandError> open_song_in_studio(
    ShellHandle& shell, AuthState& auth, NoteBlockStudioState& studio, std::string_view song_id,
    std::string_view sha256, const SessionServices& services, const StudioEnvironment& environment);
std::expected<std::string, CommandError> open_song_in_studio(ShellHandle& shell, AuthState& auth,
                                                             NoteBlockStudioState& studio,
                                                             std::string_view song_id,
                                                             std::string_view sha256);

// The game directory's root for a command of the local songs, opened once for its whole run (a
// link as its last component, a missing or unreadable one is the songs folder's failure).
std::expected<game_folder::GameFolder, CommandError> open_songs_root(
    const std::filesystem::path& game_directory);

// Where the songs folder's surroundings are for a game directory: the studio folder's older
// "Songs" and the studio's settings file as the shell's environment names it.
music::SongsFolderSurroundings songs_folder_surroundings(
    ShellHandle& shell, const std::filesystem::path& game_directory,
    const music::NoteBlockStudioPackage& package);

}  // namespace tamsel::commands
