// One input line of tamsel-invoke: the call it asks for.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"

namespace tamsel::invoke {

struct InvokeRequest {
    commands::CommandCall call;  // its reply is left for the tool to set
    bool wait = true;
};

// {"window"?: string, "cmd": string, "args"?: object, "wait"?: boolean}; `window` defaults to
// "main", `args` to {}, `wait` to true. Read as the window's bridge reads its messages (repeated
// keys merge, the last one winning, at every depth), and mapped by the same record rules: an
// unknown key is refused. The error says what is wrong with the line.
std::expected<InvokeRequest, std::string> read_invoke_line(std::string_view line);

}  // namespace tamsel::invoke
