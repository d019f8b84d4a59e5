// What a command needs of the shell it runs in: emitting events to the page, and the variables
// the launcher's application-data folder is named from.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/json_value.hpp"
#include "settings/app_data.hpp"

namespace tamsel::commands {

class ShellHandle {
public:
    ShellHandle() = default;
    ShellHandle(const ShellHandle&) = delete;
    ShellHandle& operator=(const ShellHandle&) = delete;
    virtual ~ShellHandle() = default;

    // Sends the event `event` with `payload` to every listener of the page. Called from command
    // threads, several at once; the error text says why the event could not be sent.
    virtual std::expected<void, std::string> emit(std::string_view event,
                                                  core::JsonValue payload) = 0;

    // Where the application-data folder comes from (settings' rules): this process's
    // environment, unless a shell (or a test) names another.
    virtual settings::AppDataEnvironment app_data_environment() const {
        return settings::AppDataEnvironment::from_process();
    }
};

}  // namespace tamsel::commands
