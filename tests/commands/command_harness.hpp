// Runs commands through the real dispatcher against a scratch application-data folder, and waits
// for their answers without ever hanging the suite.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "build_config.hpp"
#include "commands/arguments.hpp"
#include "commands/dispatcher.hpp"
#include "commands/managed_states.hpp"
#include "commands/shell_handle.hpp"
#include "support/bounded_wait.hpp"
#include "support/user_data_environment.hpp"

namespace tamsel::commands::testing {

using tamsel::testing::eventually;
using tamsel::testing::hung;
using tamsel::testing::safety_limit;

// What can stand where the game's "options.txt" must be rewritten, so that it cannot be: each made
// at the path by `make`, and left there as it was (`kept`) by the command that refuses it.
struct OptionsObstacle {
    const char* name;
    bool (*make)(const std::filesystem::path&);
    std::filesystem::file_type kept;
};

inline const std::vector<OptionsObstacle>& options_obstacles() {
    static const std::vector<OptionsObstacle> obstacles = {
        {"a folder",
         [](const std::filesystem::path& p) { return std::filesystem::create_directory(p); },
         std::filesystem::file_type::directory},
        {"a FIFO", [](const std::filesystem::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; },
         std::filesystem::file_type::fifo},
    };
    return obstacles;
}

// A shell whose application-data folder lies in a scratch folder, that keeps the events it is
// asked to emit, and that can be made to throw where a command asks it for its folder.
class ScratchShell final : public ShellHandle {
public:
    struct Event {
        std::string name;
        core::JsonValue payload;
    };

    explicit ScratchShell(const std::filesystem::path& data_home)
        : environment_(tamsel::testing::user_data_at(data_home)) {}

    std::expected<void, std::string> emit(std::string_view event,
                                          core::JsonValue payload) override {
        Event emitted{std::string(event), std::move(payload)};
        if (on_event_) on_event_(emitted);
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(emitted));
        return {};
    }
    // Called with every event as it is emitted, on the emitting thread, before it is recorded.
    void set_on_event(std::function<void(const Event&)> on_event) {
        on_event_ = std::move(on_event);
    }

    settings::AppDataEnvironment app_data_environment() const override {
        if (fault_) fault_();
        return environment_;
    }

    void set_environment(settings::AppDataEnvironment environment) {
        environment_ = std::move(environment);
    }
    // Called (and allowed to throw) every time a command asks for its folder.
    void set_fault(std::function<void()> fault) { fault_ = std::move(fault); }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    settings::AppDataEnvironment environment_;
    std::function<void()> fault_;
    std::function<void(const Event&)> on_event_;
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

// The application-data folder below a scratch data home.
inline std::filesystem::path app_data_below(const std::filesystem::path& data_home) {
    return data_home / std::string(build::application_identifier);
}

// Starts a call; the future gets its answer. An arguments text is read as the shell reads it.
inline std::future<CommandAnswer> start_call(CommandContext context, std::string name,
                                             std::string_view arguments = "{}",
                                             std::string window = "main") {
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    auto future = promise->get_future();
    auto parsed = parse_command_arguments(arguments);
    if (!parsed) {
        promise->set_value(
            std::unexpected("test arguments do not parse: " + parsed.error().message));
        return future;
    }
    CommandCall call{
        .name = std::move(name),
        .arguments = std::move(*parsed),
        .window = std::move(window),
        .reply = [promise](CommandAnswer answer) { promise->set_value(std::move(answer)); }};
    if (!invoke_handler(std::move(call), context)) {
        promise->set_value(std::unexpected(command_not_found_text(call.name)));
    }
    return future;
}

inline CommandAnswer await(std::future<CommandAnswer>& future) {
    if (future.wait_for(safety_limit) != std::future_status::ready) hung("a command's answer");
    return future.get();
}

inline CommandAnswer call(CommandContext context, std::string name,
                          std::string_view arguments = "{}", std::string window = "main") {
    auto future = start_call(context, std::move(name), arguments, std::move(window));
    return await(future);
}

inline bool is_ready(const std::future<CommandAnswer>& future) {
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace tamsel::commands::testing
