// The music library's exchanges with the network's API, each one bearer request read by the
// API's answer rules (api/read_json.hpp) with every song card it carries checked
// (song_records.hpp). The commands (commands/music_commands.hpp) add the session around them.
//
//   GET    api/v1/account/songs                 own songs           -> SongListResponse
//   POST   api/v1/account/songs                 PublishSongRequest  -> SongResponse
//   DELETE api/v1/account/songs/<id>            withdrawal          -> 204 only, never read
//   GET    api/v1/music/songs?limit=50[&search] the library         -> SongListResponse
//   POST   api/v1/music/songs/<id>/disc         DiscRequest         -> DiscJobResponse
//   GET    api/v1/music/moderation              songs for review    -> SongListResponse
//   POST   api/v1/music/moderation/<id>         ModerationDecision  -> SongResponse
//   GET    api/v1/music/now-playing                                 -> NowPlayingResponse
//   GET    api/v1/music/nbs/<sha256>            anonymous           -> the song file's bytes
//
// Song ids are placed into paths as they are: callers pass only ids that is_valid_song_id
// accepts. Nothing here keeps state, retries or undoes a request the API has taken.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api/api_client.hpp"
#include "core/json_record.hpp"
#include "music/song_records.hpp"

namespace tamsel::music {

// The body of a publication; written compactly with the keys in this order.
struct PublishSongRequest {
    std::string title;
    std::string description;
    // The whole song file in standard, padded base64.
    std::string nbsBase64;
};

struct DiscRequest {
    std::uint32_t amount = 1;
};

struct ModerationDecision {
    std::string decision;  // "approve" or "reject"
};

inline constexpr std::string_view own_songs_endpoint = "api/v1/account/songs";
inline constexpr std::string_view library_endpoint = "api/v1/music/songs";
inline constexpr std::string_view review_queue_endpoint = "api/v1/music/moderation";
inline constexpr std::string_view now_playing_endpoint = "api/v1/music/now-playing";
inline constexpr std::size_t max_search_chars = 48;

// The search rule, on the text as the page sent it: at most 48 Unicode scalar values before any
// trimming.
bool is_valid_search_text(std::string_view search);

// The library's relative address: "api/v1/music/songs?limit=50", then "&search=" and the text
// trimmed of Unicode white space when that is not empty, each part form-urlencoded.
std::string library_path(std::string_view search);

// The number of discs asked for: 0 counts as 1, and at most 3.
std::uint32_t disc_amount(std::uint8_t requested);

// The status table of a withdrawal (its answer is never read): 204 succeeds (nullopt), 400 is
// Rejected, 401 Unauthorized, 503 Unavailable, and every other status, 200, 202, 403 and 404
// included, InvalidResponse.
std::optional<api::ApiErrorKind> kind_for_withdrawal(int status);

// A list endpoint's checked cards, in the API's order: own_songs_endpoint, review_queue_endpoint
// or a library_path.
std::expected<std::vector<SongCard>, api::ApiErrorKind> request_song_list(
    const api::ApiClient& client, std::string_view access_token, std::string_view path);

// POST of the publication: the answer with its card checked, its warnings as the API gave them.
std::expected<SongResponse, api::ApiErrorKind> send_publication(const api::ApiClient& client,
                                                                std::string_view access_token,
                                                                const PublishSongRequest& request);

// DELETE of one own song, judged by kind_for_withdrawal.
std::expected<void, api::ApiErrorKind> send_withdrawal(const api::ApiClient& client,
                                                       std::string_view access_token,
                                                       std::string_view song_id);

// POST of a disc request; the job id is read to prove the answer whole, then dropped.
std::expected<void, api::ApiErrorKind> send_disc_request(const api::ApiClient& client,
                                                         std::string_view access_token,
                                                         std::string_view song_id,
                                                         std::uint8_t requested_amount);

// POST of a moderator's decision: the song's checked card (the answer's warnings are dropped).
std::expected<SongCard, api::ApiErrorKind> send_moderation_decision(const api::ApiClient& client,
                                                                    std::string_view access_token,
                                                                    std::string_view song_id,
                                                                    bool approve);

inline constexpr std::size_t max_song_download_bytes = 1'048'576;

// The status table of a song download (whose body is read only after a 2xx): nullopt for 200 to
// 299, Unauthorized for 401, Rejected for 404 (the API has no such song), Unavailable for 503,
// and InvalidResponse for every other status, 400 and 403 included.
std::optional<api::ApiErrorKind> kind_for_song_download(int status);

// GET of a song file by its digest (64 lower-case hexadecimal digits, checked by the caller),
// without any credential. Its Content-Type and Content-Length are not looked at; the body is
// read to at most 1 MiB (more is InvalidResponse, a broken one Transport) and must hash to the
// digest (else InvalidResponse, and the bytes are dropped).
std::expected<std::vector<std::uint8_t>, api::ApiErrorKind> download_song_file(
    const api::ApiClient& client, std::string_view sha256);

// The song now playing with its address checked, or nullopt when none is.
std::expected<std::optional<NowPlayingSong>, api::ApiErrorKind> request_now_playing(
    const api::ApiClient& client, std::string_view access_token);

}  // namespace tamsel::music

template <>
struct tamsel::core::JsonRecord<tamsel::music::PublishSongRequest> {
    using R = tamsel::music::PublishSongRequest;
    static constexpr std::string_view name = "PublishSongRequest";
    static constexpr auto fields =
        std::make_tuple(json_field("title", &R::title), json_field("description", &R::description),
                        json_field("nbsBase64", &R::nbsBase64));
};

template <>
struct tamsel::core::JsonRecord<tamsel::music::DiscRequest> {
    static constexpr std::string_view name = "DiscRequest";
    static constexpr auto fields =
        std::make_tuple(json_field("amount", &tamsel::music::DiscRequest::amount));
};

template <>
struct tamsel::core::JsonRecord<tamsel::music::ModerationDecision> {
    static constexpr std::string_view name = "ModerationDecision";
    static constexpr auto fields =
        std::make_tuple(json_field("decision", &tamsel::music::ModerationDecision::decision));
};
