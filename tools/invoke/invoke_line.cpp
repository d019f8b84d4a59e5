/*
 * Turns one line of JSON text into a call request: the text is parsed into a tree, the tree is
 * mapped onto a private record, and absent keys then get their defaults. A failure in either of
 * the first two steps returns that step's message behind a prefix that tells them apart.
 */
#include "invoke/invoke_line.hpp"

#include <optional>
#include <utility>

#include "commands/arguments.hpp"
#include "core/json_record.hpp"

namespace tamsel::invoke {

namespace {

struct InvokeLine {
    std::optional<std::string> window;
    std::string cmd;
    std::optional<commands::CallArguments> args;
    std::optional<bool> wait;
};

}  // namespace

}  // namespace tamsel::invoke

// A specialization has to stand in a namespace enclosing the template, so tamsel::invoke is closed
// around it, and it must precede the from_json call that uses it.
template <>
struct tamsel::core::JsonRecord<tamsel::invoke::InvokeLine> {
    static constexpr std::string_view name = "InvokeLine";
    static constexpr auto fields =
        std::make_tuple(json_field("window", &tamsel::invoke::InvokeLine::window),
                        json_field("cmd", &tamsel::invoke::InvokeLine::cmd),
                        json_field("args", &tamsel::invoke::InvokeLine::args),
                        json_field("wait", &tamsel::invoke::InvokeLine::wait));
};

namespace tamsel::invoke {

std::expected<InvokeRequest, std::string> read_invoke_line(std::string_view line) {
    auto tree = commands::parse_command_arguments(line);
    if (!tree) return std::unexpected("not a JSON object: " + tree.error().message);
    auto read = core::from_json<InvokeLine>(std::move(*tree));
    if (!read) return std::unexpected("not a call: " + read.error().message);
    InvokeRequest request;
    request.call.name = std::move(read->cmd);
    request.call.window = read->window ? std::move(*read->window) : std::string("main");
    if (read->args) request.call.arguments = std::move(read->args->value);
    request.wait = read->wait.value_or(true);
    return request;
}

}  // namespace tamsel::invoke
