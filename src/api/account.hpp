// The signed-in player: the account record of the API's session answers and of the sign-in and
// restore results handed to the page, with the JSON form of its UUIDs.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json_codecs.hpp"
#include "core/json_record.hpp"
#include "core/uuid.hpp"

namespace tamsel::api {

struct Account {
    // The player's account on the network.
    core::Uuid id;
    // The player's nick; its rule is is_valid_username, checked with the session answer.
    std::string username;
    // The player's UUID in the game.
    core::Uuid minecraftUuid;

    friend bool operator==(const Account&, const Account&) = default;
};

inline constexpr std::size_t min_username_bytes = 3;
inline constexpr std::size_t max_username_bytes = 16;

// 3 to 16 bytes, each an ASCII letter, an ASCII digit or "_" (no trimming, no case folding).
bool is_valid_username(std::string_view username);

}  // namespace tamsel::api

template <>
struct tamsel::core::JsonRecord<tamsel::api::Account> {
    static constexpr std::string_view name = "Account";
    static constexpr auto fields =
        std::make_tuple(json_field("id", &tamsel::api::Account::id),
                        json_field("username", &tamsel::api::Account::username),
                        json_field("minecraftUuid", &tamsel::api::Account::minecraftUuid));
};
