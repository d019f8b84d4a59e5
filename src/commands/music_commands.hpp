// The music library's commands: the three song lists, publishing and withdrawing a song, disc
// requests, a moderator's decision and the song now playing. The dispatcher takes their page
// parameters and checks the window before calling them.
//
// Each runs in the authenticated frame (commands/authenticated_command.hpp): its own argument
// rules first, before any lock, so a refused argument ("TMS-MUSIC-0004") costs no request and
// never waits behind another command; then the operation lock, a fresh session and one bearer
// request, whose answer and every song card in it are checked before the page sees any of it. A
// refusal by the API (400, or 403 where the answer rules say so) is "TMS-MUSIC-0004" too; the API's
// reasons are never read. Nothing is kept between calls, and nothing the API has taken is repeated
// or undone.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_error.hpp"
#include "commands/managed_states.hpp"
#include "commands/session_commands.hpp"
#include "commands/shell_handle.hpp"
#include "music/song_records.hpp"

namespace tamsel::commands {

// The signed-in player's own songs, in the API's order.
std::expected<std::vector<music::SongCard>, CommandError> list_my_songs(
    AuthState& state, const SessionServices& services);
std::expected<std::vector<music::SongCard>, CommandError> list_my_songs(AuthState& state);

// The library: `search` of at most 48 characters as sent, trimmed of white space before it goes
// into the query (an empty one asks for the whole library).
std::expected<std::vector<music::SongCard>, CommandError> list_music_library(
    AuthState& state, std::string_view search, const SessionServices& services);
std::expected<std::vector<music::SongCard>, CommandError> list_music_library(
    AuthState& state, std::string_view search);

// The songs waiting for a moderator; whether the player may see them is the API's decision.
std::expected<std::vector<music::SongCard>, CommandError> list_songs_for_review(
    AuthState& state, const SessionServices& services);
std::expected<std::vector<music::SongCard>, CommandError> list_songs_for_review(AuthState& state);

// Publishes the song `file_name` of the songs folder with a title of 1 to 48 and a description of
// at most 128 characters, both trimmed of white space. The texts, then the file (read before any
// lock or request; its failures are "TMS-MUSIC-0001" to "TMS-MUSIC-0004"), then the upload: the
// new song's checked card and the API's warnings.
std::expected<music::SongResponse, CommandError> publish_song(ShellHandle& shell, AuthState& state,
                                                              std::string_view file_name,
                                                              std::string_view title,
                                                              std::string_view description,
                                                              const SessionServices& services);
std::expected<music::SongResponse, CommandError> publish_song(ShellHandle& shell, AuthState& state,
                                                              std::string_view file_name,
                                                              std::string_view title,
                                                              std::string_view description);

// Withdraws one of the player's songs; only 204 is success.
std::expected<void, CommandError> withdraw_song(AuthState& state, std::string_view song_id,
                                                const SessionServices& services);
std::expected<void, CommandError> withdraw_song(AuthState& state, std::string_view song_id);

// Asks for 1 to 3 discs of a song (0 asks for one, more than 3 for three).
std::expected<void, CommandError> request_song_disc(AuthState& state, std::string_view song_id,
                                                    std::uint8_t amount,
                                                    const SessionServices& services);
std::expected<void, CommandError> request_song_disc(AuthState& state, std::string_view song_id,
                                                    std::uint8_t amount);

// Approves or rejects a song waiting for review: the song's checked card.
std::expected<music::SongCard, CommandError> moderate_song(AuthState& state,
                                                           std::string_view song_id, bool approve,
                                                           const SessionServices& services);
std::expected<music::SongCard, CommandError> moderate_song(AuthState& state,
                                                           std::string_view song_id, bool approve);

// The song the network's server plays, or nullopt (null to the page).
std::expected<std::optional<music::NowPlayingSong>, CommandError> get_now_playing(
    AuthState& state, const SessionServices& services);
std::expected<std::optional<music::NowPlayingSong>, CommandError> get_now_playing(AuthState& state);

}  // namespace tamsel::commands
