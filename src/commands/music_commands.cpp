/*
 * Puts the page's music calls to the API and turns refusals into page errors. Each command ends in
 * authenticated(), which hands a callback the client and the access token; the callback makes one
 * music:: request, and answered() converts its error. Commands that take text or a song id check
 * it before that call, and publish_song also reads and encodes its file there. The forms with
 * SessionServices do the work, and those without pass in the launcher's own. Most callbacks borrow
 * the command's arguments by reference, so they must not be kept beyond the call.
 */
#include "commands/music_commands.hpp"

#include <utility>

#include "commands/authenticated_command.hpp"
#include "commands/error_conversions.hpp"
#include "commands/studio_commands.hpp"
#include "core/base64.hpp"
#include "core/utf8.hpp"
#include "music/music_api.hpp"
#include "music/song_files.hpp"
#include "settings/settings_file.hpp"

namespace tamsel::commands {

namespace {

// The music commands' one choice for a refused request: the shared table would name a skin.
CommandError music_error(api::ApiErrorKind kind) {
    return to_command_error(kind, CommandError::song_request_invalid());
}

// Moves a request's result into the commands' error type: the value passes through untouched and
// the error goes through music_error(). Taking the result as an rvalue lets a long list of song
// cards be moved out instead of copied.
template <class T>
std::expected<T, CommandError> answered(std::expected<T, api::ApiErrorKind>&& result) {
    if (!result) return std::unexpected(music_error(result.error()));
    // A void result has no value to move, so success is an empty result. The test must be `if
    // constexpr`: with a plain `if` the other branch would be compiled for void as well, and
    // std::move cannot take a void expression.
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// The shared body of the three list commands, which differ only in the path they ask for. `path`
// is a view that the callback reads during the request, so its text must live until this returns;
// a temporary string in the caller's argument does, as it lasts to the end of the full expression.
std::expected<std::vector<music::SongCard>, CommandError> song_list(AuthState& state,
                                                                    const SessionServices& services,
                                                                    std::string_view path) {
    return authenticated(state, services,
                         [&](const api::ApiClient& client, std::string_view token) {
                             return answered(music::request_song_list(client, token, path));
                         });
}

// Expects text that is already trimmed, so a title of blanks alone arrives empty, counts 0 and is
// refused. Code points are counted, not bytes: "é" takes two bytes in UTF-8 but counts as one.
// Text for which the helper gives no count is refused too.
bool is_valid_title(std::string_view trimmed) {
    const auto count = core::utf8_code_point_count(trimmed);
    return count && *count >= 1 && *count <= music::max_song_title_chars;
}

// Unlike a title, a description may be empty: a count of 0 passes, and only the upper limit or a
// missing count refuses it.
bool is_valid_description(std::string_view trimmed) {
    const auto count = core::utf8_code_point_count(trimmed);
    return count && *count <= music::max_song_description_chars;
}

// Returns the bare std::unexpected, which converts to any result type with a CommandError, so
// commands returning a list, a card or nothing can share it.
std::unexpected<CommandError> invalid_request() {
    return std::unexpected(CommandError::song_request_invalid());
}

}  // namespace

std::expected<std::vector<music::SongCard>, CommandError> list_my_songs(
    AuthState& state, const SessionServices& services) {
    return song_list(state, services, music::own_songs_endpoint);
}

std::expected<std::vector<music::SongCard>, CommandError> list_my_songs(AuthState& state) {
    return list_my_songs(state, launcher_session_services());
}

std::expected<std::vector<music::SongCard>, CommandError> list_music_library(
    AuthState& state, std::string_view search, const SessionServices& services) {
    // The length rule is applied to the text as it came, before trimming: 47 letters with a blank
    // at each end make 49 characters and are refused, although the trimmed text would fit.
    if (!music::is_valid_search_text(search)) return invalid_request();
    return song_list(state, services, music::library_path(search));
}

std::expected<std::vector<music::SongCard>, CommandError> list_music_library(
    AuthState& state, std::string_view search) {
    return list_music_library(state, search, launcher_session_services());
}

std::expected<std::vector<music::SongCard>, CommandError> list_songs_for_review(
    AuthState& state, const SessionServices& services) {
    return song_list(state, services, music::review_queue_endpoint);
}

std::expected<std::vector<music::SongCard>, CommandError> list_songs_for_review(AuthState& state) {
    return list_songs_for_review(state, launcher_session_services());
}

std::expected<music::SongResponse, CommandError> publish_song(ShellHandle& shell, AuthState& state,
                                                              std::string_view file_name,
                                                              std::string_view title,
                                                              std::string_view description,
                                                              const SessionServices& services) {
    music::PublishSongRequest request;
    // Trimming comes before the checks so that the text counted is the text sent: "  Song  "
    // counts 4, not 8.
    request.title = core::trim_white_space(title);
    request.description = core::trim_white_space(description);
    if (!is_valid_title(request.title) || !is_valid_description(request.description)) {
        return invalid_request();
    }
    // The file is read and encoded before the lock: a refused file costs no request and waits
    // behind no other command.
    auto game_directory = settings::managed_game_directory(shell.app_data_environment());
    if (!game_directory) return std::unexpected(to_command_error(game_directory.error()));
    const auto package = launcher_studio_environment().package;
    auto game = open_songs_root(*game_directory);
    // open_songs_root() already reports a CommandError, so its error is handed on as it is, unlike
    // the errors of the directory lookup before it and the file read after it.
    if (!game) return std::unexpected(std::move(game.error()));
    auto song = music::read_song_file(*game, *game_directory,
                                      songs_folder_surroundings(shell, *game_directory, package),
                                      file_name);
    if (!song) return std::unexpected(to_command_error(song.error()));
    // Base64 makes four characters of every three bytes, so a song of 3000 bytes adds 4000
    // characters to the request.
    request.nbsBase64 = core::base64_encode(std::string_view(song->bytes));
    // The encoded text is all the upload needs. Dropping the raw bytes here keeps them from being
    // held beside it through the wait for the lock and the whole request.
    song->bytes = {};

    return authenticated(state, services,
                         [&](const api::ApiClient& client, std::string_view token) {
                             return answered(music::send_publication(client, token, request));
                         });
}

std::expected<music::SongResponse, CommandError> publish_song(ShellHandle& shell, AuthState& state,
                                                              std::string_view file_name,
                                                              std::string_view title,
                                                              std::string_view description) {
    return publish_song(shell, state, file_name, title, description, launcher_session_services());
}

std::expected<void, CommandError> withdraw_song(AuthState& state, std::string_view song_id,
                                                const SessionServices& services) {
    // A refused id returns here, before authenticated() can wait for a lock or send anything. The
    // disc and moderation commands keep the same order.
    if (!music::is_valid_song_id(song_id)) return invalid_request();
    return authenticated(state, services,
                         [&](const api::ApiClient& client, std::string_view token) {
                             return answered(music::send_withdrawal(client, token, song_id));
                         });
}

std::expected<void, CommandError> withdraw_song(AuthState& state, std::string_view song_id) {
    return withdraw_song(state, song_id, launcher_session_services());
}

std::expected<void, CommandError> request_song_disc(AuthState& state, std::string_view song_id,
                                                    std::uint8_t amount,
                                                    const SessionServices& services) {
    // Only the id can refuse the call at this point. `amount` goes on to the request as given, so
    // 0 and 255 are not errors here.
    if (!music::is_valid_song_id(song_id)) return invalid_request();
    return authenticated(
        state, services, [&](const api::ApiClient& client, std::string_view token) {
            return answered(music::send_disc_request(client, token, song_id, amount));
        });
}

std::expected<void, CommandError> request_song_disc(AuthState& state, std::string_view song_id,
                                                    std::uint8_t amount) {
    return request_song_disc(state, song_id, amount, launcher_session_services());
}

std::expected<music::SongCard, CommandError> moderate_song(AuthState& state,
                                                           std::string_view song_id, bool approve,
                                                           const SessionServices& services) {
    if (!music::is_valid_song_id(song_id)) return invalid_request();
    // Approving and rejecting share this path: `approve` is simply passed to the request, and
    // either decision comes back as a song card.
    return authenticated(
        state, services, [&](const api::ApiClient& client, std::string_view token) {
            return answered(music::send_moderation_decision(client, token, song_id, approve));
        });
}

std::expected<music::SongCard, CommandError> moderate_song(AuthState& state,
                                                           std::string_view song_id, bool approve) {
    return moderate_song(state, song_id, approve, launcher_session_services());
}

std::expected<std::optional<music::NowPlayingSong>, CommandError> get_now_playing(
    AuthState& state, const SessionServices& services) {
    // The result has two layers: an error, or a success that may hold no song. answered() tests
    // only the outer one and moves the optional out whole, so "nothing is playing" reaches the
    // caller as a success and not as an error.
    return authenticated(state, services, [](const api::ApiClient& client, std::string_view token) {
        return answered(music::request_now_playing(client, token));
    });
}

std::expected<std::optional<music::NowPlayingSong>, CommandError> get_now_playing(
    AuthState& state) {
    return get_now_playing(state, launcher_session_services());
}

}  // namespace tamsel::commands
