/*
 * Reads the music API's answers into song records and checks the records before use. Control runs
 * in two steps: a parse function hands the body to api::parse_answer, which is where its errors
 * come from, and a validate function then judges the values. Parsing calls no validator, so a
 * caller that skips the second step holds unchecked fields. The validators check the digest first
 * and only then compare the record's url with the address formed from that digest and the client.
 * No state is kept between calls.
 */
#include "music/song_records.hpp"

#include <algorithm>

#include "api/read_json.hpp"
#include "core/ascii.hpp"
#include "core/hex.hpp"
#include "core/utf8.hpp"

namespace tamsel::music {

namespace {

constexpr std::size_t sha256_hex_length = 64;

bool is_song_id_byte(char c) {
    return c == '-' || core::is_ascii_digit(c) || core::is_ascii_lower(c);
}

bool is_author_byte(char c) {
    return c == '_' || core::is_ascii_alnum(c);
}

// Counts code points, not bytes: 48 two-byte letters fill 96 bytes and still pass a limit of 48. A
// text for which no count comes back is refused, whatever its length.
bool has_at_most_chars(std::string_view text, std::size_t limit) {
    const auto count = core::utf8_code_point_count(text);
    return count && *count <= limit;
}

// The address check shared by cards and the song now playing.
std::optional<api::ApiErrorKind> address_fault(const api::ApiClient& client,
                                               std::string_view sha256, std::string_view url) {
    // An empty result means the url matches. The digest goes into the path as it stands, so
    // callers have to check it first.
    const auto expected = song_file_address(client, sha256);
    if (!expected) return expected.error();
    if (url != *expected) return api::ApiErrorKind::InvalidResponse;
    return std::nullopt;
}

}  // namespace

std::expected<SongListResponse, api::ApiErrorKind> parse_song_list_response(std::string_view body) {
    return api::parse_answer<SongListResponse>(body);
}

std::expected<SongResponse, api::ApiErrorKind> parse_song_response(std::string_view body) {
    return api::parse_answer<SongResponse>(body);
}

std::expected<NowPlayingResponse, api::ApiErrorKind> parse_now_playing_response(
    std::string_view body) {
    return api::parse_answer<NowPlayingResponse>(body);
}

std::expected<DiscJobResponse, api::ApiErrorKind> parse_disc_job_response(std::string_view body) {
    return api::parse_answer<DiscJobResponse>(body);
}

bool is_valid_song_id(std::string_view id) {
    // The emptiness test is needed because all_of is true for an empty range.
    return !id.empty() && id.size() <= max_song_id_bytes &&
           std::ranges::all_of(id, is_song_id_byte);
}

bool has_non_lowercase_hex(std::string_view text) {
    return !std::ranges::all_of(
        text, [](char c) { return core::is_ascii_digit(c) || (c >= 'a' && c <= 'f'); });
}

bool validate_song_metadata(const SongCard& card) {
    // Both ends of each range are accepted: a byteSize of 1,048,576 passes and 1,048,577 fails.
    return is_valid_song_id(card.id) && core::is_lower_hex(card.sha256, sha256_hex_length) &&
           has_at_most_chars(card.title, max_song_title_chars) &&
           has_at_most_chars(card.description, max_song_description_chars) &&
           card.author.size() >= min_author_bytes && card.author.size() <= max_author_bytes &&
           std::ranges::all_of(card.author, is_author_byte) &&
           card.byteSize <= max_song_file_bytes && card.updatedAt.size() <= max_updated_at_bytes;
}

std::expected<net::Url, api::ApiErrorKind> join_api_url(const api::ApiClient& client,
                                                        std::string_view path) {
    auto address = client.endpoint(path);
    // The client's own error is dropped here, so callers see PolicyRejected for every failure to
    // form an address.
    if (!address) return std::unexpected(api::ApiErrorKind::PolicyRejected);
    return std::move(*address);
}

std::expected<std::string, api::ApiErrorKind> song_file_address(const api::ApiClient& client,
                                                                std::string_view sha256) {
    std::string path(song_file_prefix);
    path += sha256;
    auto address = join_api_url(client, path);
    if (!address) return std::unexpected(address.error());
    return address->href();
}

std::expected<SongCard, api::ApiErrorKind> validate_song_card(const api::ApiClient& client,
                                                              SongCard card) {
    if (!validate_song_metadata(card)) return std::unexpected(api::ApiErrorKind::InvalidResponse);
    if (const auto fault = address_fault(client, card.sha256, card.url)) {
        return std::unexpected(*fault);
    }
    return card;
}

std::expected<std::vector<SongCard>, api::ApiErrorKind> validate_song_cards(
    const api::ApiClient& client, std::vector<SongCard> cards) {
    // An empty list passes. If the third of five cards fails, the last two are not looked at.
    for (const SongCard& card : cards) {
        if (!validate_song_metadata(card)) {
            return std::unexpected(api::ApiErrorKind::InvalidResponse);
        }
        if (const auto fault = address_fault(client, card.sha256, card.url)) {
            return std::unexpected(*fault);
        }
    }
    return cards;
}

std::expected<NowPlayingSong, api::ApiErrorKind> validate_now_playing_song(
    const api::ApiClient& client, NowPlayingSong song) {
    // The length test catches an empty digest, which has_non_lowercase_hex alone would let
    // through.
    if (song.sha256.size() != sha256_hex_length || has_non_lowercase_hex(song.sha256)) {
        return std::unexpected(api::ApiErrorKind::InvalidResponse);
    }
    if (const auto fault = address_fault(client, song.sha256, song.url)) {
        return std::unexpected(*fault);
    }
    return song;
}

}  // namespace tamsel::music
