/*
 * Fetches the public home summary and accepts it only whole. read_json settles transport, status
 * and JSON shape first; the size rules then run on the decoded record, so a single oversized item
 * refuses the entire snapshot.
 */
#include "api/home.hpp"

#include "api/read_json.hpp"

namespace tamsel::api {

namespace {

bool length_within(std::string_view text, std::size_t min, std::size_t max) {
    // Both ends are included: a title of 480 bytes passes, an empty one or one of 481 does not.
    return text.size() >= min && text.size() <= max;
}

}  // namespace

bool validate_home_snapshot(const HomeSnapshot& snapshot) {
    if (snapshot.news.size() > max_news_items) return false;
    // Only an upper bound here and for the times: these texts may be empty.
    if (snapshot.capabilities.registrationUrl.size() > max_registration_url_bytes) return false;
    if (snapshot.server.checkedAt.size() > max_home_time_bytes) return false;
    for (const NewsItem& item : snapshot.news) {
        if (!length_within(item.id, 1, max_news_id_bytes) ||
            !length_within(item.title, 1, max_news_title_bytes) ||
            !length_within(item.summary, 1, max_news_summary_bytes) ||
            item.publishedAt.size() > max_home_time_bytes) {
            return false;
        }
    }
    return true;
}

std::expected<HomeSnapshot, ApiErrorKind> fetch_home_snapshot(const ApiClient& client) {
    auto snapshot = read_json<HomeSnapshot>(client, ApiRequest::get(home_endpoint));
    if (!snapshot) return std::unexpected(snapshot.error());
    if (!validate_home_snapshot(*snapshot)) return std::unexpected(ApiErrorKind::InvalidResponse);
    return snapshot;
}

}  // namespace tamsel::api
