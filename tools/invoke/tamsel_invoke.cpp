// tamsel-invoke: runs launcher commands headless, through the real dispatcher and the managed
// states of one process, the way the window's page calls them.
//
// Input, one JSON object a line on standard input (see invoke_line.hpp):
//     {"window": "main", "cmd": "load_settings", "args": {...}, "wait": true}
// `window` defaults to "main", `args` to {}, `wait` to true. With "wait": false the call is
// started and the next line is read at once, so several calls can be in flight. Blank lines are
// skipped.
//
// Output, one JSON line per answer, in the order the answers arrive:
//     {"cmd": <name>, "ok": <result>}   or   {"cmd": <name>, "err": <text>}
// plus {"event": <name>, "payload": <value>} for every event a command emits, and
// {"error": <why>} for an input line that is not a call (the tool goes on with the next line).
// At the end of input it waits for the calls still running and exits 0.
//
// The application-data folder follows the launcher's rules, so XDG_DATA_HOME points the tool at
// a scratch folder; TAMSEL_DEVNET_ADDRESS points it at a stand-in network on another address, as
// it does the launcher (a malformed value ends the tool at once with exit status 2).
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <expected>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/library_allocators.hpp"
#include "commands/dispatcher.hpp"
#include "commands/managed_states.hpp"
#include "commands/shell_handle.hpp"
#include "core/json_value.hpp"
#include "core/json_writer.hpp"
#include "invoke/invoke_line.hpp"
#include "net/build_transport.hpp"
#include "platform/memory.hpp"
#include "platform/own_process.hpp"

namespace {

using tamsel::commands::CommandAnswer;
using tamsel::commands::CommandCall;
using tamsel::core::JsonMember;
using tamsel::core::JsonObject;
using tamsel::core::JsonValue;

// Standard output, one whole line at a time, whichever thread writes.
class LineWriter {
public:
    // Writes `value` as one compact line; a value JSON cannot hold is reported in its place.
    void write(const JsonValue& value) {
        auto text = tamsel::core::write_json_compact(value);
        std::string line;
        if (text) {
            line = std::move(*text);
        } else {
            line = *tamsel::core::write_json_compact(JsonValue(
                JsonObject{JsonMember{"error", "an answer could not be written as JSON"}}));
        }
        line += '\n';
        std::lock_guard lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }

private:
    std::mutex mutex_;
};

class ToolShell final : public tamsel::commands::ShellHandle {
public:
    explicit ToolShell(LineWriter& out) : out_(out) {}

    std::expected<void, std::string> emit(std::string_view event, JsonValue payload) override {
        JsonValue line(
            JsonObject{JsonMember{"event", event}, JsonMember{"payload", std::move(payload)}});
        if (!tamsel::core::write_json_compact(line)) {
            return std::unexpected(std::string("the event payload cannot be written as JSON"));
        }
        out_.write(line);
        return {};
    }

private:
    LineWriter& out_;
};

// Counts the calls in flight, so the end of input can wait for them.
class InFlight {
public:
    void start() {
        std::lock_guard lock(mutex_);
        ++running_;
    }
    void finish() {
        std::lock_guard lock(mutex_);
        --running_;
        idle_.notify_all();
    }
    void wait_idle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return running_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t running_ = 0;
};

// Waits for one call's answer (a line with "wait": true).
struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
};

JsonValue error_line(std::string why) {
    return JsonValue(JsonObject{JsonMember{"error", std::move(why)}});
}

JsonValue answer_line(std::string name, CommandAnswer answer) {
    JsonObject members{JsonMember{"cmd", std::move(name)}};
    if (answer) {
        members.push_back(JsonMember{"ok", std::move(*answer)});
    } else {
        members.push_back(JsonMember{"err", std::move(answer.error())});
    }
    return JsonValue(std::move(members));
}

bool blank(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

int main() {
    // As the launcher does first of all.
    tamsel::platform::return_large_blocks_to_the_system();
    // As the launcher does first of all: the libraries' buffers are wiped before they are freed.
    if (auto installed = tamsel::app::install_wiping_allocators(); !installed) {
        std::fprintf(stderr, "tamsel-invoke: %s\n", installed.error().c_str());
        return 1;
    }
    // As the launcher does: a game that ends before it has read its ticket fails the launch
    // instead of ending this process.
    tamsel::platform::survive_closed_pipes();
    // A malformed stand-in address must not send the calls to the built-in one instead.
    if (auto transport = tamsel::net::check_build_transport_environment(); !transport) {
        std::fprintf(stderr, "tamsel-invoke: %s\n", transport.error().c_str());
        return 2;
    }
    LineWriter out;
    ToolShell shell(out);
    tamsel::commands::ManagedStates states;
    InFlight in_flight;
    const tamsel::commands::CommandContext context{shell, states};

    std::string line;
    while (std::getline(std::cin, line)) {
        if (blank(line)) continue;
        auto request = tamsel::invoke::read_invoke_line(line);
        if (!request) {
            out.write(error_line(std::move(request.error())));
            continue;
        }
        const std::string name = request->call.name;
        auto done = std::make_shared<Done>();
        in_flight.start();
        request->call.reply = [&out, &in_flight, name, done](CommandAnswer answer) {
            out.write(answer_line(name, std::move(answer)));
            {
                std::lock_guard lock(done->mutex);
                done->done = true;
            }
            done->changed.notify_all();
            in_flight.finish();
        };
        CommandCall call = std::move(request->call);
        if (!tamsel::commands::invoke_handler(std::move(call), context)) {
            // What the shell answers for a name that is no launcher command.
            call.reply(std::unexpected(tamsel::commands::command_not_found_text(call.name)));
        }
        if (request->wait) {
            std::unique_lock lock(done->mutex);
            done->changed.wait(lock, [&] { return done->done; });
        }
    }
    in_flight.wait_idle();
    return 0;
}
