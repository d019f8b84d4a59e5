// The command dispatcher: the page's calls of the launcher commands, each run on a thread of its
// own and answered through the call's reply.
//
// Every call goes the same way: its page parameters are taken from the arguments in declaration
// order (a missing or ill-typed one is answered with the shell's "invalid args" text and nothing
// else happens), then the window guard runs, then the command's body. The body's result is the
// answer as JSON; its CommandError is answered with the error's display text. Whatever escapes a
// body is answered "command <name> failed unexpectedly", and the process goes on.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "commands/managed_states.hpp"
#include "commands/shell_handle.hpp"
#include "core/json_shape.hpp"
#include "core/json_value.hpp"

namespace tamsel::commands {

// The answer to one call: the result's JSON value, or the exact text the page's promise is
// rejected with.
using CommandAnswer = std::expected<core::JsonValue, std::string>;
// Called exactly once per started call, on the call's own thread.
using CommandReply = std::function<void(CommandAnswer)>;

struct CommandCall {
    std::string name;
    // An object whose keys are the parameter names in camelCase (see parse_command_arguments);
    // keys that no parameter declares are ignored.
    core::JsonValue arguments = core::JsonObject{};
    // The label of the calling window.
    std::string window;
    CommandReply reply;
};

// What every call runs with. Both must outlive every call started with them (in the launcher
// they live as long as the process).
struct CommandContext {
    ShellHandle& shell;
    ManagedStates& states;
};

// One entry of the command table: the command's name and the keys of its page parameters, in the
// order they are taken (a missing one is refused before the next is looked at), with the JSON
// shapes of those parameters (one per key) and of the answer (core/json_shape.hpp).
struct CommandEntry {
    std::string_view name;
    std::span<const std::string_view> arguments;
    std::span<const core::JsonShapeFn> argument_shapes;
    core::JsonShapeFn result_shape = nullptr;
};

// The command table, in its order, as the dispatcher runs it; everything it refers to lives as
// long as the process.
std::span<const CommandEntry> launcher_command_table();

// An event the launcher sends the page of its own accord: its name and its payload's shape.
struct EventEntry {
    std::string_view name;
    core::JsonShapeFn payload = nullptr;
};

// Every such event, each once.
std::span<const EventEntry> launcher_event_table();

// The command names, in the order of the command table.
std::span<const std::string_view> launcher_command_names();

// Whether `name` is one of the launcher commands, exactly: same length and same bytes.
bool is_launcher_command(std::string_view name);

// Starts the call when its name is a launcher command and answers true; `call` has then been
// taken over and will be answered through its reply. Otherwise answers false and leaves `call`
// untouched, for the shell to answer ("Command <name> not found").
bool invoke_handler(CommandCall&& call, CommandContext context);

// The dispatcher's own texts, none with a launcher code.
// "command <name> failed unexpectedly": something escaped the body.
std::string unexpected_failure_text(std::string_view name);
// "command <name> could not be started": no thread could be made for the call.
std::string not_started_text(std::string_view name);
// "Command <name> not found": the shell's answer to a name that is no launcher command.
std::string command_not_found_text(std::string_view name);

}  // namespace tamsel::commands
