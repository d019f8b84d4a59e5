// The home snapshot: the API's public summary that the signed-in home screen shows (what the API
// offers, the game server's state and at most twenty news items). The launcher acts on nothing
// inside it; it only holds it to its shape and sizes and hands it to the page unchanged.
//
// Reading is the record mapping's strict form (unknown, repeated or missing members refused,
// enumerations exactly as written, player counts as u32 or null); sizes are byte counts of the
// decoded UTF-8 text.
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

namespace tamsel::api {

// Which environment of the API answered: its own statement, never compared with the client's mode.
enum class ApiEnvironment : std::uint8_t { Mock, Staging, Production };

enum class ServerState : std::uint8_t { Online, Offline, Maintenance, Unknown };

struct Capabilities {
    // Whether sign-in with the network's own nick and password is available.
    bool localAccounts = false;
    bool microsoftAccounts = false;
    // The web site's registration page; may be empty, its form is not examined.
    std::string registrationUrl;
    ApiEnvironment environment = ApiEnvironment::Production;

    friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

struct ServerStatus {
    ServerState state = ServerState::Unknown;
    // Nothing relates the two counts; either may be absent (null).
    std::optional<std::uint32_t> onlinePlayers;
    std::optional<std::uint32_t> maxPlayers;
    // The API's last look at the server, as the API words it; not parsed (the page parses it only
    // to show a time).
    std::string checkedAt;

    friend bool operator==(const ServerStatus&, const ServerStatus&) = default;
};

struct NewsItem {
    std::string id;
    std::string title;
    std::string summary;
    // As the API words it; not parsed.
    std::string publishedAt;

    friend bool operator==(const NewsItem&, const NewsItem&) = default;
};

struct HomeSnapshot {
    Capabilities capabilities;
    ServerStatus server;
    // In the API's order.
    std::vector<NewsItem> news;

    friend bool operator==(const HomeSnapshot&, const HomeSnapshot&) = default;
};

inline constexpr std::size_t max_news_items = 20;
inline constexpr std::size_t max_registration_url_bytes = 2048;
inline constexpr std::size_t max_home_time_bytes = 64;  // checkedAt, publishedAt
inline constexpr std::size_t max_news_id_bytes = 128;
inline constexpr std::size_t max_news_title_bytes = 480;
inline constexpr std::size_t max_news_summary_bytes = 1600;

// The size rules, whole or not at all (news is never cut, a bad item never dropped): at most 20
// items, registrationUrl at most 2,048 bytes, checkedAt at most 64, and per item id 1..128, title
// 1..480, summary 1..1,600 and publishedAt at most 64 bytes.
bool validate_home_snapshot(const HomeSnapshot& snapshot);

inline constexpr std::string_view home_endpoint = "api/v1/home";

// GET api/v1/home with no credentials (the endpoint is public), read by the API's answer rules as
// a HomeSnapshot and held to validate_home_snapshot; a refused snapshot is InvalidResponse.
std::expected<HomeSnapshot, ApiErrorKind> fetch_home_snapshot(const ApiClient& client);

}  // namespace tamsel::api

template <>
struct tamsel::core::JsonEnum<tamsel::api::ApiEnvironment> {
    static constexpr std::string_view name = "ApiEnvironment";
    static constexpr std::pair<tamsel::api::ApiEnvironment, std::string_view> values[] = {
        {tamsel::api::ApiEnvironment::Mock, "mock"},
        {tamsel::api::ApiEnvironment::Staging, "staging"},
        {tamsel::api::ApiEnvironment::Production, "production"},
    };
};

template <>
struct tamsel::core::JsonEnum<tamsel::api::ServerState> {
    static constexpr std::string_view name = "ServerState";
    static constexpr std::pair<tamsel::api::ServerState, std::string_view> values[] = {
        {tamsel::api::ServerState::Online, "online"},
        {tamsel::api::ServerState::Offline, "offline"},
        {tamsel::api::ServerState::Maintenance, "maintenance"},
        {tamsel::api::ServerState::Unknown, "unknown"},
    };
};

template <>
struct tamsel::core::JsonRecord<tamsel::api::Capabilities> {
    static constexpr std::string_view name = "Capabilities";
    static constexpr auto fields = std::make_tuple(
        json_field("localAccounts", &tamsel::api::Capabilities::localAccounts),
        json_field("microsoftAccounts", &tamsel::api::Capabilities::microsoftAccounts),
        json_field("registrationUrl", &tamsel::api::Capabilities::registrationUrl),
        json_field("environment", &tamsel::api::Capabilities::environment));
};

template <>
struct tamsel::core::JsonRecord<tamsel::api::ServerStatus> {
    static constexpr std::string_view name = "ServerStatus";
    static constexpr auto fields =
        std::make_tuple(json_field("state", &tamsel::api::ServerStatus::state),
                        json_field("onlinePlayers", &tamsel::api::ServerStatus::onlinePlayers),
                        json_field("maxPlayers", &tamsel::api::ServerStatus::maxPlayers),
                        json_field("checkedAt", &tamsel::api::ServerStatus::checkedAt));
};

template <>
struct tamsel::core::JsonRecord<tamsel::api::NewsItem> {
    static constexpr std::string_view name = "NewsItem";
    static constexpr auto fields =
        std::make_tuple(json_field("id", &tamsel::api::NewsItem::id),
                        json_field("title", &tamsel::api::NewsItem::title),
                        json_field("summary", &tamsel::api::NewsItem::summary),
                        json_field("publishedAt", &tamsel::api::NewsItem::publishedAt));
};

template <>
struct tamsel::core::JsonRecord<tamsel::api::HomeSnapshot> {
    static constexpr std::string_view name = "HomeSnapshot";
    static constexpr auto fields =
        std::make_tuple(json_field("capabilities", &tamsel::api::HomeSnapshot::capabilities),
                        json_field("server", &tamsel::api::HomeSnapshot::server),
                        json_field("news", &tamsel::api::HomeSnapshot::news));
};
