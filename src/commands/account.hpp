// The signed-in player as the session state keeps it.
//
// A minimal stand-in: the API module will own this record (with its JSON form and the checks of a
// session answer) and this header will then only forward to it.
#pragma once

#include <string>

#include "core/uuid.hpp"

namespace tamsel::commands {

struct Account {
    std::string id;
    std::string username;
    core::Uuid minecraft_uuid;

    friend bool operator==(const Account&, const Account&) = default;
};

}  // namespace tamsel::commands
