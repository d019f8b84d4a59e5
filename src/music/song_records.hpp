// The songs of the network's music library as the API describes them: the song card, the answers
// that carry cards, the song now playing and the answer to a disc request; how an answer is read
// into them, the checks every card passes before the page sees it, and their JSON for the page.
//
//     auto list = parse_song_list_response(body);              // the strict record reader
//     auto cards = validate_song_cards(client, std::move(list->songs));
//
// Reading follows the API's record rules (core/json_record.hpp): an object with exactly the
// record's keys in any order, or an array of its fields in declaration order; no unknown,
// repeated or missing key; unsigned fields only from integer lexemes that fit; a card's state also
// as the one-key object {"review": null}. Every failure is InvalidResponse. Writing gives compact
// JSON with every key in declaration order (publishedAt absent as null). Nothing here does I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "api/api_client.hpp"
#include "core/json_record.hpp"

namespace tamsel::music {

// Where a song is in moderation.
enum class SongState : std::uint8_t { Review, Published, Rejected, Withdrawn };

// One song of the server's library; the field order is the array form's and the page's.
struct SongCard {
    std::string id;
    std::string title;
    // The author's player name.
    std::string author;
    std::string description;
    SongState state = SongState::Review;
    std::uint32_t version = 0;
    // SHA-256 of the song file, lower-case hexadecimal.
    std::string sha256;
    // SHA-256 of the local file it was published from: how the page finds a file's card.
    std::string sourceSha256;
    // Where the song file is fetched: exactly song_file_address(client, sha256).
    std::string url;
    // May carry a fraction.
    double durationSeconds = 0.0;
    std::uint32_t noteCount = 0;
    std::uint32_t layerCount = 0;
    std::uint32_t byteSize = 0;
    bool usesExtendedRange = false;
    bool onServer = false;
    // Time stamps as the API words them; never parsed.
    std::string updatedAt;
    std::optional<std::string> publishedAt;

    friend bool operator==(const SongCard&, const SongCard&) = default;
};

// The answer of the three lists, in the API's order.
struct SongListResponse {
    std::vector<SongCard> songs;

    friend bool operator==(const SongListResponse&, const SongListResponse&) = default;
};

// The answer of a publication and of a moderation decision; the warning words are the API's and
// are passed on unread.
struct SongResponse {
    SongCard song;
    std::vector<std::string> warnings;

    friend bool operator==(const SongResponse&, const SongResponse&) = default;
};

struct NowPlayingSong {
    std::string songId;
    std::string title;
    std::string author;
    std::string sha256;
    std::string url;
    bool paused = false;
    std::string updatedAt;

    friend bool operator==(const NowPlayingSong&, const NowPlayingSong&) = default;
};

// A missing or null "nowPlaying" reads as nothing playing.
struct NowPlayingResponse {
    std::optional<NowPlayingSong> nowPlaying;

    friend bool operator==(const NowPlayingResponse&, const NowPlayingResponse&) = default;
};

struct DiscJobResponse {
    std::uint64_t jobId = 0;

    friend bool operator==(const DiscJobResponse&, const DiscJobResponse&) = default;
};

inline constexpr std::size_t max_song_id_bytes = 48;
inline constexpr std::size_t max_song_title_chars = 48;
inline constexpr std::size_t max_song_description_chars = 128;
inline constexpr std::size_t min_author_bytes = 3;
inline constexpr std::size_t max_author_bytes = 16;
inline constexpr std::uint32_t max_song_file_bytes = 1'048'576;
inline constexpr std::size_t max_updated_at_bytes = 64;
// Followed by a song file's sha256, relative to the API's base address.
inline constexpr std::string_view song_file_prefix = "api/v1/music/nbs/";

// The answers as read from a body that the API's answer rules accepted.
std::expected<SongListResponse, api::ApiErrorKind> parse_song_list_response(std::string_view body);
std::expected<SongResponse, api::ApiErrorKind> parse_song_response(std::string_view body);
std::expected<NowPlayingResponse, api::ApiErrorKind> parse_now_playing_response(
    std::string_view body);
std::expected<DiscJobResponse, api::ApiErrorKind> parse_disc_job_response(std::string_view body);

// The song-id rule: 1 to 48 bytes, each '-', '0'-'9' or 'a'-'z'. An id that passes can stand in
// a request path without escaping.
bool is_valid_song_id(std::string_view id);

// True as soon as one byte is outside '0'-'9' and 'a'-'f'; false for an empty text, so callers
// check the length first.
bool has_non_lowercase_hex(std::string_view text);

// A card's own fields, in this order: the id rule; sha256 exactly 64 lower-case hexadecimal
// digits; a title of at most 48 and a description of at most 128 Unicode scalar values (either
// may be empty); an author of 3 to 16 bytes of A-Z, a-z, 0-9 and '_'; byteSize at most 1 MiB;
// updatedAt at most 64 bytes. The other fields are the API's and pass as they are.
bool validate_song_metadata(const SongCard& card);

// `path` resolved against the client's base address as every endpoint is; PolicyRejected when it
// cannot be.
std::expected<net::Url, api::ApiErrorKind> join_api_url(const api::ApiClient& client,
                                                        std::string_view path);

// The serialised address a song file is served from: "api/v1/music/nbs/" and the digest joined
// onto the base address.
std::expected<std::string, api::ApiErrorKind> song_file_address(const api::ApiClient& client,
                                                                std::string_view sha256);

// The card unchanged when its fields pass validate_song_metadata (else InvalidResponse) and its
// url equals song_file_address byte for byte (else InvalidResponse; PolicyRejected when the
// address cannot be formed). So a trailing slash, a query, an explicit ":443" or an upper-case
// host letter are refused.
std::expected<SongCard, api::ApiErrorKind> validate_song_card(const api::ApiClient& client,
                                                              SongCard card);

// Every card checked in order; the first failure fails the whole list, and no card is returned.
std::expected<std::vector<SongCard>, api::ApiErrorKind> validate_song_cards(
    const api::ApiClient& client, std::vector<SongCard> cards);

// The song now playing checked as a card's address is: sha256 exactly 64 lower-case hexadecimal
// digits and url equal to song_file_address. Its other fields pass unchecked.
std::expected<NowPlayingSong, api::ApiErrorKind> validate_now_playing_song(
    const api::ApiClient& client, NowPlayingSong song);

}  // namespace tamsel::music

template <>
struct tamsel::core::JsonEnum<tamsel::music::SongState> {
    static constexpr std::string_view name = "SongState";
    static constexpr std::pair<tamsel::music::SongState, std::string_view> values[] = {
        {tamsel::music::SongState::Review, "review"},
        {tamsel::music::SongState::Published, "published"},
        {tamsel::music::SongState::Rejected, "rejected"},
        {tamsel::music::SongState::Withdrawn, "withdrawn"}};
};

template <>
struct tamsel::core::JsonRecord<tamsel::music::SongCard> {
    using C = tamsel::music::SongCard;
    static constexpr std::string_view name = "SongCard";
    static constexpr auto fields = std::make_tuple(
        json_field("id", &C::id), json_field("title", &C::title), json_field("author", &C::author),
        json_field("description", &C::description),
        json_field("state", &C::state, JsonEnumForm::StringOrObject),
        json_field("version", &C::version), json_field("sha256", &C::sha256),
        json_field("sourceSha256", &C::sourceSha256), json_field("url", &C::url),
        json_field("durationSeconds", &C::durationSeconds), json_field("noteCount", &C::noteCount),
        json_field("layerCount", &C::layerCount), json_field("byteSize", &C::byteSize),
        json_field("usesExtendedRange", &C::usesExtendedRange),
        json_field("onServer", &C::onServer), json_field("updatedAt", &C::updatedAt),
        json_field("publishedAt", &C::publishedAt));
};

template <>
struct tamsel::core::JsonRecord<tamsel::music::SongListResponse> {
    static constexpr std::string_view name = "SongListResponse";
    static constexpr auto fields =
        std::make_tuple(json_field("songs", &tamsel::music::SongListResponse::songs));
};

template <>
struct tamsel::core::JsonRecord<tamsel::music::SongResponse> {
    static constexpr std::string_view name = "SongResponse";
    static constexpr auto fields =
        std::make_tuple(json_field("song", &tamsel::music::SongResponse::song),
                        json_field("warnings", &tamsel::music::SongResponse::warnings));
};

template <>
struct tamsel::core::JsonRecord<tamsel::music::NowPlayingSong> {
    using S = tamsel::music::NowPlayingSong;
    static constexpr std::string_view name = "NowPlayingSong";
    static constexpr auto fields =
        std::make_tuple(json_field("songId", &S::songId), json_field("title", &S::title),
                        json_field("author", &S::author), json_field("sha256", &S::sha256),
                        json_field("url", &S::url), json_field("paused", &S::paused),
                        json_field("updatedAt", &S::updatedAt));
};

template <>
struct tamsel::core::JsonRecord<tamsel::music::NowPlayingResponse> {
    static constexpr std::string_view name = "NowPlayingResponse";
    static constexpr auto fields =
        std::make_tuple(json_field("nowPlaying", &tamsel::music::NowPlayingResponse::nowPlaying));
};

template <>
struct tamsel::core::JsonRecord<tamsel::music::DiscJobResponse> {
    static constexpr std::string_view name = "DiscJobResponse";
    static constexpr auto fields =
        std::make_tuple(json_field("jobId", &tamsel::music::DiscJobResponse::jobId));
};
