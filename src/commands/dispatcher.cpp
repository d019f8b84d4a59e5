#include "commands/dispatcher.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "commands/api_connection_command.hpp"
#include "commands/arguments.hpp"
#include "commands/home_command.hpp"
#include "commands/session_commands.hpp"
#include "commands/settings_commands.hpp"
#include "commands/skin_commands.hpp"
#include "commands/window_guard.hpp"
#include "core/json_record.hpp"
#include "errors/command_error.hpp"
#include "runtime/command_runner.hpp"
#include "settings/launcher_settings.hpp"

namespace tamsel::commands {

namespace {

using errors::CommandError;

// One page parameter: its key and the type it is converted to.
template <class T>
struct Page {
    std::string_view key;
};

// Stands for a body that a later part of the launcher provides; the call is still taken and
// guarded as the finished command will be.
struct Unwired {};
constexpr Unwired unwired{};

template <class T>
struct IsExpected : std::false_type {};
template <class T, class E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

template <class T>
CommandAnswer to_answer(std::expected<T, CommandError>&& result) {
    if (!result) return std::unexpected(result.error().display());
    if constexpr (std::is_void_v<T>) {
        return core::JsonValue(nullptr);
    } else if constexpr (std::is_same_v<T, core::JsonValue>) {
        return std::move(*result);
    } else {
        return core::to_json(*result);
    }
}

template <class Body, class... T, std::size_t... I>
CommandAnswer run_in_order(CommandCall& call, Body& body, std::index_sequence<I...>,
                           const Page<T>&... page) {
    // The dispatcher matched the name exactly, so it is the command's own.
    const std::string_view name = call.name;
    std::tuple<std::optional<T>...> values;
    std::string refusal;
    // Parameters first, in declaration order, the first refusal ending the call; the window is
    // checked only once they are all taken.
    const bool taken = ([&] {
        auto value = take_argument<T>(call.arguments, name, page.key);
        if (!value) {
            refusal = std::move(value.error());
            return false;
        }
        std::get<I>(values).emplace(std::move(*value));
        return true;
    }() && ...);
    if (!taken) return std::unexpected(std::move(refusal));
    if (auto guard = check_window(call.window); !guard) {
        return std::unexpected(guard.error().display());
    }
    if constexpr (std::is_same_v<std::remove_cvref_t<Body>, Unwired>) {
        return std::unexpected(not_available_text(name));
    } else {
        auto result = body(std::move(*std::get<I>(values))...);
        static_assert(IsExpected<decltype(result)>::value, "a body answers a std::expected");
        return to_answer(std::move(result));
    }
}

template <class Body, class... T>
CommandAnswer run(CommandCall& call, Body&& body, Page<T>... page) {
    return run_in_order(call, body, std::index_sequence_for<T...>{}, page...);
}

// Runs on the call's own thread: takes the parameters, guards the window, runs the body.
using Runner = CommandAnswer (*)(CommandCall&, CommandContext);

struct Command {
    std::string_view name;
    Runner run;
};

using settings::LauncherSettings;

// The 26 commands: name, page parameters, body. Wiring a body replaces `unwired` with a call of
// it taking the parameters in the order listed.
constexpr std::array commands{
    Command{"get_environment_snapshot",
            [](CommandCall& call, CommandContext ctx) {
                return run(call, [&] { return get_environment_snapshot(ctx.shell); });
            }},
    Command{"load_settings",
            [](CommandCall& call, CommandContext ctx) {
                return run(call, [&] { return load_settings(ctx.shell); });
            }},
    Command{"save_settings",
            [](CommandCall& call, CommandContext ctx) {
                return run(
                    call,
                    [&](LauncherSettings request) {
                        return save_settings(ctx.shell, ctx.states.installation,
                                             std::move(request));
                    },
                    Page<LauncherSettings>{"request"});
            }},
    Command{"get_api_connection",
            [](CommandCall& call, CommandContext) {
                return run(call, [] { return get_api_connection(); });
            }},
    Command{"get_home_snapshot",
            [](CommandCall& call, CommandContext) {
                return run(call, [] { return get_home_snapshot(); });
            }},
    Command{"login_local",
            [](CommandCall& call, CommandContext ctx) {
                return run(
                    call,
                    [&](api::LoginLocalRequest request) {
                        return login_local(ctx.states.auth, std::move(request));
                    },
                    Page<api::LoginLocalRequest>{"request"});
            }},
    Command{"restore_session",
            [](CommandCall& call, CommandContext ctx) {
                return run(call, [&] { return restore_session(ctx.states.auth); });
            }},
    Command{"logout_local",
            [](CommandCall& call, CommandContext ctx) {
                return run(call, [&] { return logout_local(ctx.states.auth); });
            }},
    Command{"install_current_beta",
            [](CommandCall& call, CommandContext) { return run(call, unwired); }},
    Command{"cancel_installation",
            [](CommandCall& call, CommandContext) { return run(call, unwired); }},
    Command{"launch_game", [](CommandCall& call, CommandContext) { return run(call, unwired); }},
    Command{"poll_game", [](CommandCall& call, CommandContext) { return run(call, unwired); }},
    Command{"get_skin",
            [](CommandCall& call, CommandContext ctx) {
                return run(call, [&] { return get_skin(ctx.states.auth); });
            }},
    Command{"set_skin",
            [](CommandCall& call, CommandContext ctx) {
                return run(
                    call,
                    [&](api::SetSkinRequest request) { return set_skin(ctx.states.auth, request); },
                    Page<api::SetSkinRequest>{"request"});
            }},
    Command{"delete_skin",
            [](CommandCall& call, CommandContext ctx) {
                return run(call, [&] { return delete_skin(ctx.states.auth); });
            }},
    Command{"open_note_block_studio",
            [](CommandCall& call, CommandContext) { return run(call, unwired); }},
    Command{"list_studio_songs",
            [](CommandCall& call, CommandContext) { return run(call, unwired); }},
    Command{"list_my_songs", [](CommandCall& call, CommandContext) { return run(call, unwired); }},
    Command{"list_music_library",
            [](CommandCall& call, CommandContext) {
                return run(call, unwired, Page<std::string>{"search"});
            }},
    Command{"publish_song",
            [](CommandCall& call, CommandContext) {
                return run(call, unwired, Page<std::string>{"fileName"}, Page<std::string>{"title"},
                           Page<std::string>{"description"});
            }},
    Command{"withdraw_song",
            [](CommandCall& call, CommandContext) {
                return run(call, unwired, Page<std::string>{"songId"});
            }},
    Command{"request_song_disc",
            [](CommandCall& call, CommandContext) {
                return run(call, unwired, Page<std::string>{"songId"},
                           Page<std::uint8_t>{"amount"});
            }},
    Command{"get_now_playing",
            [](CommandCall& call, CommandContext) { return run(call, unwired); }},
    Command{"open_song_in_studio",
            [](CommandCall& call, CommandContext) {
                return run(call, unwired, Page<std::string>{"songId"}, Page<std::string>{"sha256"});
            }},
    Command{"list_songs_for_review",
            [](CommandCall& call, CommandContext) { return run(call, unwired); }},
    Command{"moderate_song",
            [](CommandCall& call, CommandContext) {
                return run(call, unwired, Page<std::string>{"songId"}, Page<bool>{"approve"});
            }},
};
static_assert(commands.size() == 26);

constexpr std::array<std::string_view, commands.size()> names = [] {
    std::array<std::string_view, commands.size()> list{};
    for (std::size_t i = 0; i < commands.size(); ++i) list[i] = commands[i].name;
    return list;
}();

const Command* find_command(std::string_view name) {
    // string_view equality compares the lengths first, then the bytes.
    for (const auto& command : commands) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

std::string name_text(std::string_view before, std::string_view name, std::string_view after) {
    std::string text(before);
    text += name;
    text += after;
    return text;
}

}  // namespace

std::span<const std::string_view> launcher_command_names() {
    return names;
}

bool is_launcher_command(std::string_view name) {
    return find_command(name) != nullptr;
}

bool invoke_handler(CommandCall&& call, CommandContext context) {
    const Command* command = find_command(call.name);
    if (command == nullptr) return false;

    CommandReply reply = std::move(call.reply);
    const std::string_view name = command->name;  // static storage, outlives the thread
    runtime::run_detached(
        runtime::ThreadOptions{.name = name, .stack_size = 0},
        [run = command->run, call = std::move(call), context]() mutable {
            return run(call, context);
        },
        [name, reply = std::move(reply)](auto outcome) {
            if (!reply) return;
            if (outcome) {
                reply(std::move(*outcome));
            } else if (outcome.error().kind == runtime::ThreadError::Kind::SpawnFailed) {
                reply(std::unexpected(not_started_text(name)));
            } else {
                // The exception's own message stays out of the answer: it is no text for a page.
                reply(std::unexpected(unexpected_failure_text(name)));
            }
        });
    return true;
}

std::string not_available_text(std::string_view name) {
    return name_text("command ", name, " is not available in this build");
}

std::string unexpected_failure_text(std::string_view name) {
    return name_text("command ", name, " failed unexpectedly");
}

std::string not_started_text(std::string_view name) {
    return name_text("command ", name, " could not be started");
}

std::string command_not_found_text(std::string_view name) {
    return name_text("Command ", name, " not found");
}

}  // namespace tamsel::commands
