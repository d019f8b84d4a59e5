/*
 * Turns a call from the page into a typed function call and its result back into JSON or a
 * rejection text. One compile-time array holds an entry per command, pairing its name and
 * parameter keys with a function pointer that was instantiated for its body, and the lists handed
 * to callers are computed from that array, so they follow its order. A call is looked up by name,
 * handed to a detached thread, and there the entry's runner takes the arguments, checks the window
 * and runs the body. The tables are constant; what calls share is the shell and the states behind
 * the context's references, and no locking of them happens here.
 */
#include "commands/dispatcher.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "commands/api_connection_command.hpp"
#include "commands/arguments.hpp"
#include "commands/command_error.hpp"
#include "commands/game_commands.hpp"
#include "commands/home_command.hpp"
#include "commands/install_commands.hpp"
#include "commands/music_commands.hpp"
#include "commands/session_commands.hpp"
#include "commands/settings_commands.hpp"
#include "commands/skin_commands.hpp"
#include "commands/studio_commands.hpp"
#include "commands/window_guard.hpp"
#include "concurrency/command_runner.hpp"
#include "core/json_record.hpp"
#include "core/json_shape.hpp"
#include "settings/launcher_settings.hpp"

namespace tamsel::commands {

namespace {

// The page parameters of a command: their types, and their keys in declaration order.
template <class... T>
struct Takes {
    // Matched to T by position: keys[I] is the key the I-th type is read from. A brace list
    // shorter than T still compiles and leaves the remaining keys empty, so name one key for each
    // type.
    std::array<std::string_view, sizeof...(T)> keys;
};

// Lets run_in_order reject, at compile time and with a readable message, a body whose return type
// is not a std::expected.
template <class T>
struct IsExpected : std::false_type {};
template <class T, class E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

// Flattens a body's typed result into the untyped answer. The branch is chosen at compile time
// from T, so a body returning void or a ready JsonValue needs no to_json overload.
template <class T>
CommandAnswer to_answer(std::expected<T, CommandError>&& result) {
    // The error kind ends here: from this point on the failure is only its display text, "<code>:
    // <message>".
    if (!result) return std::unexpected(result.error().to_string());
    if constexpr (std::is_void_v<T>) {
        return core::JsonValue(nullptr);
    } else if constexpr (std::is_same_v<T, core::JsonValue>) {
        // Moved out, since the result is an rvalue that nobody reads afterwards.
        return std::move(*result);
    } else {
        return core::to_json(*result);
    }
}

// Parameters first, in declaration order, the first refusal ending the call; the window is
// checked only once they are all taken; then the body with the context and the values.
template <class Body, class... T, std::size_t... I>
CommandAnswer run_in_order(CommandCall& call, CommandContext context,
                           [[maybe_unused]] std::span<const std::string_view> keys,
                           std::index_sequence<I...>) {
    // The dispatcher matched the name exactly, so it is the command's own.
    [[maybe_unused]] const std::string_view name = call.name;
    // Wrapped in optional so that a parameter type needs no default constructor; a slot stays
    // empty until its argument has been taken.
    std::tuple<std::optional<T>...> values;
    std::string refusal;
    // A fold over &&, which evaluates left to right and stops at the first false. For
    // request_song_disc a refused songId means amount is never looked at. With no parameters the
    // fold yields true, so such a command goes straight to the window check.
    const bool taken = ([&] {
        auto value = take_argument<T>(call.arguments, name, keys[I]);
        if (!value) {
            // Kept outside the lambda because the fold can only pass on a bool.
            refusal = std::move(value.error());
            return false;
        }
        std::get<I>(values).emplace(std::move(*value));
        return true;
    }() && ...);
    if (!taken) return std::unexpected(std::move(refusal));
    // Because this comes second, a call with bad arguments from a window that is not allowed is
    // answered with the argument text, not with the window error.
    if (auto guard = check_window(call.window); !guard) {
        return std::unexpected(guard.error().to_string());
    }
    // Dereferencing each optional is valid only because taken was true, which means that every
    // slot was filled. The lambda is created anew from its type, and each value is moved out of
    // its slot, so the tuple must not be read after this.
    auto result = Body{}(context, std::move(*std::get<I>(values))...);
    static_assert(IsExpected<decltype(result)>::value, "a body answers a std::expected");
    return to_answer(std::move(result));
}

// Runs on the call's own thread: takes the parameters, guards the window, runs the body.
using Runner = CommandAnswer (*)(CommandCall&, CommandContext, std::span<const std::string_view>);

// Supplies the index pack that run_in_order needs to pair types with keys. Body and parameter
// types are template arguments, so every instantiation has the same plain signature and its
// address fits in a Runner.
template <class Body, class... T>
CommandAnswer run_command(CommandCall& call, CommandContext context,
                          std::span<const std::string_view> keys) {
    return run_in_order<Body, T...>(call, context, keys, std::index_sequence_for<T...>{});
}

// More than any command takes; raise it when one needs more.
constexpr std::size_t max_page_parameters = 4;

// Commands with different parameter types must sit in one array, so the types are erased into the
// run pointer and the keys and shapes live in fixed-size slots. Only the first key_count slots are
// meaningful; the others stay empty or null.
struct Command {
    std::string_view name;
    std::array<std::string_view, max_page_parameters> key_slots{};
    std::size_t key_count = 0;
    Runner run = nullptr;
    // The JSON shapes of the page parameters (in key order) and of the answer, for describing the
    // table to the page; the dispatch never uses them.
    std::array<core::JsonShapeFn, max_page_parameters> argument_shape_slots{};
    core::JsonShapeFn result_shape = nullptr;

    // The span points into this object, so call it on an entry of the static table and not on a
    // temporary.
    constexpr std::span<const std::string_view> keys() const {
        return std::span(key_slots).first(key_count);
    }
    constexpr std::span<const core::JsonShapeFn> argument_shapes() const {
        return std::span(argument_shape_slots).first(key_count);
    }
};

// What a body answers when it succeeds: void (answered as null), a JsonValue (as it is) or a
// mapped type.
template <class Body, class... T>
using BodyResult = typename std::invoke_result_t<Body, CommandContext, T...>::value_type;

// A table entry. The body is a lambda without captures taking the context and then the page
// parameters in the order of `takes`.
template <class Body, class... T>
constexpr Command command(std::string_view name, Takes<T...> takes, Body) {
    static_assert(sizeof...(T) <= max_page_parameters, "raise max_page_parameters");
    // Only the type of the lambda survives in the run pointer, and run_in_order default-constructs
    // a new one for each call. A capture would have nowhere to be stored.
    static_assert(std::is_empty_v<Body> && std::is_default_constructible_v<Body>,
                  "a body captures nothing: it gets what it needs as parameters");
    // Everything is derived from the T pack. For request_song_disc, with std::string and
    // std::uint8_t, key_count is 2, shape slots 0 and 1 are filled, and slots 2 and 3 stay null.
    Command entry{.name = name,
                  .key_count = sizeof...(T),
                  .run = &run_command<Body, T...>,
                  .argument_shape_slots = {&core::describe_json_shape<T>...},
                  .result_shape = &core::describe_json_shape<BodyResult<Body, T...>>};
    // The key list is usually shorter than the slots, so the arrays differ in type and the keys
    // are copied one by one.
    std::copy(takes.keys.begin(), takes.keys.end(), entry.key_slots.begin());
    return entry;
}

using settings::LauncherSettings;

// The command table: name, page parameters, body (a lambda taking the parameters in the order
// listed).
constexpr std::array commands{
    command("get_environment_snapshot", Takes<>{},
            [](CommandContext ctx) { return get_environment_snapshot(ctx.shell); }),
    command("load_settings", Takes<>{},
            [](CommandContext ctx) { return load_settings(ctx.shell); }),
    command("save_settings", Takes<LauncherSettings>{{"request"}},
            [](CommandContext ctx, LauncherSettings request) {
                // Receives the same installation state that install_current_beta and
                // cancel_installation work on.
                return save_settings(ctx.shell, ctx.states.installation, std::move(request));
            }),
    command("get_api_connection", Takes<>{}, [](CommandContext) { return get_api_connection(); }),
    command("get_home_snapshot", Takes<>{}, [](CommandContext) { return get_home_snapshot(); }),
    command("login_local", Takes<api::LoginLocalRequest>{{"request"}},
            [](CommandContext ctx, api::LoginLocalRequest request) {
                return login_local(ctx.states.auth, std::move(request));
            }),
    command("restore_session", Takes<>{},
            [](CommandContext ctx) { return restore_session(ctx.states.auth); }),
    command("logout_local", Takes<>{},
            [](CommandContext ctx) { return logout_local(ctx.states.auth); }),
    command("install_current_beta", Takes<>{},
            [](CommandContext ctx) {
                return install_current_beta(ctx.shell, ctx.states.installation, ctx.states.game);
            }),
    command("cancel_installation", Takes<>{},
            [](CommandContext ctx) {
                // Wrapped by hand because a body must return a std::expected. This body itself
                // never produces an error: the page gets true or false.
                return std::expected<bool, CommandError>(
                    cancel_installation(ctx.states.installation));
            }),
    command("launch_game", Takes<>{},
            [](CommandContext ctx) {
                return launch_game(ctx.shell, ctx.states.auth, ctx.states.game);
            }),
    command("poll_game", Takes<>{}, [](CommandContext ctx) { return poll_game(ctx.states.game); }),
    command("get_skin", Takes<>{}, [](CommandContext ctx) { return get_skin(ctx.states.auth); }),
    command("set_skin", Takes<api::SetSkinRequest>{{"request"}},
            [](CommandContext ctx, api::SetSkinRequest request) {
                return set_skin(ctx.states.auth, request);
            }),
    command("delete_skin", Takes<>{},
            [](CommandContext ctx) { return delete_skin(ctx.states.auth); }),
    command("open_note_block_studio", Takes<>{},
            [](CommandContext ctx) {
                return open_note_block_studio(ctx.shell, ctx.states.note_block_studio);
            }),
    command("list_studio_songs", Takes<>{},
            [](CommandContext ctx) { return list_studio_songs(ctx.shell); }),
    command("list_my_songs", Takes<>{},
            [](CommandContext ctx) { return list_my_songs(ctx.states.auth); }),
    command("list_music_library", Takes<std::string>{{"search"}},
            [](CommandContext ctx, const std::string& search) {
                return list_music_library(ctx.states.auth, search);
            }),
    command("publish_song",
            Takes<std::string, std::string, std::string>{{"fileName", "title", "description"}},
            [](CommandContext ctx, const std::string& file_name, const std::string& title,
               const std::string& description) {
                // All three parameters are strings, so the compiler cannot notice a swap. The key
                // list, the lambda's parameters and this call must keep the same order, otherwise
                // a title would be passed as a file name.
                return publish_song(ctx.shell, ctx.states.auth, file_name, title, description);
            }),
    command("withdraw_song", Takes<std::string>{{"songId"}},
            [](CommandContext ctx, const std::string& song_id) {
                return withdraw_song(ctx.states.auth, song_id);
            }),
    command("request_song_disc", Takes<std::string, std::uint8_t>{{"songId", "amount"}},
            [](CommandContext ctx, const std::string& song_id, std::uint8_t amount) {
                return request_song_disc(ctx.states.auth, song_id, amount);
            }),
    command("get_now_playing", Takes<>{},
            [](CommandContext ctx) { return get_now_playing(ctx.states.auth); }),
    command("open_song_in_studio", Takes<std::string, std::string>{{"songId", "sha256"}},
            [](CommandContext ctx, const std::string& song_id, const std::string& sha256) {
                // Uses the same studio state as open_note_block_studio. Here too both page values
                // are strings, so their order has to match the keys.
                return open_song_in_studio(ctx.shell, ctx.states.auth, ctx.states.note_block_studio,
                                           song_id, sha256);
            }),
    command("list_songs_for_review", Takes<>{},
            [](CommandContext ctx) { return list_songs_for_review(ctx.states.auth); }),
    command("moderate_song", Takes<std::string, bool>{{"songId", "approve"}},
            [](CommandContext ctx, const std::string& song_id, bool approve) {
                return moderate_song(ctx.states.auth, song_id, approve);
            }),
};

// A separate array because callers get a contiguous span of names, which cannot be cut out of the
// larger Command entries. Index i is the same command here, in commands and in table.
constexpr std::array<std::string_view, commands.size()> names = [] {
    std::array<std::string_view, commands.size()> list{};
    for (std::size_t i = 0; i < commands.size(); ++i) list[i] = commands[i].name;
    return list;
}();

constexpr std::array<CommandEntry, commands.size()> table = [] {
    std::array<CommandEntry, commands.size()> list{};
    for (std::size_t i = 0; i < commands.size(); ++i) {
        // The key and shape spans point into commands, which has static storage, so copies of
        // these entries stay valid.
        list[i] = CommandEntry{.name = commands[i].name,
                               .arguments = commands[i].keys(),
                               .argument_shapes = commands[i].argument_shapes(),
                               .result_shape = commands[i].result_shape};
    }
    return list;
}();

// What the launcher pushes to the page on its own, with the payload each event carries.
constexpr std::array events{
    EventEntry{.name = installation_progress_event,
               .payload = &core::describe_json_shape<InstallationProgress>},
};

// A linear scan that returns the first match, so a duplicated name would make the later entry
// unreachable. The pointer refers to the static table and may be kept by a running thread.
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

std::span<const CommandEntry> launcher_command_table() {
    return table;
}

std::span<const EventEntry> launcher_event_table() {
    return events;
}

bool is_launcher_command(std::string_view name) {
    return find_command(name) != nullptr;
}

bool invoke_handler(CommandCall&& call, CommandContext context) {
    // The lookup comes before anything is moved out of call, which is what leaves the call intact
    // when the answer is false.
    const Command* command = find_command(call.name);
    if (command == nullptr) return false;

    // Taken out before call moves into the worker, because the completion handler has to answer
    // even when the worker threw or was never started.
    CommandReply reply = std::move(call.reply);
    const std::string_view name = command->name;  // static storage, outlives the thread
    // The first lambda does the work and the second receives its outcome. The context is captured
    // by value, but it consists of two references, so only the references are copied.
    concurrency::run_detached(
        concurrency::ThreadOptions{.name = name, .stack_size = 0},
        [command, call = std::move(call), context]() mutable {
            // A refused argument, a rejected window or a CommandError is an ordinary return value
            // here; only an escaping exception or a failed start becomes an error of the outcome.
            return command->run(call, context, command->keys());
        },
        [name, reply = std::move(reply)](auto outcome) {
            // Calling an empty std::function would throw, so a call without a reply runs and its
            // answer is dropped.
            if (!reply) return;
            if (outcome) {
                reply(std::move(*outcome));
            } else if (outcome.error().kind == concurrency::ThreadError::Kind::SpawnFailed) {
                reply(std::unexpected(not_started_text(name)));
            } else {
                // The exception's own message stays out of the answer: it is no text for a page.
                reply(std::unexpected(unexpected_failure_text(name)));
            }
        });
    // Says that the call was accepted, not that it succeeded: a thread that could not be started
    // is reported through the reply as well.
    return true;
}

std::string unexpected_failure_text(std::string_view name) {
    return name_text("command ", name, " failed unexpectedly");
}

std::string not_started_text(std::string_view name) {
    return name_text("command ", name, " could not be started");
}

// Begins with a capital letter, unlike the two texts above; keep that if anything compares the
// text exactly.
std::string command_not_found_text(std::string_view name) {
    return name_text("Command ", name, " not found");
}

}  // namespace tamsel::commands
