/*
 * Builds each request's path and JSON body, sends it through the caller's ApiClient and turns the
 * answer into checked records or one ApiErrorKind. Most exchanges go through api::read_json and
 * then a validate function, so a card reaches the caller only after both have passed. Two take
 * other routes: a withdrawal reads just the status, and a song download streams into a
 * SongFileSink and is then compared with its digest. Bodies are written before anything is sent,
 * so a failure there leaves the API untouched.
 */
#include "music/music_api.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "api/read_json.hpp"
#include "core/json_writer.hpp"
#include "core/sha256.hpp"
#include "core/utf8.hpp"
#include "net/http.hpp"
#include "net/url.hpp"

namespace tamsel::music {

namespace {

constexpr std::uint32_t max_discs = 3;

// Joins the parts without escaping: library_endpoint, an id and "/disc" give
// "api/v1/music/songs/<id>/disc". Without a suffix the path ends at the id.
std::string song_path(std::string_view prefix, std::string_view song_id,
                      std::string_view suffix = {}) {
    std::string path(prefix);
    path += '/';
    path += song_id;
    path += suffix;
    return path;
}

// Only text that is not UTF-8 fails to write, and the page's arguments are UTF-8; such a request
// could not be sent.
template <class Body>
std::expected<std::string, api::ApiErrorKind> body_of(const Body& body) {
    auto text = core::write_json_compact(body);
    if (!text) return std::unexpected(api::ApiErrorKind::Transport);
    return std::move(*text);
}

// The song download's answer: judged by its status, then the body kept up to its limit.
class SongFileSink final : public net::HttpSink {
public:
    bool on_head(const net::HttpHead& head) override {
        // The kind is kept because the false returned below cannot say why; download_song_file
        // reads it after the send.
        refusal_ = kind_for_song_download(head.status);
        return !refusal_;
    }
    bool on_body(std::span<const std::uint8_t> chunk) override {
        // The subtraction cannot wrap, since body_ never grows past the limit. With 1,048,000
        // bytes held, a chunk of 576 still fits, while one of 577 is refused whole and ends the
        // download.
        if (chunk.size() > max_song_download_bytes - body_.size()) {
            refusal_ = api::ApiErrorKind::InvalidResponse;
            return false;
        }
        body_.insert(body_.end(), chunk.begin(), chunk.end());
        return true;
    }

    const std::optional<api::ApiErrorKind>& refusal() const { return refusal_; }
    // Moves the bytes out, so it is for one call after the send has ended.
    std::vector<std::uint8_t> take_body() { return std::move(body_); }

private:
    // Empty as long as neither the status nor the size has been refused.
    std::optional<api::ApiErrorKind> refusal_;
    std::vector<std::uint8_t> body_;
};

}  // namespace

// Counts code points, not bytes: 48 two-byte letters pass although they take 96 bytes. Text that
// yields no count is refused.
bool is_valid_search_text(std::string_view search) {
    const auto count = core::utf8_code_point_count(search);
    return count && *count <= max_search_chars;
}

std::string library_path(std::string_view search) {
    std::vector<net::FormPair> pairs{{"limit", "50"}};
    // Text of white space alone adds no search pair and so asks for the plain list. "  night song
    // " becomes "limit=50&search=night+song".
    const std::string_view trimmed = core::trim_white_space(search);
    if (!trimmed.empty()) pairs.emplace_back("search", std::string(trimmed));
    std::string path(library_endpoint);
    path += '?';
    path += net::form_urlencode(pairs);
    return path;
}

std::uint32_t disc_amount(std::uint8_t requested) {
    // The explicit 32-bit type lets the 8-bit request and the limit be compared as one type: 0
    // gives 1, 2 stays 2 and 200 gives 3.
    return std::clamp<std::uint32_t>(requested, 1, max_discs);
}

std::optional<api::ApiErrorKind> kind_for_withdrawal(int status) {
    switch (status) {
        case 204:
            return std::nullopt;
        case 400:
            return api::ApiErrorKind::Rejected;
        case 401:
            return api::ApiErrorKind::Unauthorized;
        case 503:
            return api::ApiErrorKind::Unavailable;
        default:
            // 403 included: the withdrawal has its own table, not that of the JSON answers.
            return api::ApiErrorKind::InvalidResponse;
    }
}

std::expected<std::vector<SongCard>, api::ApiErrorKind> request_song_list(
    const api::ApiClient& client, std::string_view access_token, std::string_view path) {
    auto answer = api::read_json<SongListResponse>(
        client, api::ApiRequest::get(path).with_bearer(access_token));
    if (!answer) return std::unexpected(answer.error());
    return validate_song_cards(client, std::move(answer->songs));
}

std::expected<SongResponse, api::ApiErrorKind> send_publication(const api::ApiClient& client,
                                                                std::string_view access_token,
                                                                const PublishSongRequest& request) {
    const auto body = body_of(request);
    if (!body) return std::unexpected(body.error());
    auto answer = api::read_json<SongResponse>(
        client, api::ApiRequest::post(own_songs_endpoint, *body).with_bearer(access_token));
    if (!answer) return std::unexpected(answer.error());
    // The card is moved out, checked and put back, which leaves the answer's other fields as they
    // came. The API has already answered by now, so an error here does not mean that nothing was
    // published.
    auto card = validate_song_card(client, std::move(answer->song));
    if (!card) return std::unexpected(card.error());
    answer->song = std::move(*card);
    return std::move(*answer);
}

std::expected<void, api::ApiErrorKind> send_withdrawal(const api::ApiClient& client,
                                                       std::string_view access_token,
                                                       std::string_view song_id) {
    const std::string path = song_path(own_songs_endpoint, song_id);
    const auto status =
        api::read_status(client, api::ApiRequest::remove(path).with_bearer(access_token));
    if (!status) return std::unexpected(status.error());
    // A kind here is the failure; only a 204 yields none and falls through to success.
    if (const auto kind = kind_for_withdrawal(*status)) return std::unexpected(*kind);
    return {};
}

std::expected<void, api::ApiErrorKind> send_disc_request(const api::ApiClient& client,
                                                         std::string_view access_token,
                                                         std::string_view song_id,
                                                         std::uint8_t requested_amount) {
    // The amount is brought into range before it is written, so the body never carries 0 or more
    // than 3.
    const auto body = body_of(DiscRequest{disc_amount(requested_amount)});
    if (!body) return std::unexpected(body.error());
    const std::string path = song_path(library_endpoint, song_id, "/disc");
    const auto answer = api::read_json<DiscJobResponse>(
        client, api::ApiRequest::post(path, *body).with_bearer(access_token));
    if (!answer) return std::unexpected(answer.error());
    return {};
}

std::expected<SongCard, api::ApiErrorKind> send_moderation_decision(const api::ApiClient& client,
                                                                    std::string_view access_token,
                                                                    std::string_view song_id,
                                                                    bool approve) {
    const auto body = body_of(ModerationDecision{approve ? "approve" : "reject"});
    if (!body) return std::unexpected(body.error());
    // The same endpoint without an id lists the songs for review; with one it takes the decision.
    const std::string path = song_path(review_queue_endpoint, song_id);
    auto answer = api::read_json<SongResponse>(
        client, api::ApiRequest::post(path, *body).with_bearer(access_token));
    if (!answer) return std::unexpected(answer.error());
    return validate_song_card(client, std::move(answer->song));
}

std::optional<api::ApiErrorKind> kind_for_song_download(int status) {
    // Every 2xx passes, a 206 too; a body that is only part of the file is caught later by the
    // digest.
    if (status >= 200 && status <= 299) return std::nullopt;
    switch (status) {
        case 401:
            return api::ApiErrorKind::Unauthorized;
        case 404:
            return api::ApiErrorKind::Rejected;
        case 503:
            return api::ApiErrorKind::Unavailable;
        default:
            return api::ApiErrorKind::InvalidResponse;
    }
}

std::expected<std::vector<std::uint8_t>, api::ApiErrorKind> download_song_file(
    const api::ApiClient& client, std::string_view sha256) {
    std::string path(song_file_prefix);
    path += sha256;
    SongFileSink sink;
    const auto head = client.send(api::ApiRequest::get(path), sink);
    // The sink's refusal is looked at before the send's own result: a transfer the sink stopped
    // may also come back as an error, which would hide the real reason, such as Rejected for a
    // 404.
    if (sink.refusal()) return std::unexpected(*sink.refusal());
    if (!head) return std::unexpected(head.error());
    std::vector<std::uint8_t> body = sink.take_body();
    const auto digest = core::sha256_hex(body);
    // A hash that could not be computed counts as a mismatch, so unchecked bytes are not returned.
    if (!digest || *digest != sha256) return std::unexpected(api::ApiErrorKind::InvalidResponse);
    return body;
}

std::expected<std::optional<NowPlayingSong>, api::ApiErrorKind> request_now_playing(
    const api::ApiClient& client, std::string_view access_token) {
    auto answer = api::read_json<NowPlayingResponse>(
        client, api::ApiRequest::get(now_playing_endpoint).with_bearer(access_token));
    if (!answer) return std::unexpected(answer.error());
    // No song playing is a success that holds an empty optional, so callers test two levels: first
    // for an error, then for a song.
    if (!answer->nowPlaying) return std::optional<NowPlayingSong>{};
    auto song = validate_now_playing_song(client, std::move(*answer->nowPlaying));
    if (!song) return std::unexpected(song.error());
    return std::optional<NowPlayingSong>(std::move(*song));
}

}  // namespace tamsel::music
